// Loading a fixture folder in one transaction; see FixtureLoader.h.
#include "platform/database/FixtureLoader.h"

#include "contracts/BusinessCalendar.h"
#include "platform/database/Csv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimeZone>

#include <optional>

namespace nfse::dbtools {

namespace {

enum class TKind { Text, Integer, Decimal, Float, Timestamp, Date, Time, Boolean };

struct TColumn
{
    QString Name;
    TKind Kind = TKind::Text;
    int Length = 0; // characters, for text
    int Scale = 0;  // decimal digits, for exact numbers
    bool Identity = false;
};

struct TTable
{
    QString Name;
    QList<TColumn> Columns;
    QStringList PrimaryKey;
    QSet<QString> DependsOn;
};

[[noreturn]] void Fail(const QString &text)
{
    throw EFixtureError(text.toStdString());
}

QSqlQuery Run(QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        Fail(QStringLiteral("Erro ao ler o dicionário do banco: %1").arg(q.lastError().text()));
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        Fail(QStringLiteral("Erro ao ler o dicionário do banco: %1").arg(q.lastError().text()));
    return q;
}

QMap<QString, TTable> ReadTables(QSqlDatabase &db)
{
    QMap<QString, TTable> tables;
    QSqlQuery q = Run(db, QStringLiteral(
        "SELECT TRIM(RF.RDB$RELATION_NAME), TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, "
        "       F.RDB$FIELD_SCALE, F.RDB$CHARACTER_LENGTH, RF.RDB$IDENTITY_TYPE, F.RDB$FIELD_SUB_TYPE "
        "FROM RDB$RELATION_FIELDS RF "
        "JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME "
        "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
        "WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 AND R.RDB$VIEW_BLR IS NULL "
        "ORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION"));
    while (q.next()) {
        TTable &table = tables[q.value(0).toString()];
        table.Name = q.value(0).toString();
        TColumn column;
        column.Name = q.value(1).toString();
        const int type = q.value(2).toInt();
        column.Scale = -q.value(3).toInt();
        column.Length = q.value(4).toInt();
        column.Identity = !q.value(5).isNull();
        switch (type) {
        case 7: case 8: case 16:
            column.Kind = column.Scale > 0 ? TKind::Decimal : TKind::Integer;
            break;
        case 10: case 27:
            column.Kind = TKind::Float;
            break;
        case 35: column.Kind = TKind::Timestamp; break;
        case 12: column.Kind = TKind::Date; break;
        case 13: column.Kind = TKind::Time; break;
        case 23: column.Kind = TKind::Boolean; break;
        default: column.Kind = TKind::Text; break; // char, varchar, text blobs
        }
        if (type == 261)
            column.Length = 0;
        table.Columns.append(column);
    }

    QSqlQuery pk = Run(db, QStringLiteral(
        "SELECT TRIM(RC.RDB$RELATION_NAME), TRIM(S.RDB$FIELD_NAME) "
        "FROM RDB$RELATION_CONSTRAINTS RC "
        "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME "
        "WHERE RC.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' "
        "ORDER BY RC.RDB$RELATION_NAME, S.RDB$FIELD_POSITION"));
    while (pk.next())
        if (tables.contains(pk.value(0).toString()))
            tables[pk.value(0).toString()].PrimaryKey << pk.value(1).toString();

    QSqlQuery fk = Run(db, QStringLiteral(
        "SELECT TRIM(C.RDB$RELATION_NAME), TRIM(P.RDB$RELATION_NAME) "
        "FROM RDB$REF_CONSTRAINTS R "
        "JOIN RDB$RELATION_CONSTRAINTS C ON C.RDB$CONSTRAINT_NAME = R.RDB$CONSTRAINT_NAME "
        "JOIN RDB$RELATION_CONSTRAINTS P ON P.RDB$CONSTRAINT_NAME = R.RDB$CONST_NAME_UQ"));
    while (fk.next())
        if (tables.contains(fk.value(0).toString()) && fk.value(0) != fk.value(1))
            tables[fk.value(0).toString()].DependsOn << fk.value(1).toString();
    return tables;
}

// Orders the tables so that each comes after those it references (by name among
// equals, so the order is stable).
QStringList LoadOrder(const QMap<QString, TTable> &tables, const QStringList &wanted)
{
    QStringList order;
    QSet<QString> done;
    QStringList pending = wanted;
    pending.sort();
    while (!pending.isEmpty()) {
        bool progressed = false;
        for (qsizetype i = 0; i < pending.size(); ++i) {
            const TTable &t = tables[pending[i]];
            bool ready = true;
            for (const QString &dep : t.DependsOn)
                if (pending.contains(dep) && !done.contains(dep))
                    ready = false;
            if (ready) {
                done.insert(pending[i]);
                order << pending.takeAt(i);
                progressed = true;
                break;
            }
        }
        if (!progressed) { // a cycle: keep the name order for the rest
            order << pending;
            break;
        }
    }
    return order;
}

std::optional<QDateTime> ParseDateTime(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,4}))?)?)?$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int ms = 0;
    if (!m.captured(7).isEmpty())
        ms = QString(m.captured(7) + QStringLiteral("000")).left(3).toInt();
    const QTime time = m.captured(4).isEmpty()
                           ? QTime(0, 0)
                           : QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                                   m.captured(6).isEmpty() ? 0 : m.captured(6).toInt(), ms);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

