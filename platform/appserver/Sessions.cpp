// Sign-in, sessions and the door's rights check; see Sessions.h.
#include "platform/appserver/Sessions.h"

#include "platform/appserver/RemoteDataModule.h"
#include "platform/appserver/ServerLog.h"
#include "platform/appserver/ServerSettings.h"
#include "platform/appserver/common/SqlUtil.h"
#include "platform/database/Access.h"

#include <QDateTime>
#include <QSemaphore>

#include <cmath>
#include <mutex>

namespace users = nfse::access;

namespace {

void Log(const CallContext &ctx, const QString &line)
{
    if (ctx.log)
        ctx.log->Write(line);
}

double IdleMinutes(const CallContext &ctx) { return ctx.settings ? ctx.settings->sessionIdleMinutes : 30; }
int MaxAttempts(const CallContext &ctx) { return ctx.settings ? ctx.settings->sessionMaxAttempts : 5; }
double LockMinutes(const CallContext &ctx) { return ctx.settings ? ctx.settings->sessionLockMinutes : 15; }

QDateTime Plus(const QDateTime &when, double minutes) { return when.addMSecs(qint64(std::llround(minutes * 60000))); }

// Argon2id with moderate limits takes a quarter of a gigabyte for most of a second:
// a few at a time, so that a burst of sign-ins cannot exhaust the memory.
QSemaphore &HashSlots()
{
    static QSemaphore hashing(2);
    return hashing;
}

bool Verify(const QString &hash, const QString &password)
{
    HashSlots().acquire();
    const bool ok = users::VerifyPassword(hash, password);
    HashSlots().release();
    return ok;
}

// A hash of no one's password: an unknown user costs the same time as a known one,
// so the answer's delay does not tell whether the user exists.
const QString &DecoyHash()
{
    static std::once_flag once;
    static QString hash;
    std::call_once(once, [] { hash = users::HashPassword(users::NewSessionKey()); });
    return hash;
}

Variant Refuse(const CallContext &ctx, const QString &user, const QString &why)
{
    Log(ctx, QStringLiteral("entrada recusada usuario=\"%1\" peer=%2 motivo=\"%3\"")
                 .arg(ServerLog::Clean(user, 30), ctx.peer, why));
    throw ERemoteError(Sessions::InvalidLoginText());
}

Variant DoEntrar(const VariantArray &args, CallContext &ctx)
{
    const QString typed = args[0].toString();
    const QString password = args[1].toString();
    const QString station = args[2].toString().left(100);
    const QString code = users::NormalCode(typed);
    if (code.isEmpty() || password.isEmpty()) {
        Verify(DecoyHash(), password);
        return Refuse(ctx, typed, QStringLiteral("usuário ou senha vazios ou malformados"));
    }
    QSqlDatabase db = ctx.Database();
    QSqlQuery user = Sql::Exec(db, QStringLiteral("SELECT NMUSUARIO, DSSENHAHASH, IDATIVO, DTBLOQUEIO "
                                                  "FROM USUARIO WHERE CDUSUARIO = ?"),
                               {code});
    if (!Sql::Next(user)) {
        Verify(DecoyHash(), password);
        return Refuse(ctx, code, QStringLiteral("usuário inexistente"));
    }
    const QString name = user.value(0).toString();
    const QString hash = user.value(1).toString();
    const bool active = user.value(2).toString() == QLatin1String("S");
    const QDateTime lockedUntil = user.value(3).toDateTime();
    user.finish();
    const QDateTime now = QDateTime::currentDateTime();
    if (!active) {
        Verify(DecoyHash(), password);
        return Refuse(ctx, code, QStringLiteral("usuário bloqueado pelo administrador"));
    }
    if (lockedUntil.isValid() && lockedUntil > now) {
        Verify(DecoyHash(), password);
        return Refuse(ctx, code, QStringLiteral("usuário bloqueado por senhas erradas até %1")
                                     .arg(lockedUntil.toString(Qt::ISODate)));
    }
    if (!Verify(hash, password)) {
        // One statement counts and locks, so that concurrent wrong passwords all count.
        const int max = MaxAttempts(ctx);
        QSqlQuery counted = Sql::Exec(
            db,
            QStringLiteral("UPDATE USUARIO SET NRTENTATIVAS = IIF(NRTENTATIVAS + 1 >= ?, 0, NRTENTATIVAS + 1), "
                           "DTBLOQUEIO = IIF(NRTENTATIVAS + 1 >= ?, ?, DTBLOQUEIO) WHERE CDUSUARIO = ? "
                           "RETURNING NRTENTATIVAS"),
            {max, max, Plus(now, LockMinutes(ctx)), code});
        const bool locked = Sql::Next(counted) && counted.value(0).toInt() == 0;
        counted.finish();
        return Refuse(ctx, code, locked ? QStringLiteral("senha errada pela %1ª vez seguida: usuário bloqueado por %2 min")
                                              .arg(max)
                                              .arg(LockMinutes(ctx))
                                        : QStringLiteral("senha errada"));
    }
    Sql::Exec(db, QStringLiteral("UPDATE USUARIO SET NRTENTATIVAS = 0, DTBLOQUEIO = NULL WHERE CDUSUARIO = ?"), {code});
    const QString key = users::NewSessionKey();
    Sql::Exec(db, QStringLiteral("INSERT INTO SESSAOUSUARIO (DSHASHSESSAO, CDUSUARIO, DSESTACAO, DSENDERECO, "
                                 "DTCRIACAO, DTULTIMOUSO) VALUES (?, ?, ?, ?, ?, ?)"),
              {users::SessionKeyHash(key), code, station, ctx.peer.left(64), now, now});
    const QStringList rights = users::UserRights(db, code);
    Log(ctx, QStringLiteral("entrada usuario=\"%1\" peer=%2 estacao=\"%3\" direitos=\"%4\"")
                 .arg(code, ctx.peer, ServerLog::Clean(station, 60), rights.join(u',')));
    return Variant::array({Variant(key), Variant(code), Variant(name), Variant(rights.join(u','))});
}

Variant DoSair(const VariantArray &, CallContext &ctx)
{
    if (!users::IsSessionKey(ctx.sessionKey))
        return Variant(QString());
    try {
        QSqlDatabase db = ctx.Database();
        QSqlQuery revoked = Sql::Exec(db, QStringLiteral("UPDATE SESSAOUSUARIO SET DTREVOGACAO = ? "
                                                         "WHERE DSHASHSESSAO = ? AND DTREVOGACAO IS NULL "
                                                         "RETURNING CDUSUARIO"),
                                      {QDateTime::currentDateTime(), users::SessionKeyHash(ctx.sessionKey)});
        if (Sql::Next(revoked))
            Log(ctx, QStringLiteral("saida usuario=\"%1\" peer=%2").arg(revoked.value(0).toString(), ctx.peer));
    } catch (const std::exception &failure) {
        // Signing out always succeeds for the client; the session still ends by idling.
        Log(ctx, QStringLiteral("erro: saída não registrada: %1").arg(ServerLog::Clean(QString::fromUtf8(failure.what()), 200)));
    }
    return Variant(QString());
}

const MethodRegistration entrar(QString::fromLatin1(Sessions::ServerName), QString::fromLatin1(Sessions::Entrar),
                                {ArgRule::Text(60, QStringLiteral("usuário")), ArgRule::Text(256, QStringLiteral("senha")),
                                 ArgRule::Text(100, QStringLiteral("estação"))},
                                &DoEntrar, "");
const MethodRegistration sair(QString::fromLatin1(Sessions::ServerName), QString::fromLatin1(Sessions::Sair), {},
                              &DoSair, "");

} // namespace

