#pragma once
// The link between a data set and the data-aware controls: TDataSource points at a
// data set and passes its changes to the registered TDataLink listeners (grid, edit,
// text, navigator), and fires OnStateChange/OnDataChange for the form. While the data
// set's controls are disabled nothing is passed on; enabling them again sends one
// DataSetChanged.
#include "platform/framework/core/base/Event.h"

#include <QList>
#include <QObject>
#include <QPointer>

class TDataSet;
class TField;
class TDataSource;
enum class TDataSetState;

// A data-aware control's view of its data source. Every method has a default that
// does nothing, so a control overrides only what it shows.
class TDataLink {
public:
    virtual ~TDataLink();
    TDataSource *DataSource() const { return m_source; }
    // Registers with `source` (nullptr detaches).
    void SetDataSource(TDataSource *source);
    TDataSet *DataSet() const;

    // Rows, fields or filter may all have changed (load, filter, controls enabled).
    virtual void DataSetChanged() {}
    // The cursor moved to another row.
    virtual void DataSetScrolled() {}
    // A field of the current row changed (nullptr: the whole row, e.g. Cancel).
    virtual void RecordChanged(TField *) {}
    virtual void StateChanged() {}
    // The data source now points at another data set (or none).
    virtual void ActiveChanged() {}

private:
    friend class TDataSource;
    TDataSource *m_source = nullptr;
};

class TDataSource : public QObject, public IEventSource {
    Q_OBJECT
public:
    explicit TDataSource(QObject *parent = nullptr);
    ~TDataSource() override;

    TDataSet *DataSet() const;
    void SetDataSet(TDataSet *dataSet);
    // The data set's state, dsInactive without one.
    TDataSetState State() const;

    // Bound by name as <objectName>StateChange / <objectName>DataChange.
    TEvent<QObject *> OnStateChange;
    // Sender, the field that changed (nullptr: the row or the whole set).
    TEvent<QObject *, TField *> OnDataChange;
    void BindEventsByName(QObject *form) override;

    // Called by the data set.
    void NotifyDataSetChanged();
    void NotifyScrolled();
    void NotifyRecordChanged(TField *field);
    void NotifyStateChanged();
    void DataSetDestroyed();

private:
    friend class TDataLink;
    QPointer<TDataSet> m_dataSet;
    QList<TDataLink *> m_links;
};
