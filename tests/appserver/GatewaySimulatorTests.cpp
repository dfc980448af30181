// The municipal gateway's simulator against a real Firebird database: the checks of
// an RPS, the numbering per registration, warnings, re-sending, cancellation,
// look-up, an unreachable service and concurrent batches.
#include "tests/appserver/GatewayTestDb.h"

#include "platform/appserver/gateway/GatewaySimulator.h"
#include "platform/framework/core/base/TaxId.h"

#include <QSet>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(TaxIdTest, CheckDigits)
{
    struct Case { const char *digits; TaxId::Kind kind; };
    const Case cases[] = {
        {"11222333000181", TaxId::Kind::Cnpj},
        {"11444777000161", TaxId::Kind::Cnpj},
        {"11222333000182", TaxId::Kind::Invalid}, // second digit wrong
        {"11222333000191", TaxId::Kind::Invalid}, // first digit wrong
        {"00000000000000", TaxId::Kind::Invalid}, // arithmetic holds, no real number
        {"52998224725", TaxId::Kind::Cpf},
        {"11144477735", TaxId::Kind::Cpf},
        {"52998224726", TaxId::Kind::Invalid},
        {"11111111111", TaxId::Kind::Invalid},
        {"5299822472", TaxId::Kind::Invalid},     // too short
        {"1122233300018A", TaxId::Kind::Invalid},
        {"", TaxId::Kind::Invalid},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TaxId::Classify(QString::fromLatin1(c.digits)), c.kind) << c.digits;
    EXPECT_EQ(TaxId::DigitsOnly(QStringLiteral("11.222.333/0001-81")), QStringLiteral("11222333000181"));
}

class GatewaySimulatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.Ok()) << db.Error().toStdString();
        ASSERT_TRUE(db.Run(QStringLiteral("INSERT INTO GWPRESTADOR (CDINSCMUNI, NRCNPJ, NMRAZSOC, IDSITUACAO) "
                                          "VALUES ('1234567', '11222333000181', 'Alfa Serviços', 'A')")));
        ASSERT_TRUE(db.Run(QStringLiteral("INSERT INTO GWPRESTADOR (CDINSCMUNI, NRCNPJ, NMRAZSOC, IDSITUACAO, DSAVISO) "
                                          "VALUES ('7654321', '11444777000161', 'Beta Ltda', 'A', "
                                          "'Prestador com débitos em aberto no município.')")));
        ASSERT_TRUE(db.Run(QStringLiteral("INSERT INTO GWPRESTADOR (CDINSCMUNI, NRCNPJ, NMRAZSOC, IDSITUACAO) "
                                          "VALUES ('5555555', '12345678000195', 'Gama', 'S')")));
    }

    static RpsRequest Rps(const QString &number, const QString &reg = QStringLiteral("1234567"))
    {
        RpsRequest r;
        r.providerCnpj = reg == u"7654321" ? QStringLiteral("11444777000161") : QStringLiteral("11222333000181");
        r.municipalReg = reg;
        r.rpsSeries = QStringLiteral("A1");
        r.rpsNumber = number;
        r.rpsIssued = QDateTime::currentDateTime().addDays(-1);
        r.competence = r.rpsIssued.date();
        r.clientTaxId = QStringLiteral("52998224725");
        r.clientName = QStringLiteral("João da Silva");
        r.amountCents = 150050;
        r.serviceCode = QStringLiteral("1.05");
        r.serviceText = QStringLiteral("Licenciamento de programa de computador");
        return r;
    }

    GatewaySimulator Simulator(GatewaySimulatorSettings settings = {})
    {
        return GatewaySimulator(db.Connection(), settings);
    }

    static QStringList Codes(const RpsOutcome &o)
    {
        QStringList codes;
        for (const GatewayMessage &m : o.messages)
            codes << m.code;
        return codes;
    }

    // One call per RPS, in order.
    static QList<RpsOutcome> Issue(GatewaySimulator &sim, const QList<RpsRequest> &batch)
    {
        QList<RpsOutcome> outcomes;
        for (const RpsRequest &rps : batch)
            outcomes << sim.IssueRps(rps);
        return outcomes;
    }

    GatewayTestDb db;
};

