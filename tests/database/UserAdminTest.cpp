// nfse-db user and audit, run as the real tool: a password comes from NFSE_SENHA or
// standard input and never from the command line, only its Argon2id hash is stored,
// bad codes, rights and short passwords are refused with nothing changed, lock and
// passwd end the user's sessions, and the audit trail lists by period, user and invoice.
#include "tests/database/TestDb.h"

#include "platform/database/Access.h"

#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

namespace {

// Starts the nfse-db program as a child process on a test database and checks it from two sides:
// the exit code and text it gives, and the table rows it leaves behind. Tool runs one command and
// returns a ToolRun; Rows reads or prepares the tables over its own short connection, so it sees
// what the tool has committed. The first test is one chain of user commands in which later steps
// rely on rows left by earlier ones, so their order matters. The second inserts fixed audit rows
// and compares the listing under several filters.
struct ToolRun
{
    // Stays -1 when the process times out or crashes, which matches none of the codes 0, 1 and 2
    // the tests expect.
    int code = -1;
    QString output;
};

// nfse-db with `args` on `database`, `input` on its standard input and NFSE_SENHA set
// when `password` is not null.
ToolRun Tool(const QString &database, QStringList args, const QByteArray &input = {},
             const QString &password = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Drops an inherited value, so a run without `password` has none even if the shell that
    // started the tests had set one.
    env.remove(QStringLiteral("NFSE_SENHA"));
    // Tests for null, not empty: an empty but non-null string would still set the variable.
    if (!password.isNull())
        env.insert(QStringLiteral("NFSE_SENHA"), password);
    args << QStringLiteral("--database") << testdb::Name(database);
    QProcess tool;
    tool.setProcessEnvironment(env);
    // Error text lands in the same output as normal text, so the checks need not know which stream
    // a message went to.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(testdb::Program(QStringLiteral("nfse-db")), args);
    tool.write(input);
    // Gives the tool an end of file once `input` is written; without it a command that reads
    // standard input could wait until the timeout.
    tool.closeWriteChannel();
    ToolRun run;
    // A failed start also ends up here. The second wait lets the killed process be reaped before
    // `tool` is destroyed, and `run` goes back with code -1 and no output.
    if (!tool.waitForFinished(120000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return run;
    }
    // After a crash exitCode() has no meaning, so it must not be taken for a result.
    run.code = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.output = QString::fromUtf8(tool.readAll());
    return run;
}

// Gives one string per row with the cells joined by '|'. Trimming removes the blanks that pad
// fixed-length columns, and a null becomes an empty cell. A failed statement marks the test as
// failed but does not stop it.
QStringList Rows(const QString &database, const QString &sql)
{
    QStringList rows;
    {
        // The inner block destroys the query and the database handle before CloseDatabase below,
        // because Qt wants neither alive when a named connection is removed.
        QSqlDatabase db = nfse::db::OpenDatabase(testdb::Settings(database), QStringLiteral("useradmin"));
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
        while (q.isSelect() && q.next()) {
            QStringList cells;
            for (int i = 0; i < q.record().count(); ++i)
                cells << q.value(i).toString().trimmed();
            rows << cells.join(u'|');
        }
    }
    // The connection name is the same in each call, so it has to be released before the next one
    // opens it.
    nfse::db::CloseDatabase(QStringLiteral("useradmin"));
    return rows;
}

} // namespace

TEST(UserAdmin, UsersPasswordsRightsAndLocks)
{
    const QString db = testdb::NewDatabase(QStringLiteral("users"), false);
    const QString password = QStringLiteral("Senha-da-Maria-1");

    // The code is typed in lower case but stored in upper case, as the MARIA row shows further
    // down.
    EXPECT_EQ(Tool(db, {"user", "add", "maria", "Maria Souza"}, {}, password).code, 0);
    // From standard input when there is no terminal and no NFSE_SENHA.
    const ToolRun joao = Tool(db, {"user", "add", "joao", "João Lima"}, "senha-do-joao\n");
    EXPECT_EQ(joao.code, 0) << joao.output.toStdString();

    // A command that must end with code 1. `says` may be just a part of the output, and a null
    // `password` leaves NFSE_SENHA unset.
    struct Refused
    {
        QStringList args;
        QString password;
        const char *says;
    };
    // Each case breaks one rule: "curta", for example, has 5 characters where 8 are needed, and
    // "listar,voar" mixes a known right with an unknown one.
    const Refused refused[] = {
        {{"user", "add", "maria", "Outra"}, password, "Usuário MARIA já existe."},
        {{"user", "add", "ana", "Ana"}, QStringLiteral("curta"), "A senha deve ter pelo menos 8 caracteres."},
        {{"user", "add", "ana maria", "Ana"}, password, "Código de usuário inválido"},
        {{"user", "passwd", "ninguem"}, password, "Usuário NINGUEM não existe."},
        {{"user", "grant", "maria", "listar,voar"}, QString(), "Direito desconhecido: \"voar\""},
        {{"user", "grant", "ninguem", "listar"}, QString(), "Usuário NINGUEM não existe."},
    };
    for (const Refused &r : refused) {
        const ToolRun run = Tool(db, r.args, {}, r.password);
        EXPECT_EQ(run.code, 1) << r.args.join(u' ').toStdString();
        EXPECT_NE(run.output.indexOf(QString::fromUtf8(r.says)), -1) << run.output.toStdString();
    }
    // A password on the command line is no password: the usage, nothing made.
    EXPECT_EQ(Tool(db, {"user", "add", "ana", "Ana", "senha-na-linha"}).code, 2);

    EXPECT_EQ(Tool(db, {"user", "grant", "maria", "listar,cancelar"}).code, 0);
    // The @ makes the target a group instead of a user; its rights reach maria and joao through
    // the two group commands that follow.
    EXPECT_EQ(Tool(db, {"user", "grant", "@caixas", "transmitir,email"}).code, 0);
    EXPECT_EQ(Tool(db, {"user", "group", "maria", "caixas"}).code, 0);
    EXPECT_EQ(Tool(db, {"user", "group", "joao", "caixas"}).code, 0);
    // Taken from the group after both users joined, so email must be missing from both lines of
    // the list below.
    EXPECT_EQ(Tool(db, {"user", "revoke", "@caixas", "email"}).code, 0);

    const QStringList stored = Rows(db, QStringLiteral("SELECT CDUSUARIO, NMUSUARIO, DSSENHAHASH FROM USUARIO ORDER BY 1"));
    // Two rows show that no refused command left an "ana" behind. It is an ASSERT because the next
    // lines index the list: JOAO is 0 and MARIA is 1.
    ASSERT_EQ(stored.size(), 2);
    EXPECT_TRUE(stored[1].startsWith(QStringLiteral("MARIA|Maria Souza|$argon2id$"))) << stored[1].toStdString();
    EXPECT_FALSE(stored.join(u'\n').contains(password));
    // section from 2 on takes the third cell to the end of the row, which is the hash.
    EXPECT_TRUE(nfse::access::VerifyPassword(stored[1].section(u'|', 2), password));
    // The input ended in a line break, yet the hash verifies without it, so the line break is not
    // part of the password.
    EXPECT_TRUE(nfse::access::VerifyPassword(stored[0].section(u'|', 2), QStringLiteral("senha-do-joao")));

    // Two open sessions of Maria's; lock ends them and the list says so.
    for (const char *hash : {"a", "b"})
        Rows(db, QStringLiteral("INSERT INTO SESSAOUSUARIO (DSHASHSESSAO, CDUSUARIO, DTCRIACAO, DTULTIMOUSO) "
                                "VALUES ('%1', 'MARIA', CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) RETURNING 1")
                     .arg(QLatin1String(hash)));
    EXPECT_EQ(Tool(db, {"user", "lock", "maria"}).code, 0);
    // Counts sessions with no revocation time, so neither of the two inserted above may still be
    // open.
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT COUNT(*) FROM SESSAOUSUARIO WHERE DTREVOGACAO IS NULL")),
              QStringList{QStringLiteral("0")});
    ToolRun list = Tool(db, {"user", "list"});
    EXPECT_EQ(list.code, 0);
    EXPECT_NE(list.output.indexOf(QStringLiteral("JOAO\tJoão Lima\tativo\tgrupos: CAIXAS\tdireitos: transmitir")), -1)
        << list.output.toStdString();
    // Own and group rights are merged: listar and cancelar are maria's, transmitir comes from
    // CAIXAS. They appear in the tool's order, not in the order they were granted.
    EXPECT_NE(list.output.indexOf(QStringLiteral("MARIA\tMaria Souza\tbloqueado\tgrupos: CAIXAS\tdireitos: listar,transmitir,cancelar")),
              -1)
        << list.output.toStdString();

