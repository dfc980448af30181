#include "platform/framework/core/data/ClientDataSet.h"

#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/data/RecordStore.h"

#include <functional>
#include <vector>

TClientDataSet::TClientDataSet(QObject *parent) : TDataSet(parent) {}

TClientDataSet::~TClientDataSet() = default;

void TClientDataSet::CreateDataSet()
{
    if (Fields().isEmpty())
        throw EDatabaseError(QStringLiteral("O conjunto de dados '%1' não tem campos definidos.").arg(objectName()));
    if (Active())
        Close();
    BeforeOpen(this);
    ActivateEmpty();
    AfterOpen(this);
    AfterScroll(this);
}

void TClientDataSet::EmptyDataSet() { RemoveAllRows(); }

void TClientDataSet::AddIndex(const QString &name, const QString &fields)
{
    for (TIndexDef &def : m_indexDefs) {
        if (def.Name.compare(name, Qt::CaseInsensitive) == 0) {
            def.Fields = fields;
            return;
        }
    }
    m_indexDefs.append(TIndexDef{name, fields});
}

void TClientDataSet::SetIndexName(const QString &name)
{
    if (name.isEmpty()) {
        SetIndexFieldNames(QString());
        m_indexName.clear();
        return;
    }
    for (const TIndexDef &def : std::as_const(m_indexDefs)) {
        if (def.Name.compare(name, Qt::CaseInsensitive) == 0) {
            SetIndexFieldNames(def.Fields);
            m_indexName = def.Name;
            return;
        }
    }
    throw EDatabaseError(QStringLiteral("Índice '%1' não encontrado.").arg(name));
}

namespace {

// Loads a packet into the data set's loading store, mapping packet columns onto
// the data set's fields by name.
class LoadSink : public DataPacketSink {
public:
    LoadSink(TClientDataSet &dataSet, std::function<RecordStore &(int)> begin)
        : m_dataSet(dataSet), m_begin(std::move(begin))
    {
    }

    bool createdFields = false;

    void Fields(const QList<TFieldDef> &packetFields, int rowCount) override
    {
        if (m_dataSet.Fields().isEmpty()) {
            for (const TFieldDef &def : packetFields)
                m_dataSet.AddField(def);
            createdFields = true;
        }
        m_map.assign(size_t(packetFields.size()), -1);
        for (const TField *field : m_dataSet.Fields()) {
            int found = -1;
            for (int i = 0; i < packetFields.size(); ++i) {
                if (packetFields[i].Name.compare(field->FieldName(), Qt::CaseInsensitive) == 0) {
                    found = i;
                    break;
                }
            }
            if (found < 0)
                throw EDatabaseError(QStringLiteral("O pacote de dados não tem o campo '%1'.").arg(field->FieldName()));
            if (packetFields[found].DataType != field->DataType())
                throw EDatabaseError(
                    QStringLiteral("O campo '%1' vem no pacote de dados como %2, mas é %3 em '%4'.")
                        .arg(field->FieldName(), FieldTypeName(packetFields[found].DataType),
                             FieldTypeName(field->DataType()), m_dataSet.objectName()));
            m_map[size_t(found)] = field->Index();
        }
        m_store = &m_begin(rowCount);
        m_store->AppendRows(uint32_t(rowCount));
    }

    void Cell(int row, int field, const PacketCell &cell) override
    {
        const int column = m_map[size_t(field)];
        if (column < 0 || cell.kind == PacketCell::Null)
            return;
        switch (cell.kind) {
        case PacketCell::String:
            m_store->SetString(uint32_t(row), column, cell.text);
            break;
        case PacketCell::Float:
            m_store->SetFloat(uint32_t(row), column, cell.number);
            break;
        case PacketCell::Integer:
        case PacketCell::DateTime:
            m_store->SetWord(uint32_t(row), column, cell.integer);
            break;
        case PacketCell::Boolean:
            m_store->SetWord(uint32_t(row), column, cell.flag ? 1 : 0);
            break;
        case PacketCell::Null:
            break;
        }
    }

private:
    TClientDataSet &m_dataSet;
    std::function<RecordStore &(int)> m_begin;
    std::vector<int> m_map;
    RecordStore *m_store = nullptr;
};

} // namespace

void TClientDataSet::SetData(const Variant &packet)
{
    if (packet.isUnassigned()) {
        if (Active())
            EmptyDataSet();
        else
            CreateDataSet();
        return;
    }
    if (!packet.isPacket())
        throw EDatabaseError(QStringLiteral("O valor recebido não é um pacote de dados."));
    const QByteArray &bytes = packet.toPacket();
    // A pending edit is dropped with the rows it belongs to, but only once the new
    // packet has loaded: a refused packet leaves everything as it was.
    const bool wasActive = Active();
    LoadSink sink(*this, [this](int rows) -> RecordStore & {
        BeginLoad(rows);
        return LoadingStore();
    });
    try {
        DataPacketReader::Read(QByteArrayView(bytes), sink);
        if (!wasActive)
            BeforeOpen(this);
        EndLoad();
        if (!wasActive)
            AfterOpen(this);
    } catch (...) {
        AbortLoad();
        if (sink.createdFields && !Active())
            ClearFields();
        throw;
    }
}

Variant TClientDataSet::Data() const
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("O conjunto de dados '%1' não está aberto.").arg(objectName()));
    DataPacketWriter writer(FieldDefs());
    const RecordStore &store = Store();
    const int columns = FieldCount();
    for (uint32_t record : VisibleRecords()) {
        writer.BeginRow();
        for (int c = 0; c < columns; ++c) {
            if (store.IsNull(record, c)) {
                writer.WriteNull();
                continue;
            }
            switch (store.Type(c)) {
            case ftString:
                writer.WriteString(store.Utf8(record, c));
                break;
            case ftInteger:
                writer.WriteInteger(store.Word(record, c));
                break;
            case ftFloat:
                writer.WriteFloat(store.Float(record, c));
                break;
            case ftDateTime:
                writer.WriteDateTime(store.Word(record, c));
                break;
            case ftBoolean:
                writer.WriteBoolean(store.Word(record, c) != 0);
                break;
            case ftUnknown:
                writer.WriteNull();
                break;
            }
        }
    }
    return writer.ToVariant();
}
