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
QString Day(const QDateTime &moment)
{
    return moment.isValid() ? moment.toString(QStringLiteral("dd/MM/yyyy")) : QStringLiteral("-");
}
QString Text(const QString &value) { return value.trimmed().isEmpty() ? QStringLiteral("-") : value.trimmed(); }
} // namespace

QString DescribeInvoice(const QString &invoice, const QString &series, const QDateTime &exit,
                        const QDateTime &issue, const QString &rpsSeries, const QString &rps,
                        const QDateTime &rpsIssue)
{
    const QString line = QStringLiteral("NF %1 Série %2 Saída %3 Emissão %4 | RPS %5 Série %6 Emissão %7")
                             .arg(Text(invoice), Text(series), Day(exit), Day(issue), Text(rps),
                                  Text(rpsSeries), Day(rpsIssue));
    return line.left(143);
}
