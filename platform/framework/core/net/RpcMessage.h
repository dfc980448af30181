#pragma once
// MessagePack-RPC messages between TNetConnection and the application server, and
// the bounded reader that cuts them out of a TCP byte stream. A request carries the
// server object's name, the access token, the session key and the caller beside the method and its
// arguments; a response carries either a transport error text or the method's
// (wrapped) result. See docs/protocol.md.
#include "platform/framework/core/net/WireCodec.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace Rpc {

enum MessageType : int { TypeRequest = 0, TypeResponse = 1 };

struct Request {
    quint32 msgid = 0;
    QString method;
    QString server;  // the remote data module, "DFS61000.rdm4113700"
    QString token;   // never logged
    QString session; // the signed-in user's session key (64 hex); never logged
    QString caller;  // operator and workstation, for the server's log
    VariantArray args;
};

struct Response {
    quint32 msgid = 0;
    QString error;   // empty: no transport error, `result` holds the answer
    Variant result;
};

// The server's last message (msgid 0) to a connection it closes before the
// connection ran any call: it waited too long for its first call with the token, or
// gave way to a new connection when the server was full. A client may make its
// call again on a new connection after either, since nothing was run.
QString ClosedBeforeTokenText(int seconds);
QString GaveWayText();
bool ClosedBeforeAnyCall(const QString &error);

QByteArray EncodeRequest(const Request &request);
QByteArray EncodeResponse(const Response &response);

// One message read off the stream. A well-formed MessagePack value that is not a
// valid request or response comes back with `invalid` set (and the msgid when it
// could be read), so that a server can answer it and carry on.
struct Message {
    MessageType type = TypeRequest;
    Request request;
    Response response;
    QString invalid;
    qint64 size = 0; // bytes of the message on the wire
};

// Cuts whole messages out of a byte stream. Feed() throws EWireError when the
// stream can no longer be trusted (bytes that are not MessagePack, a message above
// the size limit, nesting too deep): the peer must then be dropped, since no later
// message boundary can be found. Every length a MessagePack header declares (text,
// bin, ext, the items of an array or map) is checked as soon as the header is in, so
// a message that would be too large is refused before its body is buffered.
class StreamReader {
public:
    explicit StreamReader(const Wire::Limits &limits = {});
    ~StreamReader();
    StreamReader(const StreamReader &) = delete;
    StreamReader &operator=(const StreamReader &) = delete;

    void Feed(const char *data, qsizetype size);
    void Feed(const QByteArray &bytes) { Feed(bytes.constData(), bytes.size()); }
    // Takes the next complete message; false when none is complete yet. Throws
    // EWireError as Feed() does.
    bool Next(Message &message);
    // Bytes received that belong to no complete message yet.
    qint64 Pending() const;

    // A server's guard for peers that have not shown their token: messages are held
    // to `bytes` (at most Limits::maxMessageBytes) until a request's header carries a
    // token that `accepts` takes; from that header on, for that message and every
    // later one, the full limit applies. The header is read as soon as its bytes are
    // in, before the arguments, so a large first call with the right token passes.
    void LimitUntilToken(qint64 bytes, std::function<bool(const QString &token)> accepts);
    bool TokenAccepted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace Rpc
