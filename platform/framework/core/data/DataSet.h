#pragma once
// The data set of the framework: fields in order over rows held in memory, a cursor
// with the host's navigation (First/Next/Prior/Last, Eof/Bof, RecNo), the states
// inactive, browse, edit and insert, Locate, an active index and a filter, and the
// suspension of data-aware controls. The rows live here; a subclass fills them
// through BeginLoad/AppendRow/EndLoad (the client data set from a data packet, a
// query from a SQL result). Every method that fails raises EDatabaseError and leaves
// the data set as it was.
#include "platform/framework/core/base/Event.h"
#include "platform/framework/core/data/DatabaseError.h"
#include "platform/framework/core/data/Field.h"
#include "platform/framework/core/variant/Variant.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class TDataSource;
class RecordStore;
class FilterExpression;

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

enum TLocateOption { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = int; // a combination of TLocateOption

class TDataSet : public QObject, public IEventSource {
    Q_OBJECT
public:
    explicit TDataSet(QObject *parent = nullptr);
    ~TDataSet() override;

    // Fields, in order. Adding and removing needs the data set closed.
    const QList<TField *> &Fields() const { return m_fields; }
    int FieldCount() const { return int(m_fields.size()); }
    // By name, ignoring case: FieldByName raises "Campo 'X' não encontrado.",
    // FindField gives nullptr.
    TField *FieldByName(const QString &name) const;
    TField *FindField(const QString &name) const;
    TStringField *AddStringField(const QString &name, int size);
    TIntegerField *AddIntegerField(const QString &name);
    TFloatField *AddFloatField(const QString &name);
    TDateTimeField *AddDateTimeField(const QString &name);
    TBooleanField *AddBooleanField(const QString &name);
    TField *AddField(const TFieldDef &def);
    void ClearFields();
    QList<TFieldDef> FieldDefs() const;

    TDataSetState State() const { return m_state; }
    bool Active() const { return m_state != TDataSetState::dsInactive; }
    void SetActive(bool active);
    // Open fires BeforeOpen, loads (OpenData), AfterOpen and AfterScroll on the first
    // row; a failure leaves the data set closed. Close cancels a pending edit.
    void Open();
    void Close();

    void First();
    void Next();
    void Prior();
    void Last();
    // Moves by `distance` rows, stopping at either end; returns the rows moved.
    int MoveBy(int distance);
    bool Eof() const { return m_eof; }
    bool Bof() const { return m_bof; }
    // Position of the current row among the visible rows, from 1; 0 when empty.
    int RecNo() const;
    void SetRecNo(int recNo);
    // Rows that pass the filter (all rows while filtering is off).
    int RecordCount() const;
    bool IsEmpty() const { return RecordCount() == 0; }

    // Moves to the first visible row whose fields `keyFields` ("A;B") match
    // `keyValues` (one value, or an array with one per field) and returns true; else
    // returns false and stays. Text compares exactly unless loCaseInsensitive;
    // loPartialKey matches a text that starts with the value. Null matches null.
    bool Locate(const QString &keyFields, const Variant &keyValues, TLocateOptions options = 0);

    // Edit of the current row (Insert when the data set is empty), Append/Insert of a
    // new row, Post (checks required fields), Cancel, Delete of the current row.
    // Moving the cursor posts a pending edit first.
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();
    void CheckBrowseMode();

    // Index on fields ("A;B"), ascending, as text (code-point order, null first);
    // the rows keep their load order among equal keys. Empty: load order.
    QString IndexFieldNames() const { return m_indexFieldNames; }
    void SetIndexFieldNames(const QString &fields);

    // Filter expression: field = 'text', field <> 'text', numbers for numeric
    // fields, AND, OR, NOT, parentheses; exact, case-sensitive; a null field equals
    // no literal (and so differs from every one). The text is parsed when filtering
    // is on: an expression it cannot parse raises EDatabaseError and changes nothing.
    QString Filter() const { return m_filterText; }
    void SetFilter(const QString &expression);
    bool Filtered() const { return m_filtered; }
    void SetFiltered(bool filtered);

    // Suspends the data-aware controls (nested); when the count returns to 0 they
    // are told once that everything may have changed.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return m_disableCount > 0; }

    // For data-aware controls: makes the fields read visible row `row` (from 0) for
    // the scope's lifetime, without moving the cursor or firing events. A view reads
    // any row this way while painting; text handlers see that row as current.
    class DisplayRecordScope {
    public:
        DisplayRecordScope(const TDataSet *dataSet, int row);
        ~DisplayRecordScope();
        DisplayRecordScope(const DisplayRecordScope &) = delete;
        DisplayRecordScope &operator=(const DisplayRecordScope &) = delete;
        bool Valid() const { return m_valid; }

