#pragma once
// The lookup button (btp...) and its list window. A click fires OnBeforePesq (which
// usually opens the data set), lists the rows of DataSource's data set, its visible
// fields in order under their labels, in a modal window titled Title, and when the
// user picks a row (Enter, double-click or the "Selecionar" button) positions the
// data set on it and fires OnAfterPesq. A data set without rows (or closed) shows
// EmptyError in an information box instead. A bound OnClick runs alone instead of
// all this (a button that opens a list of its own, e.g. PesquisaLista).
//
// Events, bound by name by the form (IEventSource):
//   <name>BeforePesq(QObject *Sender, bool &Cancela)  set Cancela to skip the list
//   <name>AfterPesq(QObject *Sender)                  the data set stands on the pick
//   <name>Click(QObject *Sender)
// A failure in a handler ends the click (an abort silently, anything else in an
// error box); the list is then not shown.
//
// The list window has the objectName "frmPesquisa" and is the active modal window
// while it shows; its table "grdPesquisa" selects rows with the keyboard (arrows,
// Page Up/Down, Home/End, typing the start of a text), Enter picks, Escape cancels.
// A script can call its invokable Pick("<row>") (rows from 0) or Pick("none").
#include "platform/framework/core/base/Event.h"
#include "platform/framework/gui/components/PesquisaWindow.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QToolButton>

#include <vector>

class TDataSet;
class TDataSource;
class TField;

class TBtnPesquisa : public QToolButton, public IEventSource {
    Q_OBJECT
public:
    explicit TBtnPesquisa(QWidget *parent = nullptr);

    TDataSource *DataSource() const { return m_dataSource; }
    void SetDataSource(TDataSource *source) { m_dataSource = source; }
    QString Title() const { return m_title; }
    void SetTitle(const QString &title) { m_title = title; }
    QString EmptyError() const { return m_emptyError; }
    void SetEmptyError(const QString &text) { m_emptyError = text; }

    TEvent<QObject *, bool &> OnBeforePesq;
    TEvent<QObject *> OnAfterPesq;
    TEvent<QObject *> OnClick;
    void BindEventsByName(QObject *form) override;

    // What a click does, raising what its handlers raise. Returns true when a row
    // was picked (always false when OnClick ran instead).
    bool Execute();

private:
    QPointer<TDataSource> m_dataSource;
    QString m_title;
    QString m_emptyError;
};

// The rows of a data set for a list window, read by row without moving the cursor:
// the visible fields' display texts, optionally after a tick column.
class TPesquisaModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TPesquisaModel(TDataSet *dataSet, bool tickColumn, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    bool Ticked(int row) const;
    void SetTicked(int row, bool ticked);
    void Toggle(int row);

private:
    QPointer<TDataSet> m_dataSet;
    QList<TField *> m_fields;
    bool m_tickColumn;
    std::vector<char> m_ticked;
    int m_rows;
};

// The single-choice list window of TBtnPesquisa.
class TfrmPesquisa : public TPesquisaWindow {
    Q_OBJECT
public:
    TfrmPesquisa(TDataSet *dataSet, const QString &title, QWidget *parent = nullptr);

    // The picked row (from 0) after exec() returned Accepted, else -1.
    int PickedRow() const { return m_picked; }
    // Picks `rows` ("2") and closes; "none" cancels. False for anything else.
    Q_INVOKABLE bool Pick(const QString &rows);

protected:
    void Confirm() override;
    void RowDoubleClicked(int row) override;

private:
    void PickCurrent();

    int m_picked = -1;
};
