#pragma once
// An e-mail address as the server accepts it: a plain local@domain (no display name,
// no comments), at most 254 characters. The server checks every recipient with it,
// and the screen checks what the clerk types with the same rule.
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace EmailAddress {

inline bool IsValid(const QString &address)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*"
        "@[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)+$"));
    return address.size() <= 254 && pattern.match(address).hasMatch();
}

// The addresses of a list separated by ";" or ",", blanks around them dropped.
inline QStringList Split(const QString &list)
{
    QStringList addresses;
    for (const QString &part : list.split(QRegularExpression(QStringLiteral("[;,]"))))
        if (!part.trimmed().isEmpty())
            addresses << part.trimmed();
    return addresses;
}

} // namespace EmailAddress