    // An automatic lock after wrong passwords shows with its time; unlock clears both.
    Rows(db, QStringLiteral("UPDATE USUARIO SET DTBLOQUEIO = DATEADD(1 HOUR TO CURRENT_TIMESTAMP) "
                            "WHERE CDUSUARIO = 'JOAO' RETURNING 1"));
    // Stops before the time, which depends on when the test runs.
    EXPECT_NE(Tool(db, {"user", "list"}).output.indexOf(QStringLiteral("JOAO\tJoão Lima\tbloqueado até ")), -1);
    EXPECT_EQ(Tool(db, {"user", "unlock", "joao"}).code, 0);
    EXPECT_EQ(Tool(db, {"user", "unlock", "maria"}).code, 0);
    list = Tool(db, {"user", "list"});
    // The tabs on both sides make this match a whole cell; two matches mean both users are active
    // again.
    EXPECT_EQ(list.output.count(QStringLiteral("\tativo\t")), 2) << list.output.toStdString();

    // A new password: the old one no longer verifies.
    EXPECT_EQ(Tool(db, {"user", "passwd", "maria"}, {}, QStringLiteral("Outra-Senha-2")).code, 0);
    const QString hash = Rows(db, QStringLiteral("SELECT DSSENHAHASH FROM USUARIO WHERE CDUSUARIO = 'MARIA'")).value(0);
    EXPECT_FALSE(nfse::access::VerifyPassword(hash, password));
    EXPECT_TRUE(nfse::access::VerifyPassword(hash, QStringLiteral("Outra-Senha-2")));
}

