// Typed reads of the operations' settings; see SettingValue.h.
#include "platform/appserver/SettingValue.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace {

QString Group(const QString &key)
{
    const qsizetype slash = key.indexOf(u'/');
    return slash < 0 ? key : QStringLiteral("[%1] %2").arg(key.left(slash), key.mid(slash + 1));
}

[[noreturn]] void Refuse(const QString &key, const QString &text, const QString &expected)
{
    throw ERemoteError(QStringLiteral("Configuração inválida do servidor de aplicação: %1 = \"%2\" (%3).")
                           .arg(Group(key), text.left(40), expected));
}

} // namespace

int SettingInt(const SettingValue &value, const QString &key, int fallback, int minimum, int maximum)
{
    const QString text = value(key, QVariant()).toString().trimmed();
    if (text.isEmpty())
        return qBound(minimum, fallback, maximum);
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    if (!ok)
        Refuse(key, text, QStringLiteral("esperado um número inteiro de %1 a %2").arg(minimum).arg(maximum));
    return int(qBound(qlonglong(minimum), number, qlonglong(maximum)));
}

bool SettingBool(const SettingValue &value, const QString &key, bool fallback)
{
    const QString text = value(key, QVariant()).toString().trimmed().toLower();
    if (text.isEmpty())
        return fallback;
    static const QStringList yes = {QStringLiteral("sim"), QStringLiteral("s"), QStringLiteral("true"),
                                    QStringLiteral("yes"), QStringLiteral("on"), QStringLiteral("1")};
    static const QStringList no = {QStringLiteral("não"), QStringLiteral("nao"), QStringLiteral("n"),
                                   QStringLiteral("false"), QStringLiteral("no"), QStringLiteral("off"),
                                   QStringLiteral("0")};
    if (yes.contains(text))
        return true;
    if (no.contains(text))
        return false;
    Refuse(key, text, QStringLiteral("use sim ou não"));
}

QString SettingChoice(const SettingValue &value, const QString &key, const QString &fallback,
                      const QStringList &choices)
{
    const QString text = value(key, QVariant()).toString().trimmed();
    if (text.isEmpty())
        return fallback;
    for (const QString &choice : choices)
        if (choice.compare(text, Qt::CaseInsensitive) == 0)
            return choice;
    Refuse(key, text, QStringLiteral("use %1").arg(choices.join(QStringLiteral(" ou "))));
}

QString SettingUrl(const SettingValue &value, const QString &key, const QString &fallback)
{
    const QString text = value(key, QVariant()).toString().trimmed();
    if (text.isEmpty())
        return fallback;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") || url.host().isEmpty())
        Refuse(key, text, QStringLiteral("esperado um endereço https://..."));
    return text;
}

QString SettingPath(const SettingValue &value, const QString &key, const QString &baseDir, bool mustRead)
{
    const QString text = value(key, QVariant()).toString().trimmed();
    if (text.isEmpty())
        return text;
    const QString path = baseDir.isEmpty() || QDir::isAbsolutePath(text) ? text : QDir(baseDir).filePath(text);
    if (mustRead && !QFileInfo(path).isReadable())
        Refuse(key, text, QStringLiteral("arquivo não encontrado ou ilegível"));
    return path;
}
