#include "platform/framework/core/data/DataSet.h"

#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/data/DataSource.h"
#include "platform/framework/core/data/FilterExpression.h"
#include "platform/framework/core/data/RecordStore.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {
constexpr int64_t NewRecord = -2; // the record being inserted, not stored yet

int compareCells(const RecordStore &store, uint32_t a, uint32_t b, int column)
{
    const bool nullA = store.IsNull(a, column), nullB = store.IsNull(b, column);
    if (nullA || nullB)
        return nullA == nullB ? 0 : (nullA ? -1 : 1);
    switch (store.Type(column)) {
    case ftString: {
        // Code-point order: byte order of UTF-8.
        const QByteArrayView x = store.Utf8(a, column), y = store.Utf8(b, column);
        const size_t common = size_t(std::min(x.size(), y.size()));
        const int c = common ? std::memcmp(x.data(), y.data(), common) : 0;
        if (c != 0)
            return c;
        return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    }
    case ftFloat: {
        const double x = store.Float(a, column), y = store.Float(b, column);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    default: {
        const qint64 x = store.Word(a, column), y = store.Word(b, column);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    }
}
} // namespace

TDataSet::TDataSet(QObject *parent) : QObject(parent) {}

TDataSet::~TDataSet()
{
    for (TDataSource *source : std::as_const(m_sources))
        source->DataSetDestroyed();
    qDeleteAll(m_fields);
}

// ---------------------------------------------------------------------------
// Fields

void TDataSet::addFieldObject(TField *field)
{
    requireInactive("definir campos");
    if (field->FieldName().isEmpty())
        throw EDatabaseError(QStringLiteral("Um campo precisa de nome."));
    if (FindField(field->FieldName()))
        throw EDatabaseError(QStringLiteral("Campo '%1' já existe em '%2'.").arg(field->FieldName(), objectName()));
    field->m_index = int(m_fields.size());
    m_fields.append(field);
}

TField *TDataSet::FindField(const QString &name) const
{
    // Names usually come as defined; the case-insensitive pass is the fallback.
    for (TField *f : m_fields)
        if (f->FieldName() == name)
            return f;
    for (TField *f : m_fields)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f;
    return nullptr;
}

TField *TDataSet::FieldByName(const QString &name) const
{
    if (TField *f = FindField(name))
        return f;
    throw EDatabaseError(QStringLiteral("Campo '%1' não encontrado.").arg(name));
}

TStringField *TDataSet::AddStringField(const QString &name, int size) { return new TStringField(this, name, size); }
TIntegerField *TDataSet::AddIntegerField(const QString &name) { return new TIntegerField(this, name); }
TFloatField *TDataSet::AddFloatField(const QString &name) { return new TFloatField(this, name); }
TDateTimeField *TDataSet::AddDateTimeField(const QString &name) { return new TDateTimeField(this, name); }
TBooleanField *TDataSet::AddBooleanField(const QString &name) { return new TBooleanField(this, name); }

TField *TDataSet::AddField(const TFieldDef &def)
{
    switch (def.DataType) {
    case ftString:
        return AddStringField(def.Name, def.Size);
    case ftInteger:
        return AddIntegerField(def.Name);
    case ftFloat:
        return AddFloatField(def.Name);
    case ftDateTime:
        return AddDateTimeField(def.Name);
    case ftBoolean:
        return AddBooleanField(def.Name);
    case ftUnknown:
        break;
    }
    throw EDatabaseError(QStringLiteral("O campo '%1' tem um tipo desconhecido.").arg(def.Name));
}

void TDataSet::ClearFields()
{
    requireInactive("remover campos");
    qDeleteAll(m_fields);
    m_fields.clear();
    m_indexFields.clear();
    m_filter.reset();
}

QList<TFieldDef> TDataSet::FieldDefs() const
{
    QList<TFieldDef> defs;
    defs.reserve(m_fields.size());
    for (const TField *f : m_fields)
        defs.append(f->Def());
    return defs;
}

QList<TField *> TDataSet::fieldList(const QString &names) const
{
    QList<TField *> list;
    for (const QString &part : names.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            list.append(FieldByName(name));
    }
    return list;
}

void TDataSet::requireInactive(const char *what) const
{
    if (Active())
        throw EDatabaseError(QStringLiteral("Não é possível %1 com o conjunto de dados '%2' aberto.")
                                 .arg(QString::fromUtf8(what), objectName()));
}

void TDataSet::requireActive() const
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("O conjunto de dados '%1' não está aberto.").arg(objectName()));
}

// ---------------------------------------------------------------------------
// Opening and loading

void TDataSet::SetActive(bool active)
{
    if (active)
        Open();
    else
        Close();
}