// The host's day zero: an empty date, which stays where it is when dates move.
const QDate kDayZero(1899, 12, 30);

// Columns of the file that hold months rather than days: every value (two at least)
// the first of a month at midnight, as a competence. Their moved dates stay on the
// first of the month they fall in, so a competence never becomes a mid-month day.
QList<bool> MonthColumns(const QString &text, const QString &file, const QList<const TColumn *> &columns)
{
    QList<bool> month(columns.size());
    QList<int> seen(columns.size(), 0);
    for (qsizetype i = 0; i < columns.size(); ++i)
        month[i] = columns[i]->Kind == TKind::Date || columns[i]->Kind == TKind::Timestamp;
    TCsvReader reader(text, file);
    try {
        reader.Next(); // the header
        while (const std::optional<TCsvRecord> record = reader.Next()) {
            if (record->Fields.size() != columns.size())
                break; // reported by the load itself
            for (qsizetype i = 0; i < columns.size(); ++i) {
                if (!month[i] || record->Fields[i].Null)
                    continue;
                const std::optional<QDateTime> v = ParseDateTime(record->Fields[i].Text.trimmed());
                if (v && v->date().day() == 1 && v->time() == QTime(0, 0))
                    ++seen[i];
                else
                    month[i] = false;
            }
        }
    } catch (const ECsvError &) {
        // Reported by the load itself.
    }
    for (qsizetype i = 0; i < columns.size(); ++i)
        month[i] = month[i] && seen[i] >= 2;
    return month;
}

// The value to bind for one field, or an error text naming what is wrong. Dates and
// date-times are moved by moveDays whole days; in a month column, to the first of the
// month the moved day falls in.
QVariant Convert(const TColumn &column, const TCsvField &field, qint64 moveDays, bool month,
                 QString *error)
{
    if (field.Null)
        return QVariant(QMetaType::fromType<QString>());
    const QString &text = field.Text;
    switch (column.Kind) {
    case TKind::Text:
        if (column.Length > 0 && text.size() > column.Length)
            *error = QStringLiteral("texto com %1 caracteres, o máximo é %2")
                         .arg(text.size())
                         .arg(column.Length);
        return text;
    case TKind::Integer: {
        bool ok = false;
        const qlonglong v = text.trimmed().toLongLong(&ok);
        if (!ok)
            *error = QStringLiteral("número inteiro inválido \"%1\"").arg(text);
        return v;
    }
    case TKind::Decimal: {
        // Bound as text and converted by the engine, so the value stays exact.
        static const QRegularExpression re(QStringLiteral("^-?\\d+(\\.\\d+)?$"));
        const QString t = text.trimmed();
        const QRegularExpressionMatch m = re.match(t);
        if (!m.hasMatch())
            *error = QStringLiteral("número inválido \"%1\" (use ponto decimal)").arg(text);
        else if (m.captured(1).size() - 1 > column.Scale)
            *error = QStringLiteral("número \"%1\" com mais de %2 casas decimais")
                         .arg(text)
                         .arg(column.Scale);
        return t;
    }
    case TKind::Float: {
        bool ok = false;
        const double v = text.trimmed().toDouble(&ok);
        if (!ok)
            *error = QStringLiteral("número inválido \"%1\" (use ponto decimal)").arg(text);
        return v;
    }
    case TKind::Timestamp:
    case TKind::Date: {
        const std::optional<QDateTime> v = ParseDateTime(text.trimmed());
        if (!v) {
            *error = QStringLiteral("data inválida \"%1\" (use AAAA-MM-DD ou AAAA-MM-DDThh:mm:ss)")
                         .arg(text);
            return QVariant();
        }
        QDateTime moved = *v;
        if (moveDays != 0 && v->date() != kDayZero) {
            QDate day = v->date().addDays(moveDays);
            if (month)
                day = QDate(day.year(), day.month(), 1);
            moved = QDateTime(day, v->time());
        }
        if (column.Kind == TKind::Date)
            return moved.date();
        return moved;
    }
    case TKind::Time: {
        const QTime v = QTime::fromString(text.trimmed(), Qt::ISODate);
        if (!v.isValid())
            *error = QStringLiteral("hora inválida \"%1\" (use hh:mm:ss)").arg(text);
        return v;
    }
    case TKind::Boolean: {
        const QString t = text.trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("1"))
            return true;
        if (t == QLatin1String("false") || t == QLatin1String("0"))
            return false;
        *error = QStringLiteral("valor lógico inválido \"%1\" (use true ou false)").arg(text);
        return QVariant();
    }
    }
    return text;
}