TEST_F(GatewaySimulatorTest, NumbersAcceptedRpsInSequencePerRegistration)
{
    GatewaySimulator sim = Simulator();
    const QList<RpsOutcome> first = Issue(sim, {Rps("1"), Rps("1", QStringLiteral("7654321")), Rps("2")});
    ASSERT_EQ(first.size(), 3);
    const QString year = QString::number(QDate::currentDate().year());
    EXPECT_TRUE(first[0].accepted);
    EXPECT_EQ(first[0].nfseNumber, year + QStringLiteral("00000000001"));
    EXPECT_EQ(first[1].nfseNumber, year + QStringLiteral("00000000001")); // own sequence
    EXPECT_EQ(first[2].nfseNumber, year + QStringLiteral("00000000002"));
    EXPECT_EQ(first[0].verificationCode.size(), 8);
    EXPECT_NE(first[0].verificationCode, first[2].verificationCode);
    EXPECT_EQ(first[0].competence, QDate(first[0].competence.year(), first[0].competence.month(), 1));
    EXPECT_TRUE(first[0].messages.isEmpty());
    // The provider's notice comes back as a warning on an accepted RPS.
    EXPECT_EQ(Codes(first[1]), QStringList{QStringLiteral("A001")});
    EXPECT_TRUE(first[1].messages[0].warning);

    const QList<RpsOutcome> next = Issue(sim, {Rps("3")});
    EXPECT_EQ(next[0].nfseNumber, year + QStringLiteral("00000000003"));
}

TEST_F(GatewaySimulatorTest, RejectsEachFaultWithItsCode)
{
    struct Case { const char *name; std::function<void(RpsRequest &)> spoil; const char *code; };
    const std::vector<Case> cases = {
        {"no registration", [](RpsRequest &r) { r.municipalReg.clear(); }, "E001"},
        {"unknown registration", [](RpsRequest &r) { r.municipalReg = QStringLiteral("999"); }, "E002"},
        {"suspended registration", [](RpsRequest &r) { r.municipalReg = QStringLiteral("5555555");
                                                       r.providerCnpj = QStringLiteral("12345678000195"); }, "E003"},
        {"provider CNPJ of another", [](RpsRequest &r) { r.providerCnpj = QStringLiteral("11444777000161"); }, "E004"},
        {"no series", [](RpsRequest &r) { r.rpsSeries = QStringLiteral(" "); }, "E010"},
        {"number not numeric", [](RpsRequest &r) { r.rpsNumber = QStringLiteral("12a"); }, "E011"},
        {"no client", [](RpsRequest &r) { r.clientTaxId.clear(); }, "E020"},
        {"bad CNPJ", [](RpsRequest &r) { r.clientTaxId = QStringLiteral("11222333000182"); }, "E021"},
        {"bad CPF", [](RpsRequest &r) { r.clientTaxId = QStringLiteral("52998224726"); }, "E022"},
        {"client number of wrong size", [](RpsRequest &r) { r.clientTaxId = QStringLiteral("123"); }, "E023"},
        {"no client name", [](RpsRequest &r) { r.clientName.clear(); }, "E024"},
        {"zero value", [](RpsRequest &r) { r.amountCents = 0; }, "E030"},
        {"no service code", [](RpsRequest &r) { r.serviceCode.clear(); }, "E031"},
        {"no service text", [](RpsRequest &r) { r.serviceText.clear(); }, "E032"},
        {"no issue date", [](RpsRequest &r) { r.rpsIssued = QDateTime(); }, "E040"},
        {"issued tomorrow", [](RpsRequest &r) { r.rpsIssued = QDateTime::currentDateTime().addDays(1); }, "E041"},
        {"competence ahead", [](RpsRequest &r) { r.competence = QDate::currentDate().addMonths(2); }, "E042"},
    };
    QList<RpsRequest> batch;
    for (size_t i = 0; i < cases.size(); ++i) {
        RpsRequest r = Rps(QString::number(100 + i));
        cases[i].spoil(r);
        batch << r;
    }
    batch << Rps("200"); // a sound one among them is still accepted
    GatewaySimulator sim = Simulator();
    const QList<RpsOutcome> out = Issue(sim, batch);
    ASSERT_EQ(out.size(), batch.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_FALSE(out[i].accepted) << cases[i].name;
        EXPECT_TRUE(out[i].nfseNumber.isEmpty()) << cases[i].name;
        EXPECT_TRUE(Codes(out[i]).contains(QString::fromLatin1(cases[i].code)))
            << cases[i].name << ": " << Codes(out[i]).join(u',').toStdString();
        for (const GatewayMessage &m : out[i].messages)
            EXPECT_FALSE(m.text.isEmpty());
    }
    EXPECT_TRUE(out.last().accepted);
    // Rejections consume no number.
    EXPECT_TRUE(out.last().nfseNumber.endsWith(QStringLiteral("00000000001")));
}