void TDataSet::Open()
{
    if (Active())
        return;
    BeforeOpen(this);
    m_opening = true;
    try {
        OpenData();
        if (!Active())
            ActivateEmpty();
    } catch (...) {
        m_opening = false;
        m_loading.reset();
        if (Active()) {
            m_store.reset();
            m_order.clear();
            m_view.clear();
            m_pos = -1;
            m_state = TDataSetState::dsInactive;
        }
        throw;
    }
    m_opening = false;
    AfterOpen(this);
    AfterScroll(this);
}

void TDataSet::Close()
{
    if (!Active())
        return;
    BeforeClose(this);
    m_editValues.clear();
    m_editRecord = -1;
    m_store.reset();
    m_order.clear();
    m_view.clear();
    m_pos = -1;
    m_bof = m_eof = true;
    setState(TDataSetState::dsInactive);
    notifyDataSetChanged();
    AfterClose(this);
}

void TDataSet::prepareIndexAndFilter(std::unique_ptr<FilterExpression> &filter,
                                     QList<TField *> &indexFields) const
{
    indexFields = fieldList(m_indexFieldNames);
    if (m_filtered && !m_filterText.trimmed().isEmpty())
        filter = std::make_unique<FilterExpression>(m_filterText, m_fields);
}

void TDataSet::ActivateEmpty()
{
    std::unique_ptr<FilterExpression> filter;
    QList<TField *> indexFields;
    prepareIndexAndFilter(filter, indexFields);
    m_filter = std::move(filter);
    m_indexFields = indexFields;
    m_store = std::make_unique<RecordStore>(FieldDefs());
    m_order.clear();
    m_view.clear();
    m_editValues.clear();
    m_editRecord = -1;
    m_pos = -1;
    m_bof = m_eof = true;
    setState(TDataSetState::dsBrowse);
    notifyDataSetChanged();
}

void TDataSet::BeginLoad(int expectedRows)
{
    if (m_fields.isEmpty())
        throw EDatabaseError(QStringLiteral("O conjunto de dados '%1' não tem campos definidos.").arg(objectName()));
    m_loading = std::make_unique<RecordStore>(FieldDefs());
    if (expectedRows > 0)
        m_loading->Reserve(uint32_t(expectedRows));
}

RecordStore &TDataSet::LoadingStore()
{
    if (!m_loading)
        throw EDatabaseError(QStringLiteral("Carga do conjunto de dados não iniciada."));
    return *m_loading;
}

void TDataSet::AppendRow(const QList<Variant> &values)
{
    RecordStore &store = LoadingStore();
    if (values.size() != m_fields.size())
        throw EDatabaseError(QStringLiteral("A linha tem %1 valores, mas '%2' tem %3 campos.")
                                 .arg(values.size())
                                 .arg(objectName())
                                 .arg(m_fields.size()));
    QList<Variant> converted;
    converted.reserve(values.size());
    for (int i = 0; i < values.size(); ++i)
        converted.append(ConvertToFieldType(m_fields[i]->DataType(), values[i], m_fields[i]->FieldName()));
    const uint32_t row = store.AppendRow();
    for (int i = 0; i < converted.size(); ++i)
        store.SetValue(row, i, converted[i]);
}

void TDataSet::AbortLoad() { m_loading.reset(); }

void TDataSet::EndLoad()
{
    std::unique_ptr<RecordStore> loaded = std::move(m_loading);
    if (!loaded)
        throw EDatabaseError(QStringLiteral("Carga do conjunto de dados não iniciada."));
    std::unique_ptr<FilterExpression> filter;
    QList<TField *> indexFields;
    prepareIndexAndFilter(filter, indexFields); // may throw: nothing changed yet

    m_editValues.clear();
    m_editRecord = -1;
    m_store = std::move(loaded);
    m_filter = std::move(filter);
    m_indexFields = indexFields;
    m_order.resize(m_store->RowCount());
    std::iota(m_order.begin(), m_order.end(), 0u);
    sortOrder();
    rebuildView();
    m_pos = m_view.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_view.empty();
    setState(TDataSetState::dsBrowse);
    notifyDataSetChanged();
    if (!m_opening)
        AfterScroll(this);
}

void TDataSet::RemoveAllRows()
{
    requireActive();
    m_editValues.clear();
    m_editRecord = -1;
    dropLocateIndex();
    m_store = std::make_unique<RecordStore>(FieldDefs());
    m_order.clear();
    m_view.clear();
    m_pos = -1;
    m_bof = m_eof = true;
    setState(TDataSetState::dsBrowse);
    notifyDataSetChanged();
    AfterScroll(this);
}

bool TDataSet::lessByIndex(uint32_t a, uint32_t b) const
{
    for (const TField *f : m_indexFields) {
        const int c = compareCells(*m_store, a, b, f->Index());
        if (c != 0)
            return c < 0;
    }
    return a < b; // load order among equal keys
}