namespace Sessions {

QString InvalidLoginText() { return QStringLiteral("Usuário ou senha inválidos."); }

QString SessionEndedText() { return QStringLiteral("Sessão encerrada ou expirada: entre novamente no sistema."); }

QString NotAllowedText(const QString &user, const QString &right)
{
    return QStringLiteral("Operação não permitida para o usuário %1: %2.").arg(user, users::RightText(right));
}

QString Admit(CallContext &ctx, const RemoteDataModule &module, const QString &method)
{
    // The method names are the published protocol: an unknown one is the module's
    // refusal, whoever asks (the token has been checked).
    const RemoteMethodEntry *entry = module.FindMethod(method);
    if (!entry)
        return {};
    if (!users::IsSessionKey(ctx.sessionKey))
        return SessionEndedText();
    const QString hash = users::SessionKeyHash(ctx.sessionKey);
    QSqlDatabase db = ctx.Database();
    QSqlQuery session = Sql::Exec(db, QStringLiteral("SELECT S.CDUSUARIO, S.DTULTIMOUSO, S.DTREVOGACAO, "
                                                     "U.NMUSUARIO, U.IDATIVO FROM SESSAOUSUARIO S "
                                                     "JOIN USUARIO U ON U.CDUSUARIO = S.CDUSUARIO "
                                                     "WHERE S.DSHASHSESSAO = ?"),
                                  {hash});
    if (!Sql::Next(session))
        return SessionEndedText();
    const QString user = session.value(0).toString();
    const QDateTime lastUse = session.value(1).toDateTime();
    const bool revoked = !session.value(2).isNull();
    const QString name = session.value(3).toString();
    const bool active = session.value(4).toString() == QLatin1String("S");
    session.finish();
    const QDateTime now = QDateTime::currentDateTime();
    const double idle = IdleMinutes(ctx);
    if (revoked || !active || Plus(lastUse, idle) < now)
        return SessionEndedText();
    // Renewed at most every quarter of the idle time (and 30 s): a busy session does
    // not write its row at every call.
    const qint64 grainMs = qMin<qint64>(30000, qint64(idle * 60000 / 4));
    if (lastUse.msecsTo(now) >= grainMs) {
        try {
            Sql::Exec(db, QStringLiteral("UPDATE SESSAOUSUARIO SET DTULTIMOUSO = ? WHERE DSHASHSESSAO = ?"), {now, hash});
        } catch (const ESqlFailure &failure) {
            // Another call of the same session renews it at this very moment.
            if (!failure.IsCollision())
                throw;
        }
    }
    ctx.operatorCode = user;
    ctx.operatorName = name;
    ctx.rights = users::UserRights(db, user);
    if (!entry->right.isEmpty() && !ctx.rights.contains(entry->right))
        return NotAllowedText(user, entry->right);
    return {};
}

} // namespace Sessions
