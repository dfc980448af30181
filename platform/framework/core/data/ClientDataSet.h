#pragma once
// The in-memory client data set: persistent fields defined by code, rows loaded
// wholesale from a data packet (SetData) and handed back as one (Data), named
// indexes, a filter, and row-by-row editing in memory.
#include "platform/framework/core/data/DataSet.h"

#include <QList>
#include <QString>

// A named index: fields "A;B", ascending, as text.
struct TIndexDef {
    QString Name;
    QString Fields;
};

class TClientDataSet : public TDataSet {
    Q_OBJECT
public:
    explicit TClientDataSet(QObject *parent = nullptr);
    ~TClientDataSet() override;

    // Opens an empty data set on the defined fields (EDatabaseError when there are none).
    void CreateDataSet();
    // Removes every row; the data set stays open.
    void EmptyDataSet();

    // Named indexes; IndexName makes one active (its fields become IndexFieldNames).
    // An unknown name raises "Índice 'X' não encontrado." and changes nothing.
    QList<TIndexDef> &IndexDefs() { return m_indexDefs; }
    void AddIndex(const QString &name, const QString &fields);
    QString IndexName() const { return m_indexName; }
    void SetIndexName(const QString &name);

    // Replaces the whole content with the packet's rows: browse state, first row,
    // AfterScroll. With no field defined yet the packet's fields are created; else
    // each field must come in the packet under its name (any case) and type, extra
    // packet fields are ignored. A missing field, another type, a corrupt or
    // truncated packet raise EDatabaseError naming the problem, and the data set
    // keeps its rows, state and position. Null or Empty empties the data set.
    void SetData(const Variant &packet);
    // The whole content as a packet, or only the rows that pass the filter while
    // filtering is on, in index order. A closed data set raises EDatabaseError.
    Variant Data() const;

private:
    QList<TIndexDef> m_indexDefs;
    QString m_indexName;
};