namespace {
// Appends `record`'s index key to `out` in a form whose byte order is the index
// order: per field a null marker, then the text with NUL escaped and a terminator,
// or the number as order-preserving big-endian bits.
void appendIndexKey(std::string &out, const RecordStore &store, uint32_t record, const QList<TField *> &fields)
{
    for (const TField *f : fields) {
        const int column = f->Index();
        if (store.IsNull(record, column)) {
            out.push_back('\0');
            continue;
        }
        out.push_back('\1');
        uint64_t bits;
        switch (store.Type(column)) {
        case ftString: {
            const QByteArrayView text = store.Utf8(record, column);
            if (!text.isEmpty() && std::memchr(text.data(), 0, size_t(text.size())) == nullptr) {
                out.append(text.data(), size_t(text.size()));
            } else {
                for (const char c : text) {
                    out.push_back(c);
                    if (c == '\0')
                        out.push_back('\xFF');
                }
            }
            out.push_back('\0');
            out.push_back('\0');
            continue;
        }
        case ftFloat: {
            const double value = store.Float(record, column);
            std::memcpy(&bits, &value, sizeof bits);
            bits = (bits & (uint64_t(1) << 63)) ? ~bits : bits ^ (uint64_t(1) << 63);
            break;
        }
        default:
            bits = uint64_t(store.Word(record, column)) ^ (uint64_t(1) << 63);
            break;
        }
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(char((bits >> shift) & 0xFF));
    }
}
} // namespace

void TDataSet::sortOrder()
{
    if (m_indexFields.isEmpty()) {
        std::sort(m_order.begin(), m_order.end());
        return;
    }
    // One key per record, compared as bytes: far cheaper than comparing field by field.
    const uint32_t rows = m_store->RowCount();
    std::string keys;
    std::vector<uint32_t> offsets(size_t(rows) + 1, 0);
    keys.reserve(size_t(rows) * 16);
    for (uint32_t r = 0; r < rows; ++r) {
        offsets[r] = uint32_t(keys.size());
        appendIndexKey(keys, *m_store, r, m_indexFields);
        if (keys.size() > 0xFFFFFFFFu)
            throw EDatabaseError(QStringLiteral("Chaves de índice grandes demais para ordenar."));
    }
    offsets[rows] = uint32_t(keys.size());
    auto less = [&](uint32_t a, uint32_t b) {
        const size_t la = offsets[a + 1] - offsets[a], lb = offsets[b + 1] - offsets[b];
        const int c = std::memcmp(keys.data() + offsets[a], keys.data() + offsets[b], std::min(la, lb));
        if (c != 0)
            return c < 0;
        if (la != lb)
            return la < lb;
        return a < b; // load order among equal keys
    };
    // Lists usually come ordered already.
    if (!std::is_sorted(m_order.begin(), m_order.end(), less))
        std::sort(m_order.begin(), m_order.end(), less);
}

bool TDataSet::recordPassesFilter(uint32_t record) const
{
    return !m_filtered || !m_filter || m_filter->Matches(*m_store, record);
}

void TDataSet::rebuildView()
{
    dropLocateIndex();
    if (!m_filtered || !m_filter) {
        m_view = m_order;
        return;
    }
    m_view.clear();
    for (uint32_t record : m_order)
        if (m_filter->Matches(*m_store, record))
            m_view.push_back(record);
}

void TDataSet::resetCursorAfterReorder()
{
    m_pos = m_view.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_view.empty();
    notifyDataSetChanged();
    AfterScroll(this);
}

// ---------------------------------------------------------------------------
// Index and filter

void TDataSet::SetIndexFieldNames(const QString &fields)
{
    if (!Active() || !m_store) {
        m_indexFieldNames = fields;
        return;
    }
    const QList<TField *> list = fieldList(fields); // may throw: nothing changed yet
    CheckBrowseMode();
    const int64_t current = currentRecord();
    m_indexFieldNames = fields;
    m_indexFields = list;
    sortOrder();
    rebuildView();
    // Stay on the same row, now at its new place.
    m_pos = m_view.empty() ? -1 : 0;
    if (current >= 0) {
        const auto it = std::find(m_view.begin(), m_view.end(), uint32_t(current));
        if (it != m_view.end())
            m_pos = int64_t(it - m_view.begin());
    }
    m_bof = m_pos <= 0;
    m_eof = m_view.empty();
    notifyDataSetChanged();
}

