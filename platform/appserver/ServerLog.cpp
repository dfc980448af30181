// Thread-safe line log of the server.
#include "platform/appserver/ServerLog.h"

#include <QDateTime>

#include <cstdio>

bool ServerLog::Open(const QString &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (path.isEmpty())
        return true;
    m_file.setFileName(path);
    if (m_file.open(QIODevice::Append | QIODevice::Text))
        return true;
    std::fprintf(stderr, "%s\n",
                 qPrintable(QStringLiteral("Não foi possível abrir o log %1; usando a saída de erro.").arg(path)));
    return false;
}

void ServerLog::Write(const QString &line)
{
    const QByteArray text = (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) +
                             QLatin1Char(' ') + line + QLatin1Char('\n'))
                                .toUtf8();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file.isOpen()) {
        m_file.write(text);
        m_file.flush();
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
