// HTTP(S) requests of the gateways with libcurl; see HttpsCall.h.
#include "platform/appserver/gateway/HttpsCall.h"

#include <QFile>
#include <QUrl>

#include <mutex>

namespace {

void GlobalInit()
{
    // curl_global_init is not thread-safe; the first call does it once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    QByteArray reply;
    qsizetype maxBytes = 0;
    bool written = false; // a byte of the request reached the socket
};

size_t WriteReply(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    if (transfer->reply.size() + qsizetype(bytes) > transfer->maxBytes)
        return 0; // curl fails the transfer with CURLE_WRITE_ERROR
    transfer->reply.append(data, qsizetype(bytes));
    return bytes;
}

// libcurl reports header and body bytes it wrote to the connection: the one sure
// sign that the request has begun to leave.
int Trace(CURL *, curl_infotype type, char *, size_t size, void *user)
{
    if ((type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) && size > 0)
        static_cast<Transfer *>(user)->written = true;
    return 0;
}

} // namespace

void ThrowUnavailable(const QString &service, const QString &why)
{
    throw EGatewayUnavailable(QStringLiteral("%1 sem resposta utilizável (%2). A situação do documento será "
                                             "conferida no município antes de um novo envio.")
                                  .arg(service, why).toStdString());
}

void ThrowNotSent(const QString &service, const QString &why)
{
    throw EGatewayNotSent(QStringLiteral("%1 não foi acionado: %2").arg(service, why).toStdString());
}

Delivery ClassifyCurlFailure(CURLcode code, bool requestBytesWritten, bool connected)
{
    if (requestBytesWritten)
        return Delivery::MaybeSent;
    switch (code) {
    // Before or during the connection: no request can have been written.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_FAILED_INIT:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return Delivery::NotSent;
    // A time-out before the connection (and handshake) was made. Once connected, the
    // request goes at once: a time-out then is a doubt.
    case CURLE_OPERATION_TIMEDOUT:
        return connected ? Delivery::MaybeSent : Delivery::NotSent;
    default:
        // Send and receive errors, an empty or partial reply, anything unknown: the
        // request may be at the municipality.
        return Delivery::MaybeSent;
    }
}

HttpsReply HttpsCall(const HttpsRequest &request, const QString &service)
{
    GlobalInit();
    CURL *curl = curl_easy_init();
    if (!curl)
        ThrowNotSent(service, QStringLiteral("não foi possível preparar a conexão"));
    Transfer transfer;
    transfer.maxBytes = request.maxReplyBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = request.url.toUtf8();
    curl_slist *headers = nullptr;
    for (const QByteArray &header : request.headers)
        headers = curl_slist_append(headers, header.constData());
    headers = curl_slist_append(headers, "Expect:"); // the body goes with the headers
    const QByteArray ca = QFile::encodeName(request.caFile);

    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // HTTP/1.1: its header and body writes are what Trace sees.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(request.connectSeconds) * 1000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(request.answerSeconds) * 1000L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    // The key stays in memory: never written to a file for curl to read.
    curl_blob certificate{const_cast<char *>(request.clientCertificatePem.constData()),
                          size_t(request.clientCertificatePem.size()), CURL_BLOB_NOCOPY};
    curl_blob key{const_cast<char *>(request.clientKeyPem.constData()), size_t(request.clientKeyPem.size()),
                  CURL_BLOB_NOCOPY};
    if (!request.clientCertificatePem.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, "PEM");
        curl_easy_setopt(curl, CURLOPT_SSLCERT_BLOB, &certificate);
        curl_easy_setopt(curl, CURLOPT_SSLKEYTYPE, "PEM");
        curl_easy_setopt(curl, CURLOPT_SSLKEY_BLOB, &key);
    }
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, Trace);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L); // feeds Trace only; nothing is printed

    const CURLcode code = curl_easy_perform(curl);
    HttpsReply reply;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char *contentType = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        reply.contentType = QByteArray(contentType);
    // Connected: TCP for http, and the TLS handshake too for https.
    curl_off_t connectedAfter = 0;
    curl_easy_getinfo(curl, request.url.startsWith(u"https:", Qt::CaseInsensitive) ? CURLINFO_APPCONNECT_TIME_T
                                                                                    : CURLINFO_CONNECT_TIME_T,
                      &connectedAfter);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) {
        const QString detail = QStringLiteral("%1: %2").arg(int(code))
                                   .arg(QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code)));
        if (ClassifyCurlFailure(code, transfer.written, connectedAfter > 0) == Delivery::NotSent)
            ThrowNotSent(service, QStringLiteral("a conexão com %1 falhou antes do envio (%2); nada foi enviado.")
                                      .arg(QUrl(request.url).host(), detail));
        ThrowUnavailable(service, QStringLiteral("falha de comunicação depois do envio, %1").arg(detail));
    }
    reply.body = std::move(transfer.reply);
    return reply;
}