TEST(UserAdmin, AuditListsByPeriodUserAndInvoice)
{
    const QString db = testdb::NewDatabase(QStringLiteral("audit"), false);
    // Three operations: Maria's transmission on the 17th (start and outcome), Joao's
    // cancellation on the 18th.
    for (const char *sql :
         {"INSERT INTO AUDITORIA (NRSEQAUDITORIA, DTAUDITORIA, CDUSUARIO, DSENDERECO, DSOPERACAO, IDETAPA) "
          "VALUES (1, '2026-12-17 09:00:00', 'MARIA', '10.0.0.5', 'transmitir', 'I')",
          "INSERT INTO AUDITORIA (NRSEQAUDITORIA, DTAUDITORIA, CDUSUARIO, DSENDERECO, DSOPERACAO, IDETAPA, "
          "IDRESULTADO, DSRESULTADO, DSREFERENCIA, NRSEQINICIO) VALUES (2, '2026-12-17 09:00:05', 'MARIA', "
          "'10.0.0.5', 'transmitir', 'R', 'S', 'Transmissão concluída', '0001/0000000007 lote 3 NFS-e 12', 1)",
          "INSERT INTO AUDITORIA (NRSEQAUDITORIA, DTAUDITORIA, CDUSUARIO, DSENDERECO, DSOPERACAO, IDETAPA) "
          "VALUES (3, '2026-12-18 14:00:00', 'JOAO', '10.0.0.6', 'cancelar', 'I')",
          "INSERT INTO AUDITORIANOTA VALUES (1, '0001', '0000000007')",
          "INSERT INTO AUDITORIANOTA VALUES (1, '0001', '0000000008')",
          "INSERT INTO AUDITORIANOTA VALUES (2, '0001', '0000000007')",
          "INSERT INTO AUDITORIANOTA VALUES (3, '0002', '0000000007')"})
        Rows(db, QString::fromUtf8(sql));
    // One set of filter arguments and the audit rows it must list; an empty filter lists them all.
    struct Case
    {
        QStringList filter;
        QList<int> rows; // the lines' NRSEQAUDITORIA, in order
    };
    // A --to date includes its whole day, so the row of 09:00:05 on the 17th is listed. A bare
    // number matches in any branch, while 0002/0000000007 leaves row 3 alone. Filters combine:
    // Joao's one row concerns branch 0002, so asking for 0001 with JOAO gives nothing.
    const Case cases[] = {
        {{}, {1, 2, 3}},
        {{"--from", "2026-12-18"}, {3}},
        {{"--to", "2026-12-17"}, {1, 2}},
        {{"--user", "maria"}, {1, 2}},
        {{"--nf", "0000000008"}, {1}},
        {{"--nf", "0000000007"}, {1, 2, 3}},
        {{"--nf", "0002/0000000007"}, {3}},
        {{"--nf", "0001/0000000007", "--user", "JOAO"}, {}},
    };
    // The three times differ, so the first column is enough to identify a line; row n is stamps[n
    // - 1].
    const QStringList stamps{QStringLiteral("2026-12-17 09:00:00"), QStringLiteral("2026-12-17 09:00:05"),
                             QStringLiteral("2026-12-18 14:00:00")};
    for (const Case &c : cases) {
        const ToolRun run = Tool(db, QStringList{QStringLiteral("audit")} + c.filter);
        EXPECT_EQ(run.code, 0) << run.output.toStdString();
        QStringList expected;
        for (int row : c.rows)
            expected << stamps[row - 1];
        QStringList got;
        // Skips the empty piece after the last line break. Any heading or message line would count
        // as a row and fail the comparison.
        for (const QString &line : run.output.split(u'\n', Qt::SkipEmptyParts))
            got << line.section(u'\t', 0, 0);
        EXPECT_EQ(got, expected) << c.filter.join(u' ').toStdString() << "\n" << run.output.toStdString();
    }
    const QString all = Tool(db, {"audit"}).output;
    // Stage R prints as "resultado" and result S as "ok"; the invoice column comes from
    // AUDITORIANOTA, the last one from DSREFERENCIA.
    EXPECT_NE(all.indexOf(QStringLiteral("2026-12-17 09:00:05\tMARIA\t10.0.0.5\ttransmitir\tresultado\tok\t0001/0000000007\t"
                                         "Transmissão concluída\t0001/0000000007 lote 3 NFS-e 12")),
              -1)
        << all.toStdString();
    // A start has no result yet and shows "-"; its two invoices share one cell, separated by a
    // comma.
    EXPECT_NE(all.indexOf(QStringLiteral("MARIA\t10.0.0.5\ttransmitir\tinício\t-\t0001/0000000007,0001/0000000008")), -1);
    // A date in day-first form is a usage error, code 2, and not an empty listing.
    EXPECT_EQ(Tool(db, {"audit", "--from", "17/12/2026"}).code, 2);
}
