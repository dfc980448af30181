// nfse-db's management of who may use the application server (Access.h): users,
// groups, rights per operation, and the audit trail's listing. Every change runs as
// the database's owner in one transaction; a password is read by the caller (never
// from the command line) and only its hash is stored.
#pragma once

#include <QDate>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

namespace nfse::dbtools {

// Each throws EAccessError (Access.h) with a Portuguese text for a bad code, an
// unknown or existing user, a password too short or a right that does not exist.
void AddUser(QSqlDatabase &db, const QString &code, const QString &name, const QString &password);
// A new password; ends the user's sessions and clears an automatic lock.
void SetPassword(QSqlDatabase &db, const QString &code, const QString &password);
// lock: the user can no longer sign in and his sessions end, until unlock, which
// also clears an automatic lock after wrong passwords.
void SetLocked(QSqlDatabase &db, const QString &code, bool locked);
// One line per user: code, name, state (ativo, bloqueado, bloqueado até ...), groups,
// rights (his own and his groups').
QStringList ListUsers(QSqlDatabase &db);
// `who`: a user code, or "@" and a group code (the group is made when missing).
// `rights`: words separated by commas.
void Grant(QSqlDatabase &db, const QString &who, const QString &rights, bool grant);
// Puts the user in the group (made when missing), or takes him out.
void SetGroup(QSqlDatabase &db, const QString &code, const QString &group, bool member);

// The minimum length of a password.
inline constexpr int kMinPasswordLength = 8;

struct TAuditFilter
{
    QDate From, To;   // inclusive; invalid: open
    QString User;
    QString Branch;   // with Entry: one invoice
    QString Entry;
};
// The audit rows matching the filter, oldest first, one tab-separated line each:
// time, user, address, operation, stage, outcome, invoices, result, reference.
QStringList ListAudit(QSqlDatabase &db, const TAuditFilter &filter);

} // namespace nfse::dbtools
