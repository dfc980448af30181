// The stored envelopes of the web-service gateways; see WsEnvelope.h.
#include "platform/appserver/gateway/WsEnvelope.h"

#include "platform/appserver/common/SqlUtil.h"

#include <QDateTime>

namespace {

QVariant OrNull(const QString &text, int size) { return text.isEmpty() ? QVariant() : QVariant(text.left(size)); }

} // namespace

WsEnvelope::WsEnvelope(QSqlDatabase db, const WsEnvelopeKey &key, const QString &operation, const QString &url,
                       const QString &stored)
    : m_db(std::move(db))
{
    QSqlQuery next = Sql::Exec(m_db, QStringLiteral("SELECT GEN_ID(GEN_WSENVELOPE, 1) FROM RDB$DATABASE"));
    Sql::Next(next);
    m_id = next.value(0).toLongLong();
    next.finish();
    Sql::Exec(m_db, QStringLiteral("INSERT INTO WSENVELOPE (NRENVELOPE, CDINSCMUNI, CDSERIERPS, NRRPS, NRNFSE, "
                                   "DSOPERACAO, DSURL, DTENVIO, DSREQUISICAO) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {m_id, key.reg.left(16), OrNull(key.series, 5), OrNull(key.number, 15), OrNull(key.nfse, 15),
               operation.left(40), url.left(300), QDateTime::currentDateTime(), stored});
}

void WsEnvelope::Answered(const QVariant &status, const QVariant &reply, const QString &failure)
{
    try {
        Sql::Exec(m_db, QStringLiteral("UPDATE WSENVELOPE SET DTRESPOSTA = ?, NRSTATUSHTTP = ?, DSRESPOSTA = ?, "
                                       "DSFALHA = ? WHERE NRENVELOPE = ?"),
                  {QDateTime::currentDateTime(), status, reply, OrNull(failure, 1000), m_id});
    } catch (const std::exception &) {
    }
}
