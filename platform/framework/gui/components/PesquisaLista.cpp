#include "platform/framework/gui/components/PesquisaLista.h"

#include "platform/framework/core/data/DataSet.h"
#include "platform/framework/core/data/DataSource.h"
#include "platform/framework/core/data/Field.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/components/TBtnPesquisa.h"

#include <QApplication>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTableView>

#include <stdexcept>

namespace {
// A click only makes a row current; ticking is Space or a double-click, so a click
// followed by Space (as a user or a script does) ticks exactly once.
class TickDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
            return false;
        default:
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        }
    }
};
} // namespace

bool PesquisaLista(TDataSource *source, const QString &keyField, const QString &title,
                   bool marcaTodos, QString &keys)
{
    TDataSet *dataSet = source ? source->DataSet() : nullptr;
    if (!dataSet)
        throw std::runtime_error("A lista de seleção não tem fonte de dados.");
    if (!dataSet->Active() || dataSet->IsEmpty()) {
        ShowInformation(QStringLiteral("Não há registros para seleção."));
        return false;
    }
    TField *key = dataSet->FieldByName(keyField);

    TfrmPesquisaLista list(dataSet, title, QApplication::activeWindow());
    const QSet<QString> chosen = [&] {
        const QStringList previous = PesquisaListaKeys::Split(keys);
        return QSet<QString>(previous.begin(), previous.end());
    }();
    for (int row = 0; row < list.RowCount(); ++row) {
        TDataSet::DisplayRecordScope scope(dataSet, row);
        list.SetTicked(row, marcaTodos || chosen.contains(key->AsString()));
    }
    list.SetCurrentRow(0);
    if (list.exec() != QDialog::Accepted)
        return false;

    QStringList ticked;
    for (int row = 0; row < list.RowCount(); ++row) {
        if (!list.Ticked(row))
            continue;
        TDataSet::DisplayRecordScope scope(dataSet, row);
        ticked.append(key->AsString());
    }
    keys = PesquisaListaKeys::Join(ticked);
    return true;
}

TfrmPesquisaLista::TfrmPesquisaLista(TDataSet *dataSet, const QString &title, QWidget *parent)
    : TPesquisaWindow(dataSet, title,
                      {"frmPesquisaLista", QStringLiteral("Seleção"), QStringLiteral("Confirmar"),
                       "btnConfirmar", true},
                      parent)
{
    grdPesquisa->setColumnWidth(0, 28);
    grdPesquisa->setItemDelegateForColumn(0, new TickDelegate(grdPesquisa));
}

bool TfrmPesquisaLista::Ticked(int row) const { return m_model->Ticked(row); }
void TfrmPesquisaLista::SetTicked(int row, bool ticked) { m_model->SetTicked(row, ticked); }

bool TfrmPesquisaLista::Pick(const QString &rows)
{
    const QString text = rows.trimmed();
    QList<int> picked;
    if (text.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
        for (const QString &part : text.split(QLatin1Char(','))) {
            bool ok = false;
            const int row = part.trimmed().toInt(&ok);
            if (!ok || row < 0 || row >= RowCount())
                return false;
            picked.append(row);
        }
    }
    for (int row = 0; row < RowCount(); ++row)
        SetTicked(row, picked.contains(row));
    accept();
    return true;
}

void TfrmPesquisaLista::Confirm() { accept(); }

void TfrmPesquisaLista::RowDoubleClicked(int row) { m_model->Toggle(row); }

bool TfrmPesquisaLista::TableKey(int key)
{
    if (key != Qt::Key_Space)
        return false;
    m_model->Toggle(CurrentRow());
    return true;
}