struct TFileLoad
{
    QString File;  // name as shown in messages
    QString Path;
    QString Table;
};

int LoadFile(QSqlDatabase &db, const TTable &table, const TFileLoad &load, qint64 moveDays)
{
    QFile file(load.Path);
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("%1: não foi possível ler o arquivo.").arg(load.File));
    const QByteArray bytes = file.readAll();
    QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes && !bytes.startsWith("\xEF\xBB\xBF"))
        Fail(QStringLiteral("%1: o arquivo não está em UTF-8.").arg(load.File));

    TCsvReader reader(text, load.File);
    std::optional<TCsvRecord> header;
    try {
        header = reader.Next();
    } catch (const ECsvError &e) {
        Fail(QString::fromUtf8(e.what()));
    }
    if (!header)
        Fail(QStringLiteral("%1: arquivo vazio, falta a linha de cabeçalho.").arg(load.File));

    QList<const TColumn *> columns;
    QStringList names;
    for (const TCsvField &f : header->Fields) {
        const QString name = f.Text.trimmed().toUpper();
        const TColumn *column = nullptr;
        for (const TColumn &c : table.Columns)
            if (c.Name == name)
                column = &c;
        if (!column)
            Fail(QStringLiteral("%1, linha %2: coluna desconhecida \"%3\" na tabela %4.")
                     .arg(load.File)
                     .arg(header->Line)
                     .arg(f.Text, table.Name));
        if (names.contains(name))
            Fail(QStringLiteral("%1, linha %2: coluna \"%3\" repetida no cabeçalho.")
                     .arg(load.File)
                     .arg(header->Line)
                     .arg(name));
        columns << column;
        names << name;
    }

    QStringList marks;
    for (const TColumn *c : columns)
        marks << (c->Kind == TKind::Decimal ? QStringLiteral("CAST(? AS VARCHAR(40))")
                                            : QStringLiteral("?"));
    QStringList quoted;
    for (const QString &n : names)
        quoted << QLatin1Char('"') + n + QLatin1Char('"');
    QSqlQuery insert(db);
    if (!insert.prepare(QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)")
                            .arg(table.Name, quoted.join(QLatin1String(", ")),
                                 marks.join(QLatin1String(", ")))))
        Fail(QStringLiteral("%1: %2").arg(load.File, insert.lastError().text()));

    QList<qsizetype> keyIndexes;
    for (const QString &k : table.PrimaryKey)
        keyIndexes << names.indexOf(k);
    const bool checkKeys = !keyIndexes.isEmpty() && !keyIndexes.contains(-1);
    QHash<QStringList, int> seenKeys;
    const QList<bool> months = moveDays != 0 ? MonthColumns(text, load.File, columns)
                                             : QList<bool>(columns.size(), false);

    int rows = 0;
    for (;;) {
        std::optional<TCsvRecord> record;
        try {
            record = reader.Next();
        } catch (const ECsvError &e) {
            Fail(QString::fromUtf8(e.what()));
        }
        if (!record)
            break;
        if (record->Fields.size() != columns.size())
            Fail(QStringLiteral("%1, linha %2: %3 valores, o cabeçalho tem %4 colunas.")
                     .arg(load.File)
                     .arg(record->Line)
                     .arg(record->Fields.size())
                     .arg(columns.size()));
        for (qsizetype i = 0; i < columns.size(); ++i) {
            QString error;
            const QVariant value = Convert(*columns[i], record->Fields[i], moveDays, months[i], &error);
            if (!error.isEmpty())
                Fail(QStringLiteral("%1, linha %2, coluna %3: %4.")
                         .arg(load.File)
                         .arg(record->Line)
                         .arg(names[i], error));
            insert.bindValue(int(i), value);
        }
        if (checkKeys) {
            QStringList key;
            for (qsizetype k : keyIndexes)
                key << (record->Fields[k].Null ? QStringLiteral("\\N") : record->Fields[k].Text);
            const auto seen = seenKeys.constFind(key);
            if (seen != seenKeys.constEnd()) {
                QStringList parts;
                for (qsizetype k = 0; k < key.size(); ++k)
                    parts << table.PrimaryKey[k] + QStringLiteral(" = ") + key[k];
                Fail(QStringLiteral("%1, linha %2, coluna %3: chave duplicada (%4), já usada na linha %5.")
                         .arg(load.File)
                         .arg(record->Line)
                         .arg(table.PrimaryKey.join(QLatin1Char(';')), parts.join(QLatin1String(", ")))
                         .arg(*seen));
            }
            seenKeys.insert(key, record->Line);
        }
        if (!insert.exec()) {
            const QSqlError e = insert.lastError();
            QString what = e.databaseText().trimmed();
            what.replace(QLatin1Char('\n'), QLatin1Char(' '));
            QString kind;
            if (e.nativeErrorCode() == QLatin1String("-803"))
                kind = QStringLiteral("chave duplicada: ");
            else if (e.nativeErrorCode() == QLatin1String("-530"))
                kind = QStringLiteral("referência a um registro inexistente: ");
            else if (e.nativeErrorCode() == QLatin1String("-625"))
                kind = QStringLiteral("coluna obrigatória sem valor: ");
            // The engine names the column itself for most errors.
            static const QRegularExpression col(QStringLiteral("\"([A-Z0-9_$]+)\"\\s*="));
            const QRegularExpressionMatch m = col.match(what);
            const QString column = m.hasMatch() ? QStringLiteral(", coluna ") + m.captured(1)
                                                : QString();
            Fail(QStringLiteral("%1, linha %2%3: %4%5")
                     .arg(load.File)
                     .arg(record->Line)
                     .arg(column, kind, what.isEmpty() ? e.text() : what));
        }
        ++rows;
    }
    return rows;
}

