#pragma once
// One HTTP(S) request of a gateway with libcurl, classified by what may have reached
// the service: EGatewayNotSent when no byte of the request reached the socket (name
// not resolved, connection refused, TLS refused, a time-out before the connection was
// made), EGatewayUnavailable for any failure after. The server's certificate is always
// checked; a client certificate and key (PEM, kept in memory) make it mutual TLS.
#include "platform/appserver/gateway/MunicipalGateway.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <curl/curl.h>

// Whether a failed call can have reached the service: by curl's result, whether any
// byte of the request was written to the socket, and whether the connection (with its
// TLS handshake) was made.
enum class Delivery { NotSent, MaybeSent };
Delivery ClassifyCurlFailure(CURLcode code, bool requestBytesWritten, bool connected);

struct HttpsRequest {
    QByteArray method = "POST"; // POST, GET or HEAD
    QString url;
    QList<QByteArray> headers;  // "Name: value"
    QByteArray body;            // POST only
    QString caFile;             // empty: the system's authorities
    QByteArray clientCertificatePem; // with its chain; empty: no client certificate
    QByteArray clientKeyPem;
    int connectSeconds = 15;    // TCP and TLS
    int answerSeconds = 60;     // the whole call
    qsizetype maxReplyBytes = 16 * 1024 * 1024;
};

struct HttpsReply {
    long status = 0;
    QByteArray body;
    QByteArray contentType;
};

// Throws EGatewayNotSent or EGatewayUnavailable, their texts naming `service`
// ("Serviço de NFS-e do município de Londrina"). Any HTTP status is a reply.
HttpsReply HttpsCall(const HttpsRequest &request, const QString &service);

// The texts of the gateways' failures, so that every provider words them alike.
[[noreturn]] void ThrowUnavailable(const QString &service, const QString &why);
[[noreturn]] void ThrowNotSent(const QString &service, const QString &why);
