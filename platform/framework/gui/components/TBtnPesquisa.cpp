#include "platform/framework/gui/components/TBtnPesquisa.h"

#include "platform/framework/core/data/DataSet.h"
#include "platform/framework/core/data/DataSource.h"
#include "platform/framework/core/data/Field.h"
#include "platform/framework/gui/base/Abort.h"
#include "platform/framework/gui/base/MessagePresenter.h"

#include <QApplication>

#include <stdexcept>

// --- TBtnPesquisa ---------------------------------------------------------------

TBtnPesquisa::TBtnPesquisa(QWidget *parent) : QToolButton(parent)
{
    setText(QStringLiteral("…"));
    setToolTip(QStringLiteral("Pesquisar"));
    setFixedSize(21, 21);
    // The lookup button takes no focus: Tab goes from the edit past it.
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QToolButton::clicked, this, [this] { CallHandler([this] { Execute(); }); });
}

void TBtnPesquisa::BindEventsByName(QObject *form)
{
    const QByteArray name = objectName().toUtf8();
    BindEventByName(OnBeforePesq, form, name + "BeforePesq");
    BindEventByName(OnAfterPesq, form, name + "AfterPesq");
    BindEventByName(OnClick, form, name + "Click");
}

bool TBtnPesquisa::Execute()
{
    if (OnClick) {
        OnClick(this);
        return false;
    }
    bool cancela = false;
    OnBeforePesq(this, cancela);
    if (cancela)
        return false;
    TDataSet *dataSet = m_dataSource ? m_dataSource->DataSet() : nullptr;
    if (!dataSet)
        throw std::runtime_error(
            QStringLiteral("A pesquisa \"%1\" não tem fonte de dados.").arg(objectName()).toStdString());
    if (!dataSet->Active() || dataSet->IsEmpty()) {
        ShowInformation(m_emptyError.isEmpty() ? QStringLiteral("Não há registros para pesquisa.")
                                               : m_emptyError);
        return false;
    }
    TfrmPesquisa list(dataSet, m_title, window());
    list.SetCurrentRow(dataSet->RecNo() - 1);
    if (list.exec() != QDialog::Accepted || list.PickedRow() < 0)
        return false;
    dataSet->SetRecNo(list.PickedRow() + 1);
    OnAfterPesq(this);
    return true;
}

// --- TPesquisaModel -------------------------------------------------------------

TPesquisaModel::TPesquisaModel(TDataSet *dataSet, bool tickColumn, QObject *parent)
    : QAbstractTableModel(parent), m_dataSet(dataSet), m_tickColumn(tickColumn)
{
    for (TField *field : dataSet->Fields())
        if (field->Visible())
            m_fields.append(field);
    // The list is modal: the data set does not change while it shows.
    m_rows = dataSet->Active() ? dataSet->RecordCount() : 0;
    m_ticked.assign(size_t(m_rows), 0);
}

int TPesquisaModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_dataSet ? 0 : m_rows;
}

int TPesquisaModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_fields.size()) + (m_tickColumn ? 1 : 0);
}

QVariant TPesquisaModel::data(const QModelIndex &index, int role) const
{
    if (!m_dataSet || !index.isValid() || index.row() >= m_rows)
        return {};
    const int column = index.column() - (m_tickColumn ? 1 : 0);
    if (column < 0)
        return role == Qt::CheckStateRole ? QVariant(Ticked(index.row()) ? Qt::Checked : Qt::Unchecked)
                                          : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    // A text handler of the module may fail; a cell then shows nothing rather than
    // letting the failure into the paint event.
    try {
        TDataSet::DisplayRecordScope scope(m_dataSet, index.row());
        return scope.Valid() ? m_fields.at(column)->DisplayText() : QString();
    } catch (...) {
        return QString();
    }
}

QVariant TPesquisaModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    const int column = section - (m_tickColumn ? 1 : 0);
    if (column < 0 || column >= m_fields.size())
        return QString();
    return m_fields.at(column)->DisplayLabel();
}

Qt::ItemFlags TPesquisaModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (m_tickColumn && index.column() == 0)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool TPesquisaModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!m_tickColumn || index.column() != 0 || role != Qt::CheckStateRole)
        return false;
    SetTicked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

bool TPesquisaModel::Ticked(int row) const
{
    return row >= 0 && row < m_rows && m_ticked[size_t(row)];
}

void TPesquisaModel::SetTicked(int row, bool ticked)
{
    if (row < 0 || row >= m_rows || bool(m_ticked[size_t(row)]) == ticked)
        return;
    m_ticked[size_t(row)] = ticked;
    const QModelIndex cell = index(row, 0);
    emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

void TPesquisaModel::Toggle(int row) { SetTicked(row, !Ticked(row)); }

// --- TfrmPesquisa ---------------------------------------------------------------

TfrmPesquisa::TfrmPesquisa(TDataSet *dataSet, const QString &title, QWidget *parent)
    : TPesquisaWindow(dataSet, title,
                      {"frmPesquisa", QStringLiteral("Pesquisa"), QStringLiteral("Selecionar"),
                       "btnSelecionar", false},
                      parent)
{
    SetCurrentRow(0);
}

bool TfrmPesquisa::Pick(const QString &rows)
{
    const QString text = rows.trimmed();
    if (text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
        reject();
        return true;
    }
    bool ok = false;
    const int row = text.toInt(&ok);
    if (!ok || row < 0 || row >= RowCount())
        return false;
    SetCurrentRow(row);
    PickCurrent();
    return true;
}

void TfrmPesquisa::Confirm() { PickCurrent(); }

void TfrmPesquisa::RowDoubleClicked(int row)
{
    Q_UNUSED(row);
    PickCurrent();
}

void TfrmPesquisa::PickCurrent()
{
    const int row = CurrentRow();
    if (row < 0)
        return;
    m_picked = row;
    accept();
}