void TDataSet::SetFilter(const QString &expression)
{
    if (expression == m_filterText)
        return;
    if (!m_filtered || !Active()) {
        m_filterText = expression;
        m_filter.reset();
        return;
    }
    std::unique_ptr<FilterExpression> filter;
    if (!expression.trimmed().isEmpty())
        filter = std::make_unique<FilterExpression>(expression, m_fields); // may throw
    CheckBrowseMode();
    m_filterText = expression;
    m_filter = std::move(filter);
    rebuildView();
    resetCursorAfterReorder();
}

void TDataSet::SetFiltered(bool filtered)
{
    if (filtered == m_filtered)
        return;
    if (!Active()) {
        // Checked when the data set opens; parse now where the fields allow it.
        if (filtered && !m_fields.isEmpty() && !m_filterText.trimmed().isEmpty())
            FilterExpression(m_filterText, m_fields);
        m_filtered = filtered;
        return;
    }
    std::unique_ptr<FilterExpression> filter;
    if (filtered && !m_filterText.trimmed().isEmpty())
        filter = std::make_unique<FilterExpression>(m_filterText, m_fields); // may throw
    CheckBrowseMode();
    m_filtered = filtered;
    m_filter = std::move(filter);
    rebuildView();
    resetCursorAfterReorder();
}

// ---------------------------------------------------------------------------
// Navigation

int64_t TDataSet::currentRecord() const
{
    return m_pos >= 0 && m_pos < int64_t(m_view.size()) ? int64_t(m_view[size_t(m_pos)]) : -1;
}

int TDataSet::RecordCount() const { return Active() ? int(m_view.size()) : 0; }

int TDataSet::RecNo() const { return m_pos < 0 ? 0 : int(m_pos + 1); }

void TDataSet::moveTo(int64_t pos, bool bof, bool eof)
{
    const bool moved = pos != m_pos;
    if (moved)
        BeforeScroll(this);
    m_pos = pos;
    m_bof = bof;
    m_eof = eof;
    if (moved) {
        notifyScrolled();
        AfterScroll(this);
    }
}

void TDataSet::First()
{
    requireActive();
    CheckBrowseMode();
    if (m_view.empty()) {
        m_bof = m_eof = true;
        return;
    }
    moveTo(0, true, false);
}

void TDataSet::Last()
{
    requireActive();
    CheckBrowseMode();
    if (m_view.empty()) {
        m_bof = m_eof = true;
        return;
    }
    moveTo(int64_t(m_view.size()) - 1, false, true);
}

void TDataSet::Next() { MoveBy(1); }
void TDataSet::Prior() { MoveBy(-1); }

int TDataSet::MoveBy(int distance)
{
    requireActive();
    CheckBrowseMode();
    if (m_view.empty()) {
        m_bof = m_eof = true;
        return 0;
    }
    if (distance == 0)
        return 0;
    const int64_t last = int64_t(m_view.size()) - 1;
    const int64_t wanted = m_pos + distance;
    const int64_t old = m_pos;
    if (distance > 0) {
        if (wanted > last)
            moveTo(last, false, true);
        else
            moveTo(wanted, false, false);
    } else {
        if (wanted < 0)
            moveTo(0, true, false);
        else
            moveTo(wanted, false, false);
    }
    return int(m_pos - old);
}

void TDataSet::SetRecNo(int recNo)
{
    requireActive();
    CheckBrowseMode();
    if (m_view.empty())
        return;
    const int64_t pos = std::clamp<int64_t>(recNo - 1, 0, int64_t(m_view.size()) - 1);
    moveTo(pos, false, false);
}

