// The sign-in dialog on the real nfse-appserver, with real keys: the right password
// signs in with the operator and rights the server keeps and a key the server then
// accepts; a wrong password and an unknown user get the same refusal and leave the
// dialog up; Escape gives up; the sign-out revokes the key, so a later call with it
// meets the ended session. On a user of its own (JOANA), so that the wrong passwords
// tried here never lock the suites' clerk.
#include "tests/support/ModalDriver.h"
#include "tests/support/ScreenEnvironment.h"
#include "tests/support/SignIn.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/core/session/SignIn.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/net/TNetConnection.h"
#include "platform/host/TfrmEntrar.h"

#include <QLineEdit>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

using nfse_test::ActiveModal;
using nfse_test::When;

namespace {

const QString Password = QStringLiteral("s3nha-da-Joana");
const QString Refused = QStringLiteral("Usuário ou senha inválidos.");

class SignInRealServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        screens::Environment &environment = screens::Environment::Get();
        ASSERT_TRUE(environment.Ready()) << environment.Problem().toStdString();
        saved = HostSession();
        environment.UseRealServer();
        ASSERT_NO_THROW(nfse_test::EnsureUser(environment.DatabasePath(), QStringLiteral("JOANA"), Password,
                                              {QStringLiteral("listar"), QStringLiteral("email")},
                                              QStringLiteral("Joana Prado")));
        auto recorder = std::make_unique<RecordingPresenter>();
        messages = recorder.get();
        previous = SetPresenter(std::move(recorder));
    }
    void TearDown() override
    {
        SetPresenter(std::move(previous));
        HostSession() = saved;
    }

    // Clicks the user field, types over it, Tab, the password, Return.
    static void Type(TfrmEntrar &dialog, const QString &user, const QString &password)
    {
        QTest::mouseClick(dialog.edtUsuario, Qt::LeftButton);
        QTest::keyClick(dialog.edtUsuario, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(dialog.edtUsuario, user);
        QTest::keyClick(dialog.edtUsuario, Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), password);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }

    // A list call of the screen's kind, with the session in force.
    static Variant ListCall()
    {
        TNetConnection net;
        net.ServerName = QString::fromLatin1(AppServer::ServerName);
        net.Host = HostSession().ServerHost();
        net.Port = quint16(HostSession().ServerPort());
        net.ThrowException = true;
        net.Open();
        return net.AppServer().Call(QString::fromLatin1(AppServer::Method::GetTipoOper),
                                    {Variant(QString()), Variant(QStringLiteral("T")), Variant(QStringLiteral("S"))});
    }

    Session saved;
    RecordingPresenter *messages = nullptr;
    std::unique_ptr<MessagePresenter> previous;
};

TEST_F(SignInRealServer, WrongThenRightPasswordThenSignOut)
{
    QStringList refusals;
    When(QStringLiteral("sign-in dialog"), [] { return ActiveModal<TfrmEntrar>() != nullptr; }, [&] {
        TfrmEntrar &dialog = *ActiveModal<TfrmEntrar>();
        Type(dialog, QStringLiteral("joana"), QStringLiteral("errada"));
        Type(dialog, QStringLiteral("ninguem"), Password);
        EXPECT_EQ(ActiveModal<TfrmEntrar>(), &dialog);
        Type(dialog, QStringLiteral("joana"), Password);
        for (const RecordedMessage &m : messages->messages)
            refusals.append(m.text);
        if (ActiveModal<TfrmEntrar>() == &dialog)
            dialog.reject(); // not signed in: the checks below say why, the test goes on
    });
    ASSERT_TRUE(PedeEntrada(nullptr)) << refusals.join(u'|').toStdString();
    // The wrong password and the unknown user read the same.
    EXPECT_EQ(refusals, (QStringList{Refused, Refused}));

    const Session &session = HostSession();
    EXPECT_EQ(session.OperatorCode(), QStringLiteral("JOANA"));
    EXPECT_EQ(session.OperatorName(), QStringLiteral("Joana Prado"));
    EXPECT_EQ(session.Rights(), (QStringList{QStringLiteral("listar"), QStringLiteral("email")}));
    EXPECT_EQ(session.SessionKey().size(), 64);
    EXPECT_NE(session.SessionKey(), saved.SessionKey());
    const QString key = session.SessionKey();
    bool failed = true;
    Variant payload;
    ASSERT_TRUE(AppServer::Unwrap(ListCall(), failed, payload));
    EXPECT_FALSE(failed) << payload.toString().toStdString();

    // Signed out, the same key is refused by the server.
    SignIn::Leave();
    EXPECT_FALSE(HostSession().SignedIn());
    HostSession().SetSessionKey(key);
    EXPECT_TRUE(SignIn::IsSessionEnded(ListCall()));
}

// The first server of the installation down: the sign-in, like every connection, goes
// to the next one, and the key it gives serves the calls that fail over too.
TEST_F(SignInRealServer, FailsOverToTheNextServerWhenTheFirstIsDown)
{
    const ServerAddress real{HostSession().ServerHost(), HostSession().ServerPort()};
    quint16 dead = 0;
    {
        QTcpServer probe; // a port nothing listens on once it closes
        probe.listen(QHostAddress::LocalHost, 0);
        dead = probe.serverPort();
    }
    HostSession().SetServerHost(QStringLiteral("127.0.0.1"));
    HostSession().SetServerPort(dead);
    HostSession().SetFallbackServers({real});
    ASSERT_EQ(SignIn::Enter(QStringLiteral("joana"), Password), QString());
    EXPECT_EQ(HostSession().OperatorCode(), QStringLiteral("JOANA"));
    bool failed = true;
    Variant payload;
    ASSERT_TRUE(AppServer::Unwrap(ListCall(), failed, payload));
    EXPECT_FALSE(failed) << payload.toString().toStdString();

    // With no other server the refusal is the connection's own.
    HostSession().SetFallbackServers({});
    EXPECT_TRUE(SignIn::Enter(QStringLiteral("joana"), Password).contains(QString::number(dead)));
    SignIn::Leave();
}

TEST_F(SignInRealServer, EscapeGivesUpAndTheSessionStaysAsItWas)
{
    When(QStringLiteral("sign-in dialog"), [] { return ActiveModal<TfrmEntrar>() != nullptr; }, [] {
        TfrmEntrar &dialog = *ActiveModal<TfrmEntrar>();
        QTest::keyClicks(dialog.edtUsuario, QStringLiteral("joana"));
        QTest::keyClick(dialog.edtUsuario, Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), Password);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    EXPECT_FALSE(PedeEntrada(nullptr));
    EXPECT_TRUE(messages->messages.isEmpty());
    EXPECT_EQ(HostSession().SessionKey(), saved.SessionKey());
    EXPECT_NE(HostSession().OperatorCode(), QStringLiteral("JOANA"));
}

} // namespace