// The calendar of a municipality from the loaded holidays.
InvoiceHistory::BusinessCalendar CalendarOf(QSqlDatabase &db, const QString &municipio)
{
    InvoiceHistory::BusinessCalendar calendar;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QString::fromLatin1(InvoiceHistory::HolidaysOfMunicipalitySql)))
        Fail(QStringLiteral("Não foi possível ler os feriados: %1").arg(query.lastError().text()));
    query.addBindValue(municipio);
    query.addBindValue(municipio);
    if (!query.exec())
        Fail(QStringLiteral("Não foi possível ler os feriados: %1").arg(query.lastError().text()));
    while (query.next())
        calendar.AddHoliday(query.value(0).toDate(), query.value(1).toString() == QLatin1String("S"),
                            query.value(2).toInt());
    return calendar;
}

// After the whole-day move: the RPS the screen counts a deadline for (pending "1" or
// rejected "3", not cancelled) get back their age in business days at move.From.
void KeepDeadlines(QSqlDatabase &db, const TDateMove &move)
{
    constexpr int window = 2 * InvoiceHistory::DefaultDeadlineDays;
    struct TRow
    {
        QString Filial, Lancamento, Municipio;
        QDate Moved;     // the RPS's day after the whole-day move
        qint64 Days = 0; // then moved by these to keep its age
    };
    QList<TRow> rows;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT CDFILIAL, NRLANCTONF, COALESCE(DTEMISSAORPS, DTEMISSAO), "
                                       "COALESCE(CDMUNICIBGESERV, '') FROM NOTAFISCAL "
                                       "WHERE IDTRANSMISRPS IN ('1', '3') AND IDSTATUS <> 'E' "
                                       "AND COALESCE(DTEMISSAORPS, DTEMISSAO) IS NOT NULL")))
            Fail(QStringLiteral("Não foi possível ler as datas dos RPS: %1").arg(query.lastError().text()));
        while (query.next())
            rows.append({query.value(0).toString(), query.value(1).toString(), query.value(3).toString(),
                         query.value(2).toDateTime().date()});
    }
    QHash<QString, InvoiceHistory::BusinessCalendar> calendars;
    for (TRow &row : rows) {
        if (!calendars.contains(row.Municipio))
            calendars.insert(row.Municipio, CalendarOf(db, row.Municipio));
        const InvoiceHistory::BusinessCalendar &calendar = calendars[row.Municipio];
        const QDate issued = row.Moved.addDays(-move.Days());
        const int age = calendar.BusinessDaysBetween(issued, calendar.BusinessDayOnOrAfter(move.From));
        if (age == 0 || age > window)
            continue;
        const QDate kept = std::min(
            calendar.LatestDayWithBusinessDaysUntil(calendar.BusinessDayOnOrAfter(move.To), age), move.To);
        row.Days = row.Moved.daysTo(kept);
    }
    QSqlQuery update(db);
    if (!update.prepare(QStringLiteral("UPDATE NOTAFISCAL SET "
                                       "DTEMISSAO = DATEADD(? DAY TO DTEMISSAO), "
                                       "DTEMISSAORPS = DATEADD(? DAY TO DTEMISSAORPS), "
                                       "DTENTRSAID = DATEADD(? DAY TO DTENTRSAID) "
                                       "WHERE CDFILIAL = ? AND NRLANCTONF = ?")))
        Fail(QStringLiteral("Não foi possível ajustar as datas dos RPS: %1").arg(update.lastError().text()));
    for (const TRow &row : rows) {
        if (row.Days == 0)
            continue;
        update.bindValue(0, row.Days);
        update.bindValue(1, row.Days);
        update.bindValue(2, row.Days);
        update.bindValue(3, row.Filial);
        update.bindValue(4, row.Lancamento);
        if (!update.exec())
            Fail(QStringLiteral("Não foi possível ajustar as datas do RPS %1/%2: %3")
                     .arg(row.Filial, row.Lancamento, update.lastError().text()));
    }
}

} // namespace

