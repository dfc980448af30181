#pragma once
// MessagePack-RPC messages between TNetConnection and the application server, and
// the bounded reader that cuts them out of a TCP byte stream. A request carries the
// server object's name, the access token and the caller beside the method and its
// arguments; a response carries either a transport error text or the method's
// (wrapped) result. See docs/protocol.md.
#include "core/net/WireCodec.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace Rpc {

enum MessageType : int { TypeRequest = 0, TypeResponse = 1 };

struct Request {
    quint32 msgid = 0;
    QString method;
    QString server;  // the remote data module, "DFS61000.rdm4113700"
    QString token;   // never logged
    QString caller;  // operator and workstation, for the server's log
    VariantArray args;
};

struct Response {
    quint32 msgid = 0;
    QString error;   // empty: no transport error, `result` holds the answer
    Variant result;
};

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
};

// Cuts whole messages out of a byte stream. Feed() throws EWireError when the
// stream can no longer be trusted (bytes that are not MessagePack, a message above
// Limits::maxMessageBytes, nesting too deep): the peer must then be dropped, since
// no later message boundary can be found.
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

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace Rpc
