// Parsing of the list criteria and the invoice's descriptive line.
#include "platform/appserver/rdm4113700/ListCriteria.h"

#include <QRegularExpression>

QStringList ParseOperationTypes(const QString &list)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    static const QRegularExpression code(QStringLiteral("^[A-Za-z0-9]{1,3}$"));
    QStringList codes;
    for (QString key : list.split(separators, Qt::SkipEmptyParts)) {
        if (key.size() >= 2 && (key.front() == QLatin1Char('\'') || key.front() == QLatin1Char('"')) &&
            key.back() == key.front())
            key = key.mid(1, key.size() - 2);
        key = key.trimmed();
        if (code.match(key).hasMatch() && !codes.contains(key))
            codes.append(key);
    }
    return codes;
}

std::optional<QStringList> ParseStatusSelection(const QString &selection)
{
    if (selection == QLatin1String("1"))
        return QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    if (selection == QLatin1String("_4"))
        return QStringList{QStringLiteral("4")};
    if (selection == QLatin1String("1_4"))
        return QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")};
    return std::nullopt;
}

namespace {
// "dd/MM/yyyy", or "-" without a date. Written digit by digit: the list describes
// every invoice with three of them, and the locale-aware formatter costs more than
// the rest of the row.
void AppendDay(QString &out, const QDate &date)
{
    if (!date.isValid()) {
        out += u'-';
        return;
    }
    int year, month, day;
    date.getDate(&year, &month, &day);
    if (year < 1000 || year > 9999) {
        out += date.toString(QStringLiteral("dd/MM/yyyy"));
        return;
    }
    const char16_t digits[10] = {char16_t(u'0' + day / 10), char16_t(u'0' + day % 10), u'/',
                                 char16_t(u'0' + month / 10), char16_t(u'0' + month % 10), u'/',
                                 char16_t(u'0' + year / 1000), char16_t(u'0' + year / 100 % 10),
                                 char16_t(u'0' + year / 10 % 10), char16_t(u'0' + year % 10)};
    out.append(QStringView(digits, 10));
}
void AppendText(QString &out, const QString &value)
{
    const QStringView text = QStringView(value).trimmed();
    if (text.isEmpty())
        out += u'-';
    else
        out += text;
}
} // namespace

QString DescribeInvoice(const QString &invoice, const QString &series, const QDateTime &exit,
                        const QDateTime &issue, const QString &rpsSeries, const QString &rps,
                        const QDateTime &rpsIssue)
{
    const auto day = [](const QDateTime &moment) { return moment.isValid() ? moment.date() : QDate(); };
    return DescribeInvoice(invoice, series, day(exit), day(issue), rpsSeries, rps, day(rpsIssue));
}

QString DescribeInvoice(const QString &invoice, const QString &series, const QDate &exit, const QDate &issue,
                        const QString &rpsSeries, const QString &rps, const QDate &rpsIssue)
{
    // "NF %1 Série %2 Saída %3 Emissão %4 | RPS %5 Série %6 Emissão %7", at most 143.
    QString line;
    line.reserve(160);
    line += u"NF ";
    AppendText(line, invoice);
    line += u" Série ";
    AppendText(line, series);
    line += u" Saída ";
    AppendDay(line, exit);
    line += u" Emissão ";
    AppendDay(line, issue);
    line += u" | RPS ";
    AppendText(line, rps);
    line += u" Série ";
    AppendText(line, rpsSeries);
    line += u" Emissão ";
    AppendDay(line, rpsIssue);
    line.truncate(143);
    return line;
}
