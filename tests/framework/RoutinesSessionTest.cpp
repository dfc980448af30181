// The host session read from its INI file and the routines that report it.
#include "contracts/HostRoutines.h"
#include "platform/framework/core/session/Session.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class SessionFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        HostSession().Reset();
        qunsetenv(Session::TokenEnvironmentVariable);
    }
    void TearDown() override
    {
        HostSession().Reset();
        qunsetenv(Session::TokenEnvironmentVariable);
    }
    QString write(const QByteArray &content, const QString &name = QStringLiteral("host.ini"))
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        return path;
    }

    QTemporaryDir dir;
};

const QByteArray FullFile = R"([session]
company=01
branch=0001
billing_branch=0002
operator=JOANA
active_module=14
branch_fixed=S
processing_date=2024-02-29

[processing_dates]
0003=15/01/2024

[server]
host=10.0.0.5
port=9100
token=s3cr3t,with comma
call_timeout_ms=5000
max_message_bytes=1048576
)";

} // namespace

TEST_F(SessionFile, RoutinesReportTheLoadedSession)
{
    HostSession().LoadFromFile(write(FullFile));
    EXPECT_EQ(EmprProc(), QStringLiteral("01"));
    EXPECT_EQ(FiliProc(), QStringLiteral("0001"));
    EXPECT_EQ(FiliProcFat(), QStringLiteral("0002"));
    EXPECT_EQ(Operador(), QStringLiteral("JOANA"));
    EXPECT_EQ(ModuloAtiv(), 14);
    EXPECT_TRUE(ModuFili());
    EXPECT_EQ(WebURL(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(WebPort(), 9100);
    EXPECT_EQ(HostSession().AccessToken(), QStringLiteral("s3cr3t,with comma"));
    EXPECT_EQ(HostSession().CallTimeoutMs(), 5000);
    EXPECT_EQ(HostSession().MaxMessageBytes(), 1048576);
    // a branch's own processing date, else the session's
    EXPECT_EQ(DataProc("0003"), QDate(2024, 1, 15));
    EXPECT_EQ(DataProc("0001"), QDate(2024, 2, 29));
    EXPECT_EQ(PriDiaMes(DataProc(FiliProc())), QDate(2024, 2, 1));
}

TEST_F(SessionFile, MissingKeysTakeTheirDefaults)
{
    HostSession().LoadFromFile(write("[session]\nbranch=0007\n"));
    EXPECT_EQ(FiliProcFat(), QStringLiteral("0007")); // billing branch defaults to the branch
    EXPECT_EQ(EmprProc(), QString());
    EXPECT_FALSE(ModuFili());
    EXPECT_EQ(ModuloAtiv(), 0);
    EXPECT_EQ(WebURL(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(WebPort(), Session::DefaultPort);
    EXPECT_EQ(DataProc("0007"), QDate::currentDate());
    EXPECT_TRUE(HostSession().AccessToken().isEmpty()); // no built-in token
}

TEST_F(SessionFile, EnvironmentTokenWinsOverTheFile)
{
    HostSession().LoadFromFile(write(FullFile));
    qputenv(Session::TokenEnvironmentVariable, "from-env");
    EXPECT_EQ(HostSession().AccessToken(), QStringLiteral("from-env"));
    qputenv(Session::TokenEnvironmentVariable, "");
    EXPECT_EQ(HostSession().AccessToken(), QStringLiteral("s3cr3t,with comma"));
}

TEST_F(SessionFile, BadFileRaisesAndKeepsTheSessionAsItWas)
{
    HostSession().LoadFromFile(write(FullFile));
    const struct {
        const char *content;
        const char *key;
    } cases[] = {
        {"[server]\nport=0\ntoken=topsecret\n", "server/port"},
        {"[server]\nport=80a\ntoken=topsecret\n", "server/port"},
        {"[server]\nport=70000\n", "server/port"},
        {"[session]\nbranch_fixed=talvez\n", "session/branch_fixed"},
        {"[session]\nprocessing_date=31/02/2024\n", "session/processing_date"},
        {"[session]\nactive_module=300\n", "session/active_module"},
        {"[processing_dates]\n0001=ontem\n", "processing_dates/0001"},
        {"[server]\nfallback=10.0.0.6:0\n", "server/fallback"},
        {"[server]\nfallback=10.0.0.6:, 10.0.0.7\n", "server/fallback"},
        {"[server]\nfallback=[::1\n", "server/fallback"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        try {
            HostSession().LoadFromFile(write(c.content, QStringLiteral("bad.ini")));
            ADD_FAILURE() << "no error";
        } catch (const ESessionError &error) {
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.key))) << error.what();
            EXPECT_FALSE(error.message().contains(QStringLiteral("topsecret")));
        }
        EXPECT_EQ(WebPort(), 9100);
        EXPECT_EQ(ModuloAtiv(), 14);
        EXPECT_TRUE(ModuFili());
    }
    EXPECT_THROW(HostSession().LoadFromFile(dir.filePath("absent.ini")), ESessionError);
    EXPECT_EQ(EmprProc(), QStringLiteral("01"));
}

TEST_F(SessionFile, FallbackServersAreReadInOrderWithTheSessionPortByDefault)
{
    HostSession().LoadFromFile(write("[server]\nport=9100\nfallback=10.0.0.6, srv-b:9200 ,[::1]:9300,[fe80::1]\n"));
    const QList<ServerAddress> expected{{QStringLiteral("10.0.0.6"), 9100},
                                        {QStringLiteral("srv-b"), 9200},
                                        {QStringLiteral("::1"), 9300},
                                        {QStringLiteral("fe80::1"), 9100}};
    EXPECT_EQ(HostSession().FallbackServers(), expected);
    HostSession().LoadFromFile(write("[server]\nhost=10.0.0.5\n"));
    EXPECT_TRUE(HostSession().FallbackServers().isEmpty());
}

TEST_F(SessionFile, SettersRefuseImpossibleValues)
{
    Session &s = HostSession();
    EXPECT_THROW(s.SetServerPort(0), ESessionError);
    EXPECT_THROW(s.SetActiveModule(256), ESessionError);
    EXPECT_THROW(s.SetProcessingDate(QDate(2023, 2, 29)), ESessionError);
    s.SetProcessingDate("0009", QDate(2023, 12, 31));
    EXPECT_EQ(DataProc("0009"), QDate(2023, 12, 31));
    EXPECT_EQ(WebPort(), Session::DefaultPort);
}
