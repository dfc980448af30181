#include "gui/components/TBtnPesquisa.h"

#include "core/data/DataSet.h"
#include "core/data/DataSource.h"
#include "core/data/Field.h"
#include "gui/base/Abort.h"
#include "gui/base/MessagePresenter.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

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
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmPesquisa"));
    setWindowTitle(title.isEmpty() ? QStringLiteral("Pesquisa") : title);
    resize(640, 400);
    auto *layout = new QVBoxLayout(this);
    grdPesquisa = new QTableView(this);
    grdPesquisa->setObjectName(QStringLiteral("grdPesquisa"));
    m_model = new TPesquisaModel(dataSet, false, this);
    grdPesquisa->setModel(m_model);
    grdPesquisa->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdPesquisa->setSelectionMode(QAbstractItemView::SingleSelection);
    grdPesquisa->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdPesquisa->verticalHeader()->hide();
    grdPesquisa->horizontalHeader()->setStretchLastSection(true);
    grdPesquisa->installEventFilter(this);
    grdPesquisa->viewport()->installEventFilter(this);
    layout->addWidget(grdPesquisa);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("Selecionar"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnSelecionar"));
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancelar"));
    connect(ok, &QPushButton::clicked, this, [this] { PickCurrent(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
    SetCurrentRow(0);
    grdPesquisa->setFocus();
}

int TfrmPesquisa::RowCount() const { return m_model->rowCount(); }

int TfrmPesquisa::CurrentRow() const
{
    const QModelIndex current = grdPesquisa->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void TfrmPesquisa::SetCurrentRow(int row)
{
    if (row < 0 || row >= RowCount())
        return;
    grdPesquisa->setCurrentIndex(m_model->index(row, 0));
    grdPesquisa->scrollTo(m_model->index(row, 0));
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

void TfrmPesquisa::PickCurrent()
{
    const int row = CurrentRow();
    if (row < 0)
        return;
    m_picked = row;
    accept();
}

bool TfrmPesquisa::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == grdPesquisa->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex cell = grdPesquisa->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && cell.isValid()) {
            SetCurrentRow(cell.row());
            PickCurrent();
            return true;
        }
    }
    if (watched == grdPesquisa && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            PickCurrent();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
