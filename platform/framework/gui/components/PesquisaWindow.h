#pragma once
// The common part of the lookup list windows (TfrmPesquisa picks one row,
// TfrmPesquisaLista ticks several): a modal window around the table "grdPesquisa"
// over a data set's rows (TPesquisaModel), with a confirming button and "Cancelar".
// The table moves with the keyboard; Enter and the confirming button call Confirm,
// a left double-click on a row makes it current and calls RowDoubleClicked, and any
// other key on the table is offered to TableKey first.
#include <QDialog>
#include <QString>

class QTableView;
class TDataSet;
class TPesquisaModel;

class TPesquisaWindow : public QDialog {
    Q_OBJECT
public:
    int RowCount() const;
    // The current row (from 0), -1 when there is none.
    int CurrentRow() const;
    // Makes `row` current and scrolls to it; a row out of range changes nothing.
    void SetCurrentRow(int row);

protected:
    // What tells the windows apart on screen and to scripts.
    struct TLook {
        const char *objectName;
        QString defaultTitle; // when `title` is empty
        QString confirmText;
        const char *confirmName;
        bool tickColumn;
    };
    TPesquisaWindow(TDataSet *dataSet, const QString &title, const TLook &look, QWidget *parent);

    bool eventFilter(QObject *watched, QEvent *event) override;
    virtual void Confirm() = 0;
    virtual void RowDoubleClicked(int row) = 0;
    // True when the window handled `key` itself.
    virtual bool TableKey(int key);

    QTableView *grdPesquisa;
    TPesquisaModel *m_model;
};
