// The host's line log; see HostLog.h.
#include "platform/framework/core/base/HostLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <memory>
#include <mutex>

namespace hostlog {

namespace {

struct State {
    std::mutex mutex;
    std::unique_ptr<QFile> file;
};

State &Log()
{
    static State state;
    return state;
}

} // namespace

QString DefaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("nfse-host.log"));
}

bool Open(const QString &path)
{
    const QString name = path.isEmpty() ? DefaultPath() : path;
    QDir().mkpath(QFileInfo(name).absolutePath());
    auto file = std::make_unique<QFile>(name);
    if (!file->open(QIODevice::Append | QIODevice::Text))
        return false;
    // The user's own: the lines name operators, clients' errors and servers.
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    std::lock_guard lock(Log().mutex);
    Log().file = std::move(file);
    return true;
}

void Close()
{
    std::lock_guard lock(Log().mutex);
    Log().file.reset();
}

bool IsOpen()
{
    std::lock_guard lock(Log().mutex);
    return Log().file != nullptr;
}

QString Path()
{
    std::lock_guard lock(Log().mutex);
    return Log().file ? Log().file->fileName() : QString();
}

void Write(const QString &line)
{
    std::lock_guard lock(Log().mutex);
    if (!Log().file)
        return;
    const QByteArray text =
        (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + line + QLatin1Char('\n'))
            .toUtf8();
    Log().file->write(text);
    Log().file->flush();
}

QString Clean(const QString &text, int maxChars)
{
    QString out;
    out.reserve(qMin<qsizetype>(text.size(), maxChars + 3));
    for (const QChar c : text) {
        if (out.size() >= maxChars) {
            out += QStringLiteral("...");
            break;
        }
        out += (c.category() == QChar::Other_Control || c == QLatin1Char('"')) ? QLatin1Char(' ') : c;
    }
    return out.simplified();
}

} // namespace hostlog
