#pragma once
// The audit trail (AUDITORIA, AUDITORIANOTA): who did which operation on which
// invoices, from where, and how it ended. Append-only: the server's database user
// may only insert and read it. Each operation writes a row before it calls outside
// (the municipality, the mail server), committed at once so that a crash keeps it,
// and a row with the outcome after; the second row never replaces the first.
#include "platform/appserver/CallContext.h"
#include "platform/appserver/operations/OperationReply.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

class AuditTrail {
public:
    // `operation`: the right's word ("transmitir", "cancelar", "email").
    AuditTrail(QSqlDatabase db, const CallContext &ctx, const QString &operation, const QList<InvoiceKey> &keys);

    // The row before the call. Throws ERemoteError when it cannot be written: an
    // operation that cannot be audited does not run.
    void Begin();
    // The row of the outcome. `reference`: the municipality's (protocol, NFS-e
    // numbers) or the e-mail's. A failure to write it is logged, not thrown: the
    // operation has happened and its answer must reach the clerk.
    void End(bool ok, const QString &result, const QString &reference);

private:
    qint64 Insert(const QString &stage, const QVariant &ok, const QString &result, const QString &reference,
                  const QVariant &begin);
    QSqlDatabase m_db;
    const CallContext &m_ctx;
    QString m_operation;
    QList<InvoiceKey> m_keys;
    qint64 m_begin = 0;
};
