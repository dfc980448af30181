// A commit the engine refuses (here a commit trigger; in real life a full disk or a lost
// server): Qt's driver lets go of the transaction while the engine keeps it open with
// its row locks until the attachment ends, so every later writer of those invoices
// would wait on a worker's connection for ever. Sql::Commit ends it: nothing of it
// stays, and the connection serves on.
#include "tests/appserver/GatewayOpsFixture.h"
#include "tests/appserver/GatewayTestDb.h"

#include "platform/appserver/common/SqlUtil.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

TEST(FailedCommit, LeavesNoTransactionHoldingTheRowsItChanged)
{
    GatewayTestDb gw(QStringLiteral("commitfail"));
    ASSERT_TRUE(gw.Ok()) << gw.Error().toStdString();
    ASSERT_TRUE(OpsFixture::Seed(gw)) << gw.Error().toStdString();
    ASSERT_TRUE(OpsFixture::AddInvoice(gw, QStringLiteral("0000000001"), QStringLiteral("1"))) << gw.Error().toStdString();
    ASSERT_TRUE(gw.Run(QStringLiteral("CREATE EXCEPTION E_COMMIT_RECUSADO 'commit recusado'")));
    ASSERT_TRUE(gw.Run(QStringLiteral("CREATE TRIGGER T_COMMIT_RECUSADO ON TRANSACTION COMMIT AS BEGIN "
                                      "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'RECUSAR') = '1') THEN "
                                      "EXCEPTION E_COMMIT_RECUSADO; END")))
        << gw.Error().toStdString();
    QSqlDatabase db = gw.Db();

    const QString update = QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = ? WHERE NRLANCTONF = '0000000001'");
    Sql::Begin(db);
    Sql::Exec(db, update, {QStringLiteral("2")});
    // A select's values are worked out as it is fetched.
    ASSERT_TRUE(Sql::Exec(db, QStringLiteral("SELECT RDB$SET_CONTEXT('USER_TRANSACTION', 'RECUSAR', '1') "
                                             "FROM RDB$DATABASE"))
                    .next());
    try {
        Sql::Commit(db);
        FAIL() << "the commit should have been refused";
    } catch (const ESqlFailure &failure) {
        EXPECT_TRUE(QString::fromUtf8(failure.what()).contains(QStringLiteral("commit recusado"))) << failure.what();
    }
    Sql::Rollback(db);

    // The refused change is not there, and the row is free: a transaction left behind
    // would hold it, and this write would end in a lock conflict.
    QSqlQuery before = Sql::Exec(db, QStringLiteral("SELECT IDTRANSMISRPS FROM NOTAFISCAL WHERE NRLANCTONF = '0000000001'"));
    ASSERT_TRUE(before.next());
    EXPECT_EQ(before.value(0).toString(), QStringLiteral("1"));
    before.finish();
    Sql::Begin(db);
    Sql::Exec(db, update, {QStringLiteral("4")});
    Sql::Commit(db);
    QSqlQuery status = Sql::Exec(db, QStringLiteral("SELECT IDTRANSMISRPS FROM NOTAFISCAL WHERE NRLANCTONF = '0000000001'"));
    ASSERT_TRUE(status.next());
    EXPECT_EQ(status.value(0).toString(), QStringLiteral("4"));
}

} // namespace
