// The audit trail; see Audit.h.
#include "platform/appserver/common/Audit.h"

#include "platform/appserver/ServerLog.h"
#include "platform/appserver/common/SqlUtil.h"

#include <QDateTime>

AuditTrail::AuditTrail(QSqlDatabase db, const CallContext &ctx, const QString &operation,
                       const QList<InvoiceKey> &keys)
    : m_db(db), m_ctx(ctx), m_operation(operation)
{
    for (const InvoiceKey &key : keys)
        if (!m_keys.contains(key))
            m_keys << key;
}

qint64 AuditTrail::Insert(const QString &stage, const QVariant &ok, const QString &result,
                          const QString &reference, const QVariant &begin)
{
    return Sql::InTransaction(m_db, 20, [&] {
        QSqlQuery row = Sql::Exec(
            m_db,
            QStringLiteral("INSERT INTO AUDITORIA (DTAUDITORIA, CDUSUARIO, DSENDERECO, DSOPERACAO, IDETAPA, "
                           "IDRESULTADO, DSRESULTADO, DSREFERENCIA, NRSEQINICIO) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
                           "RETURNING NRSEQAUDITORIA"),
            {QDateTime::currentDateTime(), m_ctx.operatorCode, m_ctx.peer.left(64), m_operation, stage, ok,
             result.isEmpty() ? QVariant() : QVariant(result.left(1000)),
             reference.isEmpty() ? QVariant() : QVariant(reference.left(1000)), begin});
        Sql::Next(row);
        const qint64 id = row.value(0).toLongLong();
        row.finish();
        for (const InvoiceKey &key : m_keys)
            Sql::Exec(m_db, QStringLiteral("INSERT INTO AUDITORIANOTA (NRSEQAUDITORIA, CDFILIAL, NRLANCTONF) "
                                           "VALUES (?, ?, ?)"),
                      {id, key.branch.left(4), key.entry.left(10)});
        return id;
    });
}

void AuditTrail::Begin()
{
    try {
        m_begin = Insert(QStringLiteral("I"), QVariant(), QString(), QString(), QVariant());
    } catch (const std::exception &failure) {
        if (m_ctx.log)
            m_ctx.log->Write(QStringLiteral("erro: trilha de auditoria: %1")
                                 .arg(ServerLog::Clean(QString::fromUtf8(failure.what()), 300)));
        throw ERemoteError(QStringLiteral("Não foi possível registrar a operação na trilha de auditoria; "
                                          "nada foi feito."));
    }
}

void AuditTrail::End(bool ok, const QString &result, const QString &reference)
{
    try {
        Insert(QStringLiteral("R"), ok ? QStringLiteral("S") : QStringLiteral("N"), result, reference,
               m_begin ? QVariant(m_begin) : QVariant());
    } catch (const std::exception &failure) {
        if (m_ctx.log)
            m_ctx.log->Write(QStringLiteral("erro: resultado de %1 (auditoria %2) não registrado na trilha de "
                                            "auditoria: %3")
                                 .arg(m_operation)
                                 .arg(m_begin)
                                 .arg(ServerLog::Clean(QString::fromUtf8(failure.what()), 300)));
    }
}
