// RFC 4180 reading and writing; see Csv.h.
#include "platform/database/Csv.h"

namespace nfse::dbtools {

TCsvReader::TCsvReader(const QString &text, const QString &name) : m_text(text), m_name(name)
{
    if (m_text.startsWith(QChar(0xFEFF)))
        m_text.remove(0, 1);
}

std::optional<TCsvRecord> TCsvReader::Next()
{
    // Blank lines between records are skipped.
    while (m_pos < m_text.size() && (m_text[m_pos] == u'\n' || m_text[m_pos] == u'\r')) {
        if (m_text[m_pos] == u'\n')
            ++m_line;
        ++m_pos;
    }
    if (m_pos >= m_text.size())
        return std::nullopt;

    TCsvRecord record;
    record.Line = m_line;
    for (;;) {
        TCsvField field;
        if (m_pos < m_text.size() && m_text[m_pos] == u'"') {
            const int openedAt = m_line;
            ++m_pos;
            for (;;) {
                if (m_pos >= m_text.size())
                    throw ECsvError(QStringLiteral("%1, linha %2: aspas abertas sem fechamento.")
                                        .arg(m_name)
                                        .arg(openedAt)
                                        .toStdString());
                const QChar c = m_text[m_pos++];
                if (c == u'"') {
                    if (m_pos < m_text.size() && m_text[m_pos] == u'"') {
                        field.Text += u'"';
                        ++m_pos;
                    } else {
                        break;
                    }
                } else {
                    if (c == u'\n')
                        ++m_line;
                    field.Text += c;
                }
            }
            if (m_pos < m_text.size() && m_text[m_pos] != u',' && m_text[m_pos] != u'\n'
                && m_text[m_pos] != u'\r')
                throw ECsvError(QStringLiteral("%1, linha %2: texto após as aspas de fechamento.")
                                    .arg(m_name)
                                    .arg(m_line)
                                    .toStdString());
        } else {
            const qsizetype start = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] != u',' && m_text[m_pos] != u'\n'
                   && m_text[m_pos] != u'\r')
                ++m_pos;
            field.Text = m_text.mid(start, m_pos - start);
            if (field.Text.contains(u'"'))
                throw ECsvError(QStringLiteral("%1, linha %2: aspas no meio de um campo sem aspas.")
                                    .arg(m_name)
                                    .arg(m_line)
                                    .toStdString());
            field.Null = field.Text == QLatin1String("\\N");
            if (field.Null)
                field.Text.clear();
        }
        record.Fields.append(field);
        if (m_pos >= m_text.size())
            break;
        if (m_text[m_pos] == u',') {
            ++m_pos;
            continue;
        }
        // End of the record: CRLF or LF (a lone CR too).
        if (m_text[m_pos] == u'\r')
            ++m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == u'\n') {
            ++m_pos;
            ++m_line;
        }
        break;
    }
    return record;
}

QString CsvLine(const QList<std::optional<QString>> &fields)
{
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += u',';
        if (!fields[i]) {
            line += QLatin1String("\\N");
            continue;
        }
        const QString &text = *fields[i];
        const bool quote = text.contains(u',') || text.contains(u'"') || text.contains(u'\n')
                           || text.contains(u'\r') || text == QLatin1String("\\N");
        if (!quote) {
            line += text;
        } else {
            line += u'"';
            line += QString(text).replace(QLatin1String("\""), QLatin1String("\"\""));
            line += u'"';
        }
    }
    line += QLatin1String("\r\n");
    return line;
}

} // namespace nfse::dbtools
