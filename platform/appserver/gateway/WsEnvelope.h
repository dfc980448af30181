#pragma once
// The record of one call of a web-service gateway in WSENVELOPE (ddl/52-webservice.sql):
// written before the request leaves, through the gateway's own connection, and
// completed with the answer (or why none came). A row without an answer is the trace
// of a call that may have reached the municipality.
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

struct WsEnvelopeKey {
    QString reg, series, number, nfse; // what the call is about; empty: none
};

class WsEnvelope {
public:
    // Writes the request's row; throws (std::exception) when it cannot, and then the
    // request must not go. `stored` is the request as it may be kept (secrets masked).
    WsEnvelope(QSqlDatabase db, const WsEnvelopeKey &key, const QString &operation, const QString &url,
               const QString &stored);
    // The answer: its HTTP status and body, or the failure that left none. A failing
    // write loses the record only: the answer is worth more.
    void Answered(const QVariant &status, const QVariant &reply, const QString &failure = QString());

private:
    QSqlDatabase m_db;
    qint64 m_id = 0;
};