namespace {

bool isAscii(QByteArrayView text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

char asciiFolded(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

// Appends `text` as case folded, so that two texts compare equal ignoring case (Qt's
// case-insensitive comparison, which folds each UTF-16 unit, a surrogate pair as its
// code point) exactly when their foldings are equal. ASCII stays bytes; anything else
// folds to ASCII bytes when it can (the Kelvin sign is "k"), otherwise to a marker
// and 32-bit units.
void appendFolded(std::string &out, QByteArrayView utf8)
{
    if (isAscii(utf8)) {
        for (const char c : utf8)
            out.push_back(asciiFolded(c));
        return;
    }
    const QString text = QString::fromUtf8(utf8);
    std::vector<char32_t> units;
    units.reserve(size_t(text.size()));
    bool ascii = true;
    char32_t last = 0;
    for (const QChar qc : text) {
        const char16_t ch = qc.unicode();
        char32_t u = ch;
        if (QChar::isLowSurrogate(u) && QChar::isHighSurrogate(last))
            u = QChar::surrogateToUcs4(char16_t(last), ch);
        last = ch;
        u = QChar::toCaseFolded(u);
        ascii = ascii && u < 0x80;
        units.push_back(u);
    }
    if (ascii) {
        for (const char32_t u : units)
            out.push_back(char(u));
        return;
    }
    out.push_back('\xFF'); // never in ASCII
    for (const char32_t u : units)
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(char((u >> shift) & 0xFF));
}

bool equalsIgnoringAsciiCase(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (asciiFolded(a[i]) != asciiFolded(b[i]))
            return false;
    return true;
}

struct LocateKey {
    int column;
    TFieldType type;
    bool null;
    QByteArray utf8;
    QString text;
    bool asciiText = false;
    qint64 word = 0;
    double number = 0;
};

// One field of a key, in the form both the index and the searched values are hashed
// in: equal for every cell that matches, as Locate compares.
void appendKeyPart(std::string &out, TFieldType type, bool caseInsensitive, bool null, QByteArrayView utf8,
                   qint64 word, double number)
{
    if (type == ftString) {
        // A null text reads as "" here, as it matches an empty value.
        const size_t start = out.size();
        out.append(4, '\0');
        if (caseInsensitive)
            appendFolded(out, utf8);
        else
            out.append(utf8.data(), size_t(utf8.size()));
        const uint32_t length = uint32_t(out.size() - start - 4);
        std::memcpy(out.data() + start, &length, sizeof length);
        return;
    }
    if (null) {
        out.push_back('\0'); // matches no value
        return;
    }
    out.push_back('\1');
    uint64_t bits;
    if (type == ftFloat) {
        const double value = number == 0 ? 0.0 : number; // -0 equals 0
        std::memcpy(&bits, &value, sizeof bits);
    } else {
        bits = uint64_t(word);
    }
    out.append(reinterpret_cast<const char *>(&bits), sizeof bits);
}

uint64_t keyHash(const std::string &key)
{
    // FNV-1a over 8 bytes at a time, then mixed: enough to spread row keys.
    uint64_t h = 1469598103934665603ull;
    size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, key.data() + i, sizeof word);
        h = (h ^ word) * 1099511628211ull;
        h ^= h >> 29;
    }
    for (; i < key.size(); ++i)
        h = (h ^ static_cast<unsigned char>(key[i])) * 1099511628211ull;
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ull;
    h ^= h >> 32;
    return h;
}

} // namespace

// The rows' keys for Locate on one set of fields and case option: (hash of the key,
// position in the view), sorted, so that the candidates of a key come in view order.
// A candidate is taken only if the row really matches, so a collision costs a
// comparison and never a wrong answer.
struct TDataSet::LocateIndex {
    std::vector<int> columns;
    bool caseInsensitive = false;
    bool built = false;
    std::vector<std::pair<uint64_t, uint32_t>> entries;
};

void TDataSet::dropLocateIndex() { m_locateIndex.reset(); }