TEST_F(GatewaySimulatorTest, ResendingAnRpsGivesBackItsNfse)
{
    GatewaySimulator sim = Simulator();
    const RpsOutcome first = sim.IssueRps(Rps("7"));
    EXPECT_EQ(first.environment, QStringLiteral("3")); // the simulator's: no fiscal value
    for (const RpsOutcome &again : Issue(sim, {Rps("7"), Rps("7")})) {
        EXPECT_TRUE(again.accepted);
        EXPECT_EQ(again.nfseNumber, first.nfseNumber);
        EXPECT_EQ(again.verificationCode, first.verificationCode);
        EXPECT_EQ(again.environment, QStringLiteral("3"));
        EXPECT_EQ(Codes(again), QStringList{QStringLiteral("A003")});
    }
    EXPECT_EQ(sim.LookUpRps(QStringLiteral("1234567"), QStringLiteral("A1"), QStringLiteral("7"))->environment,
              QStringLiteral("3"));
    QSqlQuery count(db.Db());
    ASSERT_TRUE(count.exec(QStringLiteral("SELECT COUNT(*) FROM GWNFSE")));
    count.next();
    EXPECT_EQ(count.value(0).toInt(), 1);
}

TEST_F(GatewaySimulatorTest, WarnsOnLateRps)
{
    GatewaySimulatorSettings settings;
    settings.lateAfterDays = 30;
    GatewaySimulator sim = Simulator(settings);
    RpsRequest late = Rps("8");
    late.rpsIssued = QDateTime::currentDateTime().addDays(-40);
    late.competence = late.rpsIssued.date();
    const RpsOutcome out = Issue(sim, {late})[0];
    EXPECT_TRUE(out.accepted);
    EXPECT_EQ(Codes(out), QStringList{QStringLiteral("A002")});
}

TEST_F(GatewaySimulatorTest, CancelsOnceWithAValidReason)
{
    GatewaySimulator sim = Simulator();
    const RpsOutcome issued = Issue(sim, {Rps("9")})[0];
    ASSERT_TRUE(issued.accepted);

    CancelOutcome bad = sim.CancelNfse(QStringLiteral("1234567"), issued.nfseNumber, QStringLiteral("03"));
    EXPECT_FALSE(bad.cancelled);
    ASSERT_EQ(bad.messages.size(), 1);
    EXPECT_EQ(bad.messages[0].code, QStringLiteral("E052"));

    CancelOutcome unknown = sim.CancelNfse(QStringLiteral("1234567"), QStringLiteral("999"), QStringLiteral("01"));
    EXPECT_FALSE(unknown.cancelled);
    EXPECT_EQ(unknown.messages.value(0).code, QStringLiteral("E050"));

    // Another provider cannot cancel it.
    CancelOutcome foreign = sim.CancelNfse(QStringLiteral("7654321"), issued.nfseNumber, QStringLiteral("01"));
    EXPECT_FALSE(foreign.cancelled);

    CancelOutcome ok = sim.CancelNfse(QStringLiteral("1234567"), issued.nfseNumber, QStringLiteral("02"));
    EXPECT_TRUE(ok.cancelled);
    EXPECT_TRUE(ok.when.isValid());
    CancelOutcome twice = sim.CancelNfse(QStringLiteral("1234567"), issued.nfseNumber, QStringLiteral("01"));
    EXPECT_FALSE(twice.cancelled);
    EXPECT_EQ(twice.messages.value(0).code, QStringLiteral("E051"));

    const std::optional<RpsOutcome> looked = sim.LookUpRps(QStringLiteral("1234567"), QStringLiteral("A1"),
                                                           QStringLiteral("9"));
    ASSERT_TRUE(looked.has_value());
    EXPECT_EQ(looked->nfseNumber, issued.nfseNumber);
    EXPECT_TRUE(looked->cancelled);
    EXPECT_FALSE(sim.LookUpRps(QStringLiteral("1234567"), QStringLiteral("A1"), QStringLiteral("10")).has_value());
}

