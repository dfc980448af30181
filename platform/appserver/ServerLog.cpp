// Thread-safe line log of the server.
#include "platform/appserver/ServerLog.h"

#include <QDateTime>

#include <cstdio>

namespace {

QByteArray Stamped(const QString &line)
{
    return (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + line +
            QLatin1Char('\n'))
        .toUtf8();
}

std::unique_ptr<QFile> OpenForAppend(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::Append | QIODevice::Text))
        return nullptr;
    return file;
}

} // namespace

bool ServerLog::Open(const QString &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_path = path;
    if (path.isEmpty())
        return true;
    m_file = OpenForAppend(path);
    if (m_file)
        return true;
    std::fprintf(stderr, "%s\n",
                 qPrintable(QStringLiteral("Não foi possível abrir o log %1; usando a saída de erro.").arg(path)));
    return false;
}

bool ServerLog::Reopen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_path.isEmpty())
        return false;
    std::unique_ptr<QFile> next = OpenForAppend(m_path);
    if (!next) {
        WriteLocked(Stamped(QStringLiteral("aviso: o log %1 não pôde ser reaberto; continua no arquivo anterior")
                                .arg(m_path)));
        return false;
    }
    m_file = std::move(next);
    WriteLocked(Stamped(QStringLiteral("log reaberto (SIGHUP)")));
    return true;
}

void ServerLog::Write(const QString &line)
{
    const QByteArray text = Stamped(line);
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteLocked(text);
}

void ServerLog::WriteLocked(const QByteArray &text)
{
    if (m_file) {
        m_file->write(text);
        m_file->flush();
    } else {
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        std::fflush(stderr);
    }
}

QString ServerLog::Clean(const QString &text, int maxChars)
{
    QString out;
    out.reserve(qMin<qsizetype>(text.size(), maxChars));
    for (const QChar c : text) {
        if (out.size() >= maxChars) {
            out += QStringLiteral("...");
            break;
        }
        out += (c.category() == QChar::Other_Control || c == QLatin1Char('"')) ? QLatin1Char('?') : c;
    }
    return out;
}
