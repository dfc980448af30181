#include "platform/framework/gui/components/PesquisaWindow.h"

#include "platform/framework/core/data/DataSource.h"
#include "platform/framework/gui/components/TBtnPesquisa.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

TPesquisaWindow::TPesquisaWindow(TDataSet *dataSet, const QString &title, const TLook &look,
                                 QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QLatin1String(look.objectName));
    setWindowTitle(title.isEmpty() ? look.defaultTitle : title);
    resize(640, 400);
    auto *layout = new QVBoxLayout(this);
    grdPesquisa = new QTableView(this);
    grdPesquisa->setObjectName(QStringLiteral("grdPesquisa"));
    m_model = new TPesquisaModel(dataSet, look.tickColumn, this);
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
    QPushButton *ok = buttons->addButton(look.confirmText, QDialogButtonBox::AcceptRole);
    ok->setObjectName(QLatin1String(look.confirmName));
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancelar"));
    // Confirm is virtual: it is reached only after construction, through the click.
    connect(ok, &QPushButton::clicked, this, [this] { Confirm(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
    grdPesquisa->setFocus();
}

int TPesquisaWindow::RowCount() const { return m_model->rowCount(); }

int TPesquisaWindow::CurrentRow() const
{
    const QModelIndex current = grdPesquisa->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void TPesquisaWindow::SetCurrentRow(int row)
{
    if (row < 0 || row >= RowCount())
        return;
    grdPesquisa->setCurrentIndex(m_model->index(row, 0));
    grdPesquisa->scrollTo(m_model->index(row, 0));
}

bool TPesquisaWindow::TableKey(int key)
{
    Q_UNUSED(key);
    return false;
}

bool TPesquisaWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == grdPesquisa->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex cell = grdPesquisa->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && cell.isValid()) {
            SetCurrentRow(cell.row());
            RowDoubleClicked(cell.row());
            return true;
        }
    }
    if (watched == grdPesquisa && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (TableKey(key))
            return true;
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Confirm();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