TEST_F(GatewaySimulatorTest, UnreachableByMaintenanceWindowOrSetting)
{
    ASSERT_TRUE(db.Run(QStringLiteral("INSERT INTO GWINDISPONIVEL (DTINICIO, DTFIM, DSMOTIVO) VALUES "
                                      "(DATEADD(-1 HOUR TO CURRENT_TIMESTAMP), DATEADD(1 HOUR TO CURRENT_TIMESTAMP), "
                                      "'manutenção programada')")));
    GatewaySimulator sim = Simulator();
    // A window answers as a web service does then: the request may have arrived.
    try {
        sim.IssueRps(Rps("1"));
        FAIL() << "no exception";
    } catch (const EGatewayNotSent &) {
        FAIL() << "a maintenance window is not a refused connection";
    } catch (const EGatewayUnavailable &) {
    }
    EXPECT_THROW(sim.LookUpRps(QStringLiteral("1234567"), QStringLiteral("A1"), QStringLiteral("1")),
                 EGatewayUnavailable);
    ASSERT_TRUE(db.Run(QStringLiteral("DELETE FROM GWINDISPONIVEL")));
    EXPECT_TRUE(Issue(sim, {Rps("1")})[0].accepted);

    GatewaySimulatorSettings down;
    down.unavailable = true;
    GatewaySimulator off = Simulator(down);
    try {
        off.IssueRps(Rps("2"));
        FAIL() << "no exception";
    } catch (const EGatewayNotSent &e) { // a service that is down refuses the connection
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("indisponível")));
    }
    // Nothing was issued while the service was down.
    EXPECT_FALSE(sim.LookUpRps(QStringLiteral("1234567"), QStringLiteral("A1"), QStringLiteral("2")).has_value());
}

TEST_F(GatewaySimulatorTest, ConcurrentBatchesGetDistinctContiguousNumbers)
{
    // One attempt each: the numbering takes its turn, it never collides and retries.
    GatewaySimulatorSettings once;
    once.retries = 1;
    GatewaySimulator sim = Simulator(once);
    constexpr int threads = 6, perBatch = 10;
    std::vector<QList<RpsOutcome>> results(threads);
    std::vector<std::string> failures(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            QList<RpsRequest> batch;
            for (int i = 0; i < perBatch; ++i)
                batch << Rps(QString::number(1000 * (t + 1) + i));
            // Every batch also carries RPS 1, as two clients sending the same one.
            batch << Rps("1");
            try {
                results[t] = Issue(sim, batch);
            } catch (const std::exception &e) {
                failures[t] = e.what();
            }
        });
    for (std::thread &w : workers)
        w.join();
    QSet<QString> numbers;
    QSet<QString> ofRps1;
    for (int t = 0; t < threads; ++t) {
        ASSERT_TRUE(failures[t].empty()) << failures[t];
        for (int i = 0; i < perBatch; ++i) {
            ASSERT_TRUE(results[t][i].accepted);
            numbers.insert(results[t][i].nfseNumber);
        }
        ofRps1.insert(results[t][perBatch].nfseNumber);
    }
    EXPECT_EQ(numbers.size(), threads * perBatch);
    EXPECT_EQ(ofRps1.size(), 1); // one NFS-e for the RPS all of them sent
    QSqlQuery q(db.Db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*), MAX(NRNFSE) FROM GWNFSE")));
    q.next();
    EXPECT_EQ(q.value(0).toInt(), threads * perBatch + 1);
    EXPECT_TRUE(q.value(1).toString().endsWith(QString::number(threads * perBatch + 1)));
}

} // namespace
