// RFC 4180 reading and writing for the fixture files: comma separated, fields with a
// comma, quote or line break between double quotes, quotes doubled, UTF-8, CRLF or LF.
// The null value of a field is written \N (unquoted); a quoted "\N" is the text.
#pragma once

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace nfse::dbtools {

class ECsvError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct TCsvField
{
    QString Text;
    bool Null = false;
};

struct TCsvRecord
{
    int Line = 0; // line of the file where the record starts, from 1
    QList<TCsvField> Fields;
};

class TCsvReader
{
public:
    // Reads the whole of text; name is used in messages.
    TCsvReader(const QString &text, const QString &name);
    // The next record, or nothing at the end. Throws ECsvError (Portuguese, with the
    // line) for a quote left open or text after a closing quote.
    std::optional<TCsvRecord> Next();

private:
    QString m_text;
    QString m_name;
    qsizetype m_pos = 0;
    int m_line = 1;
};

// One record as a line (with CRLF), quoting where needed; a null field as \N.
QString CsvLine(const QList<std::optional<QString>> &fields);

} // namespace nfse::dbtools