    private:
        const TDataSet *m_dataSet;
        int64_t m_saved;
        bool m_valid;
    };

    TEvent<TDataSet *> BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TEvent<TDataSet *> BeforeScroll, AfterScroll;
    TEvent<TDataSet *> BeforeEdit, AfterEdit, BeforeInsert, AfterInsert;
    TEvent<TDataSet *> BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TEvent<TDataSet *> BeforeDelete, AfterDelete, OnNewRecord;

    // Binds each event above to `form`'s method objectName() + event name without
    // "On" (cdsNotaFiscalAfterScroll) and each field's OnGetText and OnChange to
    // objectName() + FieldName + "GetText"/"Change".
    void BindEventsByName(QObject *form) override;

    // For the field and data-source machinery.
    Variant ReadValue(const TField *field) const;
    bool ReadIsNull(const TField *field) const;
    QString ReadString(const TField *field) const;
    void WriteValue(TField *field, const Variant &value);
    void AttachDataSource(TDataSource *source);
    void DetachDataSource(TDataSource *source);

protected:
    // Called by Open between BeforeOpen and AfterOpen: fills the rows (a query runs
    // its SQL here). The default keeps the rows already held.
    virtual void OpenData() {}

    // Loading API for subclasses: BeginLoad starts an empty set of new rows (the old
    // ones stay until EndLoad), AppendRow adds one row with a value per field in
    // field order (converted to each field's type; EDatabaseError naming the field
    // when a value cannot be), EndLoad replaces the rows with the loaded ones, sorts
    // them by the index, applies the filter, goes to the first row in browse state
    // and tells the controls. AbortLoad drops the loaded rows, keeping the old ones.
    void BeginLoad(int expectedRows = 0);
    void AppendRow(const QList<Variant> &values);
    void EndLoad();
    void AbortLoad();
    // The store being loaded, for fast loaders in this library.
    RecordStore &LoadingStore();

    // All rows, or those that pass the filter, in index order, as record numbers of
    // the store. For writers of packets.
    const std::vector<uint32_t> &VisibleRecords() const { return m_view; }
    const RecordStore &Store() const { return *m_store; }
    void RemoveAllRows();
    // Makes the data set active in browse state without loading (CreateDataSet).
    void ActivateEmpty();

private:
    friend class TField;
    friend class DisplayRecordScope;
    void addFieldObject(TField *field);
    void requireInactive(const char *what) const;
    void requireActive() const;
    void prepareIndexAndFilter(std::unique_ptr<FilterExpression> &filter, QList<TField *> &indexFields) const;
    void sortOrder();
    void rebuildView();
    void resetCursorAfterReorder();
    void moveTo(int64_t pos, bool bof, bool eof);
    void setState(TDataSetState state);
    void notifyDataSetChanged();
    void notifyRecordChanged(TField *field);
    void notifyScrolled();
    void notifyStateChanged();
    int64_t currentRecord() const;
    int64_t readRecord() const;
    const Variant *editValue(int64_t record, int column) const;
    bool recordPassesFilter(uint32_t record) const;
    bool lessByIndex(uint32_t a, uint32_t b) const;
    void placeRecord(uint32_t record, bool isNew);
    QList<TField *> fieldList(const QString &names) const;
    // Locate's index of row keys (DataSet.cpp): built at the second exact search on
    // the same fields since the last change, dropped by any change of rows or order.
    struct LocateIndex;
    std::unique_ptr<LocateIndex> m_locateIndex;
    void dropLocateIndex();

    QList<TField *> m_fields;
    std::unique_ptr<RecordStore> m_store;
    std::unique_ptr<RecordStore> m_loading;
    std::vector<uint32_t> m_order; // every live record, in index order
    std::vector<uint32_t> m_view;  // records that pass the filter, in index order
    QList<TField *> m_indexFields;
    QString m_indexFieldNames;
    QString m_filterText;
    bool m_filtered = false;
    std::unique_ptr<FilterExpression> m_filter;
    TDataSetState m_state = TDataSetState::dsInactive;
    int64_t m_pos = -1; // index into m_view; -1 when empty
    bool m_bof = true;
    bool m_eof = true;
    mutable int64_t m_displayRecord = -1; // record read while painting, or -1
    // Edit buffer: the record being edited (or inserted) and the values changed.
    int64_t m_editRecord = -1;
    std::vector<std::pair<int, Variant>> m_editValues;
    int m_disableCount = 0;
    bool m_pendingChange = false;
    TDataSetState m_announcedState = TDataSetState::dsInactive;
    bool m_opening = false;
    QList<TDataSource *> m_sources;
};