QString TableOfFixture(const QString &fileName)
{
    const QString base = QFileInfo(fileName).completeBaseName().toUpper();
    if (base == QLatin1String("INVOICES"))
        return QStringLiteral("NOTAFISCAL");
    return base;
}

QMap<QString, int> LoadFixture(QSqlDatabase db, const QString &folder, const TDateMove &move)
{
    const qint64 moveDays = move.Days();
    if (!QFileInfo(folder).isDir())
        Fail(QStringLiteral("Pasta de dados não encontrada: %1.").arg(folder));
    const QMap<QString, TTable> tables = ReadTables(db);

    QMap<QString, TFileLoad> loads;
    QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name)) {
        const QString table = TableOfFixture(name);
        if (!tables.contains(table))
            Fail(QStringLiteral("%1: tabela desconhecida \"%2\".").arg(name, table));
        if (loads.contains(table))
            Fail(QStringLiteral("%1: a tabela %2 já é carregada por %3.")
                     .arg(name, table, loads[table].File));
        loads.insert(table, {name, dir.absoluteFilePath(name), table});
    }
    if (loads.isEmpty())
        Fail(QStringLiteral("Nenhum arquivo .csv em %1.").arg(folder));

    QMap<QString, int> counts;
    if (!db.transaction())
        Fail(QStringLiteral("Não foi possível iniciar a transação: %1").arg(db.lastError().text()));
    try {
        for (const QString &table : LoadOrder(tables, loads.keys()))
            // Holidays are days of the real calendar: they stay where they are.
            counts.insert(table, LoadFile(db, tables[table], loads[table],
                                          table == QLatin1String("FERIADO") ? 0 : moveDays));
        if (moveDays != 0 && counts.value(QStringLiteral("NOTAFISCAL")) > 0)
            KeepDeadlines(db, move);
        if (!db.commit())
            Fail(QStringLiteral("Não foi possível confirmar a carga: %1").arg(db.lastError().text()));
    } catch (...) {
        db.rollback();
        throw;
    }

    // Identity columns continue after the loaded values, so later inserts get new keys.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        for (const TColumn &c : tables[it.key()].Columns) {
            if (!c.Identity || it.value() == 0)
                continue;
            QSqlQuery max(db);
            if (max.exec(QStringLiteral("SELECT COALESCE(MAX(\"%1\"), 0) FROM \"%2\"")
                             .arg(c.Name, it.key()))
                && max.next()) {
                const qlonglong next = max.value(0).toLongLong();
                max.finish();
                QSqlQuery alter(db);
                if (!alter.exec(QStringLiteral("ALTER TABLE \"%1\" ALTER COLUMN \"%2\" RESTART WITH %3")
                                    .arg(it.key(), c.Name)
                                    .arg(next)))
                    Fail(QStringLiteral("Não foi possível ajustar a sequência de %1.%2: %3")
                             .arg(it.key(), c.Name, alter.lastError().text()));
            }
        }
    }
    return counts;
}

} // namespace nfse::dbtools

