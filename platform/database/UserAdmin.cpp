// Users, groups, rights and the audit listing of nfse-db; see UserAdmin.h.
#include "platform/database/UserAdmin.h"

#include "platform/database/Access.h"

#include <QDateTime>
#include <QMap>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace nfse::dbtools {

using nfse::access::EAccessError;

namespace {

[[noreturn]] void Fail(const QString &text) { throw EAccessError(text.toStdString()); }

QSqlQuery Exec(QSqlDatabase &db, const QString &text, const QVariantList &values = {})
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(text))
        Fail(QStringLiteral("Erro no banco de dados: %1").arg(query.lastError().text()));
    for (const QVariant &v : values)
        query.addBindValue(v);
    if (!query.exec())
        Fail(QStringLiteral("Erro no banco de dados: %1").arg(query.lastError().text()));
    return query;
}

// Runs work in one transaction: committed when it returns, rolled back when it throws.
void InTransaction(QSqlDatabase &db, const std::function<void()> &work)
{
    if (!db.transaction())
        Fail(QStringLiteral("Erro no banco de dados: %1").arg(db.lastError().text()));
    try {
        work();
        if (!db.commit())
            Fail(QStringLiteral("Erro no banco de dados: %1").arg(db.lastError().text()));
    } catch (...) {
        db.rollback();
        throw;
    }
}

QString Code(const QString &typed, const char *what)
{
    const QString code = nfse::access::NormalCode(typed);
    if (code.isEmpty())
        Fail(QStringLiteral("Código de %1 inválido: \"%2\" (de 1 a 20 letras, dígitos, ponto, hífen ou sublinhado).")
                 .arg(QString::fromUtf8(what), typed.left(40)));
    return code;
}

bool UserExists(QSqlDatabase &db, const QString &code)
{
    return Exec(db, QStringLiteral("SELECT 1 FROM USUARIO WHERE CDUSUARIO = ?"), {code}).next();
}

QString ExistingUser(QSqlDatabase &db, const QString &typed)
{
    const QString code = Code(typed, "usuário");
    if (!UserExists(db, code))
        Fail(QStringLiteral("Usuário %1 não existe.").arg(code));
    return code;
}

void RequirePassword(const QString &password)
{
    if (password.size() < kMinPasswordLength)
        Fail(QStringLiteral("A senha deve ter pelo menos %1 caracteres.").arg(kMinPasswordLength));
}

void EndSessions(QSqlDatabase &db, const QString &code)
{
    Exec(db, QStringLiteral("UPDATE SESSAOUSUARIO SET DTREVOGACAO = ? WHERE CDUSUARIO = ? AND DTREVOGACAO IS NULL"),
         {QDateTime::currentDateTime(), code});
}

void EnsureGroup(QSqlDatabase &db, const QString &group)
{
    Exec(db, QStringLiteral("UPDATE OR INSERT INTO GRUPOUSUARIO (CDGRUPO) VALUES (?) MATCHING (CDGRUPO)"), {group});
}

} // namespace

void AddUser(QSqlDatabase &db, const QString &typed, const QString &name, const QString &password)
{
    const QString code = Code(typed, "usuário");
    const QString shown = name.trimmed();
    if (shown.isEmpty() || shown.size() > 60)
        Fail(QStringLiteral("Informe o nome do usuário (até 60 caracteres)."));
    RequirePassword(password);
    const QString hash = nfse::access::HashPassword(password);
    InTransaction(db, [&] {
        if (UserExists(db, code))
            Fail(QStringLiteral("Usuário %1 já existe.").arg(code));
        Exec(db, QStringLiteral("INSERT INTO USUARIO (CDUSUARIO, NMUSUARIO, DSSENHAHASH, IDATIVO, NRTENTATIVAS, DTCRIACAO) "
                                "VALUES (?, ?, ?, 'S', 0, ?)"),
             {code, shown, hash, QDateTime::currentDateTime()});
    });
}

void SetPassword(QSqlDatabase &db, const QString &typed, const QString &password)
{
    RequirePassword(password);
    const QString hash = nfse::access::HashPassword(password);
    InTransaction(db, [&] {
        const QString code = ExistingUser(db, typed);
        Exec(db, QStringLiteral("UPDATE USUARIO SET DSSENHAHASH = ?, NRTENTATIVAS = 0, DTBLOQUEIO = NULL "
                                "WHERE CDUSUARIO = ?"),
             {hash, code});
        EndSessions(db, code);
    });
}