bool TDataSet::Locate(const QString &keyFields, const Variant &keyValues, TLocateOptions options)
{
    requireActive();
    const QList<TField *> fields = fieldList(keyFields);
    if (fields.isEmpty())
        throw EDatabaseError(QStringLiteral("Informe os campos da pesquisa."));
    VariantArray values;
    if (fields.size() == 1)
        values = keyValues.isArray() && keyValues.count() == 1 ? keyValues.toArray() : VariantArray{keyValues};
    else if (keyValues.isArray() && keyValues.count() == fields.size())
        values = keyValues.toArray();
    else
        throw EDatabaseError(QStringLiteral("A pesquisa tem %1 campos, mas os valores não são %1.").arg(fields.size()));

    const bool caseInsensitive = options & loCaseInsensitive;
    const bool partial = options & loPartialKey;
    std::vector<LocateKey> keys;
    bool anyNull = false;
    for (int i = 0; i < fields.size(); ++i) {
        LocateKey key{fields[i]->Index(), fields[i]->DataType(), values[i].isUnassigned(), {}, {}};
        anyNull = anyNull || key.null;
        if (!key.null) {
            const Variant v = ConvertToFieldType(key.type, values[i], fields[i]->FieldName());
            switch (key.type) {
            case ftString:
                key.text = v.toString();
                key.utf8 = key.text.toUtf8();
                key.asciiText = isAscii(key.utf8);
                break;
            case ftFloat:
                key.number = v.toDouble();
                break;
            case ftDateTime:
                key.word = WallClockMSecs(v.toDateTime());
                break;
            case ftBoolean:
                key.word = v.toBool() ? 1 : 0;
                break;
            default:
                key.word = v.toInt();
                break;
            }
        }
        keys.push_back(std::move(key));
    }
    CheckBrowseMode();

    const RecordStore &store = *m_store;
    auto matches = [&](uint32_t record) {
        for (const LocateKey &key : keys) {
            const bool isNull = store.IsNull(record, key.column);
            if (key.null) {
                if (!isNull)
                    return false;
                continue;
            }
            if (key.type == ftString) {
                // An empty key finds a null text too, as AsString reads both as "".
                const QByteArrayView cell = store.Utf8(record, key.column);
                if (!caseInsensitive) {
                    if (partial ? !cell.startsWith(QByteArrayView(key.utf8)) : cell != QByteArrayView(key.utf8))
                        return false;
                } else if (key.asciiText && isAscii(cell)) {
                    // Both ASCII: folding is the ASCII lower case, no decoding needed.
                    const QByteArrayView wanted(key.utf8);
                    if (partial ? !(cell.size() >= wanted.size() &&
                                    equalsIgnoringAsciiCase(cell.first(wanted.size()), wanted))
                                : !equalsIgnoringAsciiCase(cell, wanted))
                        return false;
                } else {
                    const QString text = QString::fromUtf8(cell);
                    if (partial ? !text.startsWith(key.text, Qt::CaseInsensitive)
                                : text.compare(key.text, Qt::CaseInsensitive) != 0)
                        return false;
                }
                continue;
            }
            if (isNull)
                return false;
            if (key.type == ftFloat ? store.Float(record, key.column) != key.number
                                    : store.Word(record, key.column) != key.word)
                return false;
        }
        return true;
    };

    // Exact searches by value use the index from the second one on the same fields:
    // a single search after each load (as after a refresh) costs no more than a scan.
    if (!partial && !anyNull) {
        std::vector<int> columns;
        for (const LocateKey &key : keys)
            columns.push_back(key.column);
        if (!m_locateIndex || m_locateIndex->columns != columns || m_locateIndex->caseInsensitive != caseInsensitive) {
            m_locateIndex = std::make_unique<LocateIndex>();
            m_locateIndex->columns = std::move(columns);
            m_locateIndex->caseInsensitive = caseInsensitive;
        } else {
            LocateIndex &index = *m_locateIndex;
            std::string part;
            if (!index.built) {
                index.entries.reserve(m_view.size());
                for (size_t i = 0; i < m_view.size(); ++i) {
                    const uint32_t record = m_view[i];
                    part.clear();
                    for (const LocateKey &key : keys) {
                        const bool isNull = store.IsNull(record, key.column);
                        const QByteArrayView utf8 = key.type == ftString ? store.Utf8(record, key.column) : QByteArrayView();
                        const qint64 word = key.type != ftString && key.type != ftFloat && !isNull
                                                ? store.Word(record, key.column) : 0;
                        const double number = key.type == ftFloat && !isNull ? store.Float(record, key.column) : 0;
                        appendKeyPart(part, key.type, caseInsensitive, isNull, utf8, word, number);
                    }
                    index.entries.emplace_back(keyHash(part), uint32_t(i));
                }
                std::sort(index.entries.begin(), index.entries.end());
                index.built = true;
            }
            part.clear();
            for (const LocateKey &key : keys)
                appendKeyPart(part, key.type, caseInsensitive, false, QByteArrayView(key.utf8), key.word, key.number);
            const uint64_t hash = keyHash(part);
            for (auto it = std::lower_bound(index.entries.begin(), index.entries.end(), std::make_pair(hash, 0u));
                 it != index.entries.end() && it->first == hash; ++it) {
                if (matches(m_view[it->second])) {
                    moveTo(int64_t(it->second), false, false);
                    return true;
                }
            }
            return false;
        }
    }
    for (size_t i = 0; i < m_view.size(); ++i) {
        if (matches(m_view[i])) {
            moveTo(int64_t(i), false, false);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Editing

void TDataSet::setState(TDataSetState state)
{
    if (state == m_state)
        return;
    m_state = state;
    notifyStateChanged();
}

void TDataSet::CheckBrowseMode()
{
    requireActive();
    if (m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert)
        Post();
}

void TDataSet::Edit()
{
    requireActive();
    if (m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert)
        return;
    if (m_view.empty()) {
        Insert();
        return;
    }
    BeforeEdit(this);
    m_editRecord = currentRecord();
    m_editValues.clear();
    setState(TDataSetState::dsEdit);
    AfterEdit(this);
}

void TDataSet::Insert()
{
    requireActive();
    CheckBrowseMode();
    BeforeInsert(this);
    m_editRecord = NewRecord;
    m_editValues.clear();
    setState(TDataSetState::dsInsert);
    notifyRecordChanged(nullptr);
    OnNewRecord(this);
    AfterInsert(this);
}

void TDataSet::Append() { Insert(); }

void TDataSet::Post()
{
    requireActive();
    if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert)
        return;
    BeforePost(this);
    for (const TField *f : std::as_const(m_fields))
        if (f->Required() && ReadIsNull(f))
            throw EDatabaseError(QStringLiteral("O campo '%1' deve ser informado.").arg(f->DisplayLabel()));

    const bool inserting = m_state == TDataSetState::dsInsert;
    const uint32_t record = inserting ? m_store->AppendRow() : uint32_t(m_editRecord);
    bool moves = inserting;
    for (const auto &[column, value] : m_editValues) {
        m_store->SetValue(record, column, value);
        if (!moves) {
            moves = std::any_of(m_indexFields.begin(), m_indexFields.end(),
                                [c = column](const TField *f) { return f->Index() == c; })
                    || (m_filtered && m_filter && m_filter->References(column));
        }
    }
    m_editValues.clear();
    m_editRecord = -1;
    dropLocateIndex(); // a posted value may be a key, whether or not the row moves
    if (moves)
        placeRecord(record, inserting);
    setState(TDataSetState::dsBrowse);
    if (moves)
        notifyDataSetChanged();
    else
        notifyRecordChanged(nullptr);
    AfterPost(this);
}

void TDataSet::placeRecord(uint32_t record, bool isNew)
{
    // Puts a new or changed record where the index and the filter want it and makes it
    // current; one that the filter now hides leaves the next row current.
    const int64_t oldPos = m_pos;
    dropLocateIndex();
    if (!isNew) {
        m_order.erase(std::find(m_order.begin(), m_order.end(), record));
        const auto it = std::find(m_view.begin(), m_view.end(), record);
        if (it != m_view.end())
            m_view.erase(it);
    }
    auto less = [this](uint32_t a, uint32_t b) { return lessByIndex(a, b); };
    m_order.insert(std::lower_bound(m_order.begin(), m_order.end(), record, less), record);
    if (recordPassesFilter(record)) {
        const auto at = std::lower_bound(m_view.begin(), m_view.end(), record, less);
        m_pos = int64_t(at - m_view.begin());
        m_view.insert(at, record);
    } else if (m_view.empty()) {
        m_pos = -1;
    } else {
        m_pos = std::clamp<int64_t>(oldPos, 0, int64_t(m_view.size()) - 1);
    }
    m_bof = m_view.empty() || m_pos == 0;
    m_eof = m_view.empty();
}

void TDataSet::Cancel()
{
    if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert)
        return;
    BeforeCancel(this);
    m_editValues.clear();
    m_editRecord = -1;
    setState(TDataSetState::dsBrowse);
    notifyRecordChanged(nullptr);
    AfterCancel(this);
}

void TDataSet::Delete()
{
    requireActive();
    if (m_state == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (m_view.empty())
        throw EDatabaseError(QStringLiteral("Não há registro para excluir em '%1'.").arg(objectName()));
    BeforeDelete(this);
    m_editValues.clear();
    m_editRecord = -1;
    const uint32_t record = m_view[size_t(m_pos)];
    m_view.erase(m_view.begin() + m_pos);
    m_order.erase(std::find(m_order.begin(), m_order.end(), record));
    if (m_view.empty())
        m_pos = -1;
    else
        m_pos = std::min<int64_t>(m_pos, int64_t(m_view.size()) - 1);
    m_bof = m_view.empty() || m_pos == 0;
    m_eof = m_view.empty();
    setState(TDataSetState::dsBrowse);
    notifyDataSetChanged();
    AfterDelete(this);
    AfterScroll(this);
}

// ---------------------------------------------------------------------------
// Field access

int64_t TDataSet::readRecord() const
{
    if (m_displayRecord >= 0)
        return m_displayRecord;
    if (m_state == TDataSetState::dsInsert)
        return NewRecord;
    return currentRecord();
}

const Variant *TDataSet::editValue(int64_t record, int column) const
{
    if (record != m_editRecord || m_editRecord == -1)
        return nullptr;
    for (const auto &entry : m_editValues)
        if (entry.first == column)
            return &entry.second;
    return nullptr;
}

Variant TDataSet::ReadValue(const TField *field) const
{
    if (!m_store)
        return Variant::null();
    const int64_t record = readRecord();
    if (const Variant *v = editValue(record, field->Index()))
        return *v;
    if (record < 0)
        return Variant::null();
    return m_store->Value(uint32_t(record), field->Index());
}

bool TDataSet::ReadIsNull(const TField *field) const
{
    if (!m_store)
        return true;
    const int64_t record = readRecord();
    if (const Variant *v = editValue(record, field->Index()))
        return v->isNull();
    if (record < 0)
        return true;
    return m_store->IsNull(uint32_t(record), field->Index());
}

QString TDataSet::ReadString(const TField *field) const
{
    if (!m_store)
        return {};
    const int64_t record = readRecord();
    if (const Variant *v = editValue(record, field->Index()))
        return v->toString();
    if (record < 0)
        return {};
    if (field->DataType() == ftString)
        return m_store->String(uint32_t(record), field->Index());
    return m_store->Value(uint32_t(record), field->Index()).toString();
}

void TDataSet::WriteValue(TField *field, const Variant &value)
{
    if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert)
        throw EDatabaseError(QStringLiteral("O conjunto de dados '%1' não está em edição.").arg(objectName()));
    if (field->ReadOnly())
        throw EDatabaseError(QStringLiteral("O campo '%1' não pode ser alterado.").arg(field->DisplayLabel()));
    Variant converted = ConvertToFieldType(field->DataType(), value, field->FieldName());
    bool replaced = false;
    for (auto &entry : m_editValues) {
        if (entry.first == field->Index()) {
            entry.second = std::move(converted);
            replaced = true;
            break;
        }
    }
    if (!replaced)
        m_editValues.emplace_back(field->Index(), std::move(converted));
    notifyRecordChanged(field);
    field->OnChange(field);
}

TDataSet::DisplayRecordScope::DisplayRecordScope(const TDataSet *dataSet, int row)
    : m_dataSet(dataSet), m_saved(dataSet->m_displayRecord),
      m_valid(dataSet->m_store && row >= 0 && size_t(row) < dataSet->m_view.size())
{
    if (m_valid)
        dataSet->m_displayRecord = int64_t(dataSet->m_view[size_t(row)]);
}

TDataSet::DisplayRecordScope::~DisplayRecordScope() { m_dataSet->m_displayRecord = m_saved; }

// ---------------------------------------------------------------------------
// Controls

void TDataSet::AttachDataSource(TDataSource *source)
{
    if (!m_sources.contains(source))
        m_sources.append(source);
}

void TDataSet::DetachDataSource(TDataSource *source) { m_sources.removeAll(source); }

void TDataSet::DisableControls()
{
    if (m_disableCount++ == 0)
        m_announcedState = m_state;
}

void TDataSet::EnableControls()
{
    if (m_disableCount == 0)
        return;
    if (--m_disableCount > 0)
        return;
    if (m_pendingChange) {
        m_pendingChange = false;
        const QList<TDataSource *> sources = m_sources;
        if (m_state != m_announcedState)
            for (TDataSource *s : sources)
                s->NotifyStateChanged();
        for (TDataSource *s : sources)
            s->NotifyDataSetChanged();
    }
}

void TDataSet::notifyDataSetChanged()
{
    dropLocateIndex(); // every change of rows or order comes through here
    if (m_disableCount > 0) {
        m_pendingChange = true;
        return;
    }
    const QList<TDataSource *> sources = m_sources;
    for (TDataSource *s : sources)
        s->NotifyDataSetChanged();
}

void TDataSet::notifyScrolled()
{
    if (m_disableCount > 0) {
        m_pendingChange = true;
        return;
    }
    const QList<TDataSource *> sources = m_sources;
    for (TDataSource *s : sources)
        s->NotifyScrolled();
}

void TDataSet::notifyRecordChanged(TField *field)
{
    if (m_disableCount > 0) {
        m_pendingChange = true;
        return;
    }
    const QList<TDataSource *> sources = m_sources;
    for (TDataSource *s : sources)
        s->NotifyRecordChanged(field);
}

void TDataSet::notifyStateChanged()
{
    if (m_disableCount > 0) {
        m_pendingChange = true;
        return;
    }
    const QList<TDataSource *> sources = m_sources;
    for (TDataSource *s : sources)
        s->NotifyStateChanged();
}

// ---------------------------------------------------------------------------

void TDataSet::BindEventsByName(QObject *form)
{
    const QByteArray name = objectName().toUtf8();
    struct {
        TEvent<TDataSet *> *event;
        const char *suffix;
    } events[] = {
        {&BeforeOpen, "BeforeOpen"},     {&AfterOpen, "AfterOpen"},     {&BeforeClose, "BeforeClose"},
        {&AfterClose, "AfterClose"},     {&BeforeScroll, "BeforeScroll"}, {&AfterScroll, "AfterScroll"},
        {&BeforeEdit, "BeforeEdit"},     {&AfterEdit, "AfterEdit"},     {&BeforeInsert, "BeforeInsert"},
        {&AfterInsert, "AfterInsert"},   {&BeforePost, "BeforePost"},   {&AfterPost, "AfterPost"},
        {&BeforeCancel, "BeforeCancel"}, {&AfterCancel, "AfterCancel"}, {&BeforeDelete, "BeforeDelete"},
        {&AfterDelete, "AfterDelete"},   {&OnNewRecord, "NewRecord"},
    };
    for (auto &e : events)
        BindEventByName(*e.event, form, name + e.suffix);
    for (TField *f : std::as_const(m_fields)) {
        const QByteArray prefix = name + f->FieldName().toUtf8();
        BindEventByName(f->OnGetText, form, prefix + "GetText");
        BindEventByName(f->OnChange, form, prefix + "Change");
    }
}
