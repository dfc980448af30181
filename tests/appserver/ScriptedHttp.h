/*
 * Constructing the server opens a loopback port and starts one thread, which takes connections one
 * after another: it accepts, reads the request, records it, then replies or not, and closes. A
 * delayed reply therefore also holds up the next client. The test's own thread reads the counter
 * and the recorded requests meanwhile, which is why these are atomic or under a lock. The
 * destructor stops the thread through a flag checked between short waits.
 */
#pragma once
// A loopback HTTP server for the gateways' suites that does one scripted thing with
// every connection: answer a fixed reply (after a delay), answer what a responder
// makes of the request, hold the connection without a word, or read and close. It
// keeps every request it read.
#include "tests/appserver/ClosedPort.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

class ScriptedHttp {
public:
    enum class Mode {
        Reply,          // reads the request, waits `delayMs`, writes the reply, closes
        Silent,         // accepts and never reads nor writes (a TLS handshake never ends)
        ReadThenClose,  // reads the request and closes without a word
    };
    // The whole HTTP reply to a request (its request line, headers and body).
    using Responder = std::function<QByteArray(const QByteArray &request)>;

    ScriptedHttp(Mode mode, QByteArray reply = {}, int delayMs = 0)
        : m_mode(mode), m_reply(std::move(reply)), m_delayMs(delayMs)
    {
        Start();
    }

    // The responder runs on the server's thread, after the delay, and takes the place of the fixed
    // reply. State it shares with the test needs its own protection.
    explicit ScriptedHttp(Responder responder, int delayMs = 0)
        : m_mode(Mode::Reply), m_responder(std::move(responder)), m_delayMs(delayMs)
    {
        Start();
    }

    ~ScriptedHttp()
    {
        // The thread uses the listening socket and m_held, so it has to be joined before they are
        // closed.
        m_stop = true;
        m_thread.join();
        for (int fd : m_held)
            ::close(fd);
        ::close(m_listen);
    }

    quint16 Port() const { return m_port; }
    int Connections() const { return m_connections; }
    // The scheme changes only the text of the URL; the sockets speak plain TCP either way.
    QString Url(const char *scheme = "http") const
    {
        return QStringLiteral("%1://127.0.0.1:%2/ws/v1_03/sigiss_ws.php").arg(QLatin1String(scheme)).arg(m_port);
    }
    QString Base(const char *scheme = "http") const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(m_port);
    }
    // Returns a copy made under the lock, so the caller can go through it while the thread adds
    // more.
    QList<QByteArray> Requests() const
    {
        QMutexLocker lock(&m_lock);
        return m_requests;
    }

private:
    void Start()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so bind picks a free one and getsockname writes it back into this
        // structure. Listening starts before the thread, so an early client waits in the queue.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&address), size);
        ::listen(m_listen, 8);
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }

    // True when there is something to read or accept, and also when the peer has closed; false
    // after ms milliseconds without either.
    bool Wait(int fd, int ms)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

    void Run()
    {
        while (!m_stop) {
            if (!Wait(m_listen, 50))
                continue;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            ++m_connections;
            if (m_mode == Mode::Silent) {
                // Kept open until the destructor, so the client sees neither data nor a close.
                m_held << fd;
                continue;
            }
            const QByteArray request = ReadRequest(fd);
            {
                // Recorded before the reply goes out, so a client that has its answer also finds
                // its request in Requests().
                QMutexLocker lock(&m_lock);
                m_requests << request;
            }
            if (m_mode == Mode::Reply) {
                // Sleeps in steps of 20 ms so that stopping can cut the delay short. The delay
                // rounds up to a full step: 50 becomes 60.
                for (int waited = 0; waited < m_delayMs && !m_stop; waited += 20)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // The send below uses MSG_NOSIGNAL, because a client that timed out may have
                // closed and SIGPIPE would end the test process.
                const QByteArray reply = m_responder ? m_responder(request) : m_reply;
                ::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
            }
            ::close(fd);
        }
    }

    QByteArray ReadRequest(int fd)
    {
        QByteArray data;
        // Stays -1 until the blank line after the headers has arrived; from then on it is the full
        // size of the request.
        qsizetype need = -1;
        while (!m_stop && (need < 0 || data.size() < need)) {
            if (!Wait(fd, 50))
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            // The client closed or the read failed: what came so far is returned.
            if (got <= 0)
                return data;
            data.append(buffer, got);
            const qsizetype end = data.indexOf("\r\n\r\n");
            if (need < 0 && end >= 0) {
                const qsizetype at = data.toLower().indexOf("content-length:");
                // The 15 skips "content-length:". With the blank line at offset 60 and a length of
                // 5, need is 60 + 4 + 5 = 69. Without that header the body counts as empty.
                need = end + 4 + (at >= 0 ? data.mid(at + 15, data.indexOf('\r', at) - at - 15).trimmed().toLongLong() : 0);
            }
        }
        return data;
    }

    Mode m_mode;
    QByteArray m_reply;
    Responder m_responder;
    int m_delayMs;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    QList<int> m_held;
    mutable QMutex m_lock;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};

// Takes Content-Length from the body's size in bytes and announces the close that ScriptedHttp
// makes after each reply.
inline QByteArray Http(int status, const QByteArray &type, const QByteArray &body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + type + "\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