void SetLocked(QSqlDatabase &db, const QString &typed, bool locked)
{
    InTransaction(db, [&] {
        const QString code = ExistingUser(db, typed);
        if (locked) {
            Exec(db, QStringLiteral("UPDATE USUARIO SET IDATIVO = 'N' WHERE CDUSUARIO = ?"), {code});
            EndSessions(db, code);
        } else {
            Exec(db, QStringLiteral("UPDATE USUARIO SET IDATIVO = 'S', NRTENTATIVAS = 0, DTBLOQUEIO = NULL "
                                    "WHERE CDUSUARIO = ?"),
                 {code});
        }
    });
}

QStringList ListUsers(QSqlDatabase &db)
{
    QMap<QString, QStringList> groups;
    QSqlQuery g = Exec(db, QStringLiteral("SELECT CDUSUARIO, CDGRUPO FROM USUARIOGRUPO ORDER BY CDGRUPO"));
    while (g.next())
        groups[g.value(0).toString()] << g.value(1).toString();
    QStringList lines;
    const QDateTime now = QDateTime::currentDateTime();
    QSqlQuery u = Exec(db, QStringLiteral("SELECT CDUSUARIO, NMUSUARIO, IDATIVO, DTBLOQUEIO, NRTENTATIVAS "
                                          "FROM USUARIO ORDER BY CDUSUARIO"));
    QList<QStringList> rows;
    while (u.next()) {
        const QString code = u.value(0).toString();
        QString state = QStringLiteral("ativo");
        const QDateTime until = u.value(3).toDateTime();
        if (u.value(2).toString() != QLatin1String("S"))
            state = QStringLiteral("bloqueado");
        else if (until.isValid() && until > now)
            state = QStringLiteral("bloqueado até %1 (senhas erradas)").arg(until.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
        else if (u.value(4).toInt() > 0)
            state = QStringLiteral("ativo, %1 senha(s) errada(s)").arg(u.value(4).toInt());
        rows << QStringList{code, u.value(1).toString(), state};
    }
    for (const QStringList &row : rows) {
        const QStringList rights = nfse::access::UserRights(db, row[0]);
        lines << QStringLiteral("%1\t%2\t%3\tgrupos: %4\tdireitos: %5")
                     .arg(row[0], row[1], row[2],
                          groups.value(row[0]).isEmpty() ? QStringLiteral("-") : groups.value(row[0]).join(u','),
                          rights.isEmpty() ? QStringLiteral("-") : rights.join(u','));
    }
    return lines;
}

void Grant(QSqlDatabase &db, const QString &who, const QString &rightsText, bool grant)
{
    QStringList rights;
    for (const QString &part : rightsText.split(u',', Qt::SkipEmptyParts)) {
        const QString word = part.trimmed().toLower();
        if (!nfse::access::IsRight(word))
            Fail(QStringLiteral("Direito desconhecido: \"%1\" (use %2).")
                     .arg(word.left(30), nfse::access::AllRights().join(QStringLiteral(", "))));
        rights << word;
    }
    if (rights.isEmpty())
        Fail(QStringLiteral("Informe os direitos (%1).").arg(nfse::access::AllRights().join(QStringLiteral(", "))));
    const bool isGroup = who.startsWith(u'@');
    InTransaction(db, [&] {
        QString code;
        if (isGroup) {
            code = Code(who.mid(1), "grupo");
            if (grant)
                EnsureGroup(db, code);
        } else {
            code = ExistingUser(db, who);
        }
        const QString table = isGroup ? QStringLiteral("DIREITOGRUPO") : QStringLiteral("DIREITOUSUARIO");
        const QString key = isGroup ? QStringLiteral("CDGRUPO") : QStringLiteral("CDUSUARIO");
        for (const QString &right : rights) {
            if (grant)
                Exec(db, QStringLiteral("UPDATE OR INSERT INTO %1 (%2, DSOPERACAO) VALUES (?, ?) MATCHING (%2, DSOPERACAO)")
                             .arg(table, key),
                     {code, right});
            else
                Exec(db, QStringLiteral("DELETE FROM %1 WHERE %2 = ? AND DSOPERACAO = ?").arg(table, key), {code, right});
        }
    });
}

void SetGroup(QSqlDatabase &db, const QString &typed, const QString &typedGroup, bool member)
{
    InTransaction(db, [&] {
        const QString code = ExistingUser(db, typed);
        const QString group = Code(typedGroup.startsWith(u'@') ? typedGroup.mid(1) : typedGroup, "grupo");
        if (member) {
            EnsureGroup(db, group);
            Exec(db, QStringLiteral("UPDATE OR INSERT INTO USUARIOGRUPO (CDUSUARIO, CDGRUPO) VALUES (?, ?) "
                                    "MATCHING (CDUSUARIO, CDGRUPO)"),
                 {code, group});
        } else {
            Exec(db, QStringLiteral("DELETE FROM USUARIOGRUPO WHERE CDUSUARIO = ? AND CDGRUPO = ?"), {code, group});
        }
    });
}

QStringList ListAudit(QSqlDatabase &db, const TAuditFilter &filter)
{
    QString where = QStringLiteral(" WHERE 1 = 1");
    QVariantList values;
    if (filter.From.isValid()) {
        where += QStringLiteral(" AND A.DTAUDITORIA >= ?");
        values << QDateTime(filter.From, QTime(0, 0));
    }
    if (filter.To.isValid()) {
        where += QStringLiteral(" AND A.DTAUDITORIA < ?");
        values << QDateTime(filter.To.addDays(1), QTime(0, 0));
    }
    if (!filter.User.isEmpty()) {
        where += QStringLiteral(" AND A.CDUSUARIO = ?");
        values << filter.User.trimmed().toUpper();
    }
    if (!filter.Entry.isEmpty()) {
        where += QStringLiteral(" AND EXISTS (SELECT 1 FROM AUDITORIANOTA N WHERE N.NRSEQAUDITORIA = A.NRSEQAUDITORIA "
                                "AND N.NRLANCTONF = ?%1)")
                     .arg(filter.Branch.isEmpty() ? QString() : QStringLiteral(" AND N.CDFILIAL = ?"));
        values << filter.Entry;
        if (!filter.Branch.isEmpty())
            values << filter.Branch;
    }
    QMap<qint64, QStringList> notes;
    QSqlQuery n = Exec(db, QStringLiteral("SELECT N.NRSEQAUDITORIA, N.CDFILIAL, N.NRLANCTONF FROM AUDITORIANOTA N "
                                          "JOIN AUDITORIA A ON A.NRSEQAUDITORIA = N.NRSEQAUDITORIA")
                               + where + QStringLiteral(" ORDER BY N.CDFILIAL, N.NRLANCTONF"),
                       values);
    while (n.next())
        notes[n.value(0).toLongLong()] << n.value(1).toString().trimmed() + u'/' + n.value(2).toString().trimmed();
    QSqlQuery a = Exec(db, QStringLiteral("SELECT A.NRSEQAUDITORIA, A.DTAUDITORIA, A.CDUSUARIO, A.DSENDERECO, "
                                          "A.DSOPERACAO, A.IDETAPA, A.IDRESULTADO, A.DSRESULTADO, A.DSREFERENCIA "
                                          "FROM AUDITORIA A")
                               + where + QStringLiteral(" ORDER BY A.NRSEQAUDITORIA"),
                       values);
    QStringList lines;
    const auto flat = [](const QVariant &v) { return v.toString().simplified(); };
    while (a.next()) {
        const QString stage = a.value(5).toString() == QLatin1String("I") ? QStringLiteral("início")
                                                                           : QStringLiteral("resultado");
        QString outcome = QStringLiteral("-");
        if (a.value(6).toString() == QLatin1String("S"))
            outcome = QStringLiteral("ok");
        else if (a.value(6).toString() == QLatin1String("N"))
            outcome = QStringLiteral("falha");
        lines << QStringList{a.value(1).toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                             flat(a.value(2)), flat(a.value(3)), flat(a.value(4)), stage, outcome,
                             notes.value(a.value(0).toLongLong()).join(u','), flat(a.value(7)), flat(a.value(8))}
                     .join(u'\t');
    }
    return lines;
}

} // namespace nfse::dbtools
