// The sign-in on the client side, driven with real keys under Qt's offscreen
// platform: the dialog (Enter signs in, Escape gives up, a refusal shows the
// server's text and keeps the dialog with the password cleared), what the sign-in
// sends and takes from the reply, the session key on every later call, the sign-out,
// and a call that meets an ended session (the message, a new sign-in, no resend).
// Against the scripted server, which gives the replies the client must cope with;
// the real server's sign-in is in SignInRealServerTest.cpp.
#include "tests/appserver/ScriptedServer.h"
#include "tests/support/ModalDriver.h"

#include "contracts/AppServer.h"
#include "contracts/HostRoutines.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/core/session/SignIn.h"
#include "platform/framework/gui/base/Abort.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/net/TNetConnection.h"
#include "platform/host/TfrmEntrar.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using nfse_test::ActiveModal;
using nfse_test::When;

namespace {

// Sixty-four lower-case hex digits, the shape of key the client accepts. The odd-reply cases spoil
// it in one way each: cut to 63 characters, or turned to upper case.
const QString Key = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
// Compared word for word: a refusal's text must reach the clerk unchanged.
const QString Refused = QStringLiteral("Usuário ou senha inválidos.");
const QString Ended = QStringLiteral("Sessão encerrada ou expirada: entre novamente no sistema.");

// Builds the payload of a good sign-in, which the client reads by position: key, operator code,
// operator name, and the rights as one comma-separated string. Pass another key to tell one
// sign-in from the next.
Variant Granted(const QString &key = Key)
{
    return Variant::array({Variant(key), Variant(QStringLiteral("JOANA")), Variant(QStringLiteral("Joana Prado")),
                           Variant(QStringLiteral("listar,transmitir,email"))});
}

// The session, the presenter and the sign-in-again handler are global to the process, so the
// fixture swaps in its own and puts the rest back afterwards. Messages go to a recorder, so tests
// can count them and read their text.
class SignInScripted : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Listen());
        // The suite's other tests keep the session they had (the clerk's key).
        saved = HostSession();
        // The reset comes after the copy above and leaves no key behind, so the first sign-in call
        // can be checked to carry an empty session.
        HostSession().Reset();
        HostSession().SetServerHost(QStringLiteral("127.0.0.1"));
        HostSession().SetServerPort(server.Port());
        HostSession().SetAccessToken(QStringLiteral("token-de-teste"));
        HostSession().SetCallTimeoutMs(10000);
        auto recorder = std::make_unique<RecordingPresenter>();
        // The raw pointer is taken before the move, because the recorder then belongs to the
        // presenter slot. It is good only until TearDown puts the former presenter back.
        messages = recorder.get();
        previous = SetPresenter(std::move(recorder));
    }
    void TearDown() override
    {
        // A test's handler captures that test's local variables by reference, and they are gone by
        // now. Left in place, it would touch dead variables on the next ended session.
        SignIn::SetSignInAgain({});
        SetPresenter(std::move(previous));
        HostSession() = saved;
    }

    // Runs the dialog; `act` is what the clerk does once it shows.
    bool Dialog(const std::function<void(TfrmEntrar &)> &act, const QString &user = {})
    {
        // The action is set up before the dialog opens, because PedeEntrada does not return until
        // the dialog is closed. The action therefore has to end by closing it, with an accepted
        // sign-in (true) or by giving up (false).
        When(QStringLiteral("sign-in dialog"), [] { return ActiveModal<TfrmEntrar>() != nullptr; },
             [&] { act(*ActiveModal<TfrmEntrar>()); });
        return PedeEntrada(nullptr, user);
    }

    // Picks the recorded calls of one method, in the order they came. The result is a copy, so a
    // list taken earlier does not grow with later calls; ask again after each step that may send
    // something.
    QList<Rpc::Request> CallsOf(const QString &method) const
    {
        QList<Rpc::Request> found;
        for (const Rpc::Request &call : server.calls)
            if (call.method == method)
                found.append(call);
        return found;
    }

    ScriptedServer server;
    Session saved;
    RecordingPresenter *messages = nullptr;
    std::unique_ptr<MessagePresenter> previous;
};

// The typed "joana" goes out as typed, while the session takes the code from the reply, "JOANA".
// The differing case shows which of the two ends up in each place.
TEST_F(SignInScripted, EnterSignsInWithTheTypedUserAndTheReplyMakesTheSession)
{
    server.Script(QStringLiteral("Entrar"), ScriptedServer::Reply::Payload(Granted()));
    bool masked = false;
    const bool signedIn = Dialog([&](TfrmEntrar &dialog) {
        EXPECT_EQ(QApplication::focusWidget(), dialog.edtUsuario);
        // Read while the dialog is up and kept in a local, since the dialog is not available after
        // Dialog returns.
        masked = dialog.edtSenha->echoMode() == QLineEdit::Password;
        QTest::keyClicks(dialog.edtUsuario, QStringLiteral("joana"));
        QTest::keyClick(dialog.edtUsuario, Qt::Key_Tab);
        // The keys go to whatever has the focus, not to edtSenha by name, so the test also proves
        // that Tab leads from the user to the password.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("s3nh@X"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    EXPECT_TRUE(signedIn);
    EXPECT_TRUE(masked);
    EXPECT_TRUE(messages->messages.isEmpty());

    const QList<Rpc::Request> calls = CallsOf(QStringLiteral("Entrar"));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].server, QStringLiteral("Sessao"));
    EXPECT_EQ(calls[0].token, QStringLiteral("token-de-teste"));
    // No key exists before the sign-in, so this call goes out without one, though it does carry
    // the access token.
    EXPECT_TRUE(calls[0].session.isEmpty());
    ASSERT_EQ(calls[0].args.size(), 3);
    EXPECT_EQ(calls[0].args[0].toString(), QStringLiteral("joana"));
    EXPECT_EQ(calls[0].args[1].toString(), QStringLiteral("s3nh@X"));
    EXPECT_FALSE(calls[0].args[2].toString().isEmpty()); // the workstation

    const Session &session = HostSession();
    EXPECT_EQ(session.SessionKey(), Key);
    EXPECT_EQ(session.OperatorCode(), QStringLiteral("JOANA"));
    EXPECT_EQ(session.OperatorName(), QStringLiteral("Joana Prado"));
    // The reply's "listar,transmitir,email" must come out as three separate rights in the same
    // order.
    EXPECT_EQ(session.Rights(), (QStringList{QStringLiteral("listar"), QStringLiteral("transmitir"),
                                             QStringLiteral("email")}));
    // The host routine has to agree with the session: the server's code, not the typed text.
    EXPECT_EQ(Operador(), QStringLiteral("JOANA"));
}

TEST_F(SignInScripted, ARefusalShowsTheServersTextAndTheDialogStaysForAnotherTry)
{
    server.Script(QStringLiteral("Entrar"), ScriptedServer::Reply::Failure(Refused));
    bool stayed = false;
    bool cleared = false;
    bool onPassword = false;
    const bool signedIn = Dialog([&](TfrmEntrar &dialog) {
        QTest::keyClicks(dialog.edtUsuario, QStringLiteral("joana"));
        QTest::keyClick(dialog.edtUsuario, Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("errada"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // These checks come right after Return, so the call, the refusal and the clearing must all
        // be done within the handling of that key. The results are kept in locals and tested once
        // the dialog is gone.
        stayed = ActiveModal<TfrmEntrar>() == &dialog;
        cleared = dialog.edtSenha->text().isEmpty();
        onPassword = QApplication::focusWidget() == dialog.edtSenha;
        // The user name survives the refusal, so only the password has to be typed again.
        EXPECT_EQ(dialog.edtUsuario->text(), QStringLiteral("joana"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    EXPECT_FALSE(signedIn);
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(cleared);
    EXPECT_TRUE(onPassword);
    ASSERT_EQ(messages->messages.size(), 1);
    EXPECT_EQ(messages->messages[0].kind, MessageKind::Error);
    EXPECT_EQ(messages->messages[0].text, Refused);
    EXPECT_FALSE(HostSession().SignedIn());
    EXPECT_TRUE(HostSession().OperatorCode().isEmpty());
}

// Covers both ways out and both ways in: with no user given the keys start in the user field, with
// a known one the field is filled beforehand.
TEST_F(SignInScripted, EscapeAndCancelarGiveUpWithoutACall)
{
    const bool byEscape = Dialog([](TfrmEntrar &dialog) { QTest::keyClick(dialog.edtUsuario, Qt::Key_Escape); });
    const bool byButton = Dialog([](TfrmEntrar &dialog) {
        EXPECT_EQ(dialog.edtUsuario->text(), QStringLiteral("JOANA"));
        EXPECT_EQ(QApplication::focusWidget(), dialog.edtSenha); // the user is known: straight to the password
        QTest::mouseClick(dialog.btnCancelar, Qt::LeftButton);
    }, QStringLiteral("JOANA"));
    EXPECT_FALSE(byEscape);
    EXPECT_FALSE(byButton);
    EXPECT_TRUE(server.calls.isEmpty());
    EXPECT_TRUE(messages->messages.isEmpty());
}

TEST_F(SignInScripted, AnEmptyUserIsAskedForWithoutACall)
{
    const bool signedIn = Dialog([&](TfrmEntrar &dialog) {
        QTest::keyClick(dialog.edtUsuario, Qt::Key_Return);
        // The message has been recorded by now and the dialog must still be open, so that the
        // clerk can fill in the user.
        EXPECT_EQ(ActiveModal<TfrmEntrar>(), &dialog);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    EXPECT_FALSE(signedIn);
    EXPECT_TRUE(server.calls.isEmpty());
    ASSERT_EQ(messages->messages.size(), 1);
    EXPECT_EQ(messages->messages[0].text, QStringLiteral("Informe o usuário."));
}

// A reply the client cannot trust signs nobody in, and the session kept its former user.
TEST_F(SignInScripted, AnOddReplySignsNobodyIn)
{
    // The former user is ANA, unlike the users in the replies. The "three items" case carries this
    // very Key, so there only the operator code would show that the reply was wrongly taken.
    HostSession().SetSignedIn(Key, QStringLiteral("ANA"), QStringLiteral("Ana"), {QStringLiteral("listar")});
    const QString invalid = QStringLiteral("Resposta inválida do servidor de aplicação à entrada no sistema.");
    struct Case {
        const char *name;
        ScriptedServer::Reply reply;
        QString expected;
    };
    // Payload and Failure wrap what they are given as the server does, while Answer sends the
    // value as it stands. That is how the unwrapped reply and the failure with an empty text are
    // made.
    const Case cases[] = {
        {"short key", ScriptedServer::Reply::Payload(Granted(Key.left(63))), invalid},
        {"upper-case key", ScriptedServer::Reply::Payload(Granted(Key.toUpper())), invalid},
        {"three items",
         ScriptedServer::Reply::Payload(Variant::array({Variant(Key), Variant(QStringLiteral("X")), Variant(QString())})),
         invalid},
        {"not wrapped", ScriptedServer::Reply::Answer(Variant(QStringLiteral("ok"))), invalid},
        {"failure without text", ScriptedServer::Reply::Answer(AppServer::WrapFailure(QString())),
         QStringLiteral("O servidor de aplicação recusou a entrada sem dizer o motivo.")},
        {"locked user, as the server says", ScriptedServer::Reply::Failure(Refused), Refused},
    };
    for (const Case &c : cases) {
        server.Script(QStringLiteral("Entrar"), c.reply);
        // Enter is called without the dialog and returns the text to show; an empty string means
        // signed in. The case's name is printed on a failure, since the loop shares these lines.
        EXPECT_EQ(SignIn::Enter(QStringLiteral("joana"), QStringLiteral("x")), c.expected) << c.name;
        EXPECT_EQ(HostSession().SessionKey(), Key) << c.name;
        EXPECT_EQ(HostSession().OperatorCode(), QStringLiteral("ANA")) << c.name;
    }
    // With the server closed the sign-in must still return a text and not throw. Only its
    // beginning is compared.
    server.Close();
    EXPECT_TRUE(SignIn::Enter(QStringLiteral("joana"), QStringLiteral("x"))
                    .startsWith(QStringLiteral("Não foi possível conectar ao servidor de aplicação")));
}

// After the sign-in every call of a screen's connection carries the key (a new
// sign-in's key at once, on the same connection); the sign-out revokes it at the
// server and forgets it here.
TEST_F(SignInScripted, EveryCallCarriesTheSessionKeyAndTheSignOutRevokesIt)
{
    server.Script(QStringLiteral("Entrar"), ScriptedServer::Reply::Payload(Granted()));
    server.Script(QStringLiteral("GetTipoOper"), ScriptedServer::Reply::Payload(Variant(QStringLiteral("ok"))));
    server.Script(QStringLiteral("Sair"), ScriptedServer::Reply::Payload(Variant()));
    ASSERT_EQ(SignIn::Enter(QStringLiteral("joana"), QStringLiteral("s")), QString());

    TNetConnection net;
    net.ServerName = QString::fromLatin1(AppServer::ServerName);
    net.Host = QStringLiteral("127.0.0.1");
    net.Port = server.Port();
    net.ThrowException = true;
    net.Open();
    net.AppServer().Call(QStringLiteral("GetTipoOper"), {});
    // Also 64 lower-case hex digits, so it is accepted, yet it differs from Key and shows which
    // sign-in a call belongs to.
    const QString second = QString(64, QLatin1Char('e'));
    server.Script(QStringLiteral("Entrar"), ScriptedServer::Reply::Payload(Granted(second)));
    ASSERT_EQ(SignIn::Enter(QStringLiteral("joana"), QStringLiteral("s")), QString());
    // The connection was opened under the first key and is not reopened. The second key on this
    // call proves that the key is read at each call, not kept from Open.
    net.AppServer().Call(QStringLiteral("GetTipoOper"), {});

    const QList<Rpc::Request> calls = CallsOf(QStringLiteral("GetTipoOper"));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].session, Key);
    EXPECT_EQ(calls[1].session, second);

    SignIn::Leave();
    const QList<Rpc::Request> leaves = CallsOf(QStringLiteral("Sair"));
    ASSERT_EQ(leaves.size(), 1);
    EXPECT_EQ(leaves[0].server, QStringLiteral("Sessao"));
    // The key being revoked is the latest one, so it must be sent before the session forgets it.
    EXPECT_EQ(leaves[0].session, second);
    EXPECT_FALSE(HostSession().SignedIn());
    EXPECT_TRUE(HostSession().OperatorCode().isEmpty());
    // Signed out, nothing more is sent on leaving; an unreachable server does not fail it.
    SignIn::Leave();
    EXPECT_EQ(CallsOf(QStringLiteral("Sair")).size(), 1);
    // Signed in again by hand, because a signed-out Leave sends nothing and would never meet the
    // closed server.
    HostSession().SetSignedIn(Key, QStringLiteral("JOANA"), {}, {});
    server.Close();
    SignIn::Leave();
    EXPECT_FALSE(HostSession().SignedIn());
}

// A call whose session has ended: the server's message, then the new sign-in, then
// the silent abort; the refused call is not sent again.
TEST_F(SignInScripted, AnEndedSessionAsksForANewSignInAndNothingIsResent)
{
    // This failure and the one scripted at the end differ only in their text, so the text is what
    // makes the client ask for a new sign-in.
    server.Script(QStringLiteral("Cancelamento"), ScriptedServer::Reply::Failure(Ended));
    server.Script(QStringLiteral("Entrar"), ScriptedServer::Reply::Payload(Granted()));
    // An old key of 64 letters "a", different from the one Entrar will grant, so the last key
    // check shows that the session was really replaced.
    HostSession().SetSignedIn(QString(64, QLatin1Char('a')), QStringLiteral("JOANA"), {}, {});
    int asked = 0;
    int messagesBefore = -1;
    SignIn::SetSignInAgain([&] {
        ++asked;
        // Counts the messages at the moment of asking: 1 means the server's text was shown before
        // the dialog, 0 would mean the order was reversed. The initial -1 marks a handler that
        // never ran.
        messagesBefore = int(messages->messages.size());
        EXPECT_TRUE(PedeEntrada(nullptr, HostSession().OperatorCode()));
    });
    // Set up before the call, because the dialog opens inside CheckResultServ, which does not
    // return until the sign-in is over.
    When(QStringLiteral("sign-in dialog again"), [] { return ActiveModal<TfrmEntrar>() != nullptr; }, [] {
        TfrmEntrar *dialog = ActiveModal<TfrmEntrar>();
        // The operator's code must outlast the ended session, since the handler passes it on to
        // fill the user field.
        EXPECT_EQ(dialog->edtUsuario->text(), QStringLiteral("JOANA"));
        QTest::keyClicks(dialog->edtSenha, QStringLiteral("s"));
        QTest::keyClick(dialog->edtSenha, Qt::Key_Return);
    });

    TNetConnection net;
    net.ServerName = QString::fromLatin1(AppServer::ServerName);
    net.Host = QStringLiteral("127.0.0.1");
    net.Port = server.Port();
    net.Open();
    bool aborted = false;
    try {
        // Call brings back the wrapped failure; CheckResultServ then shows it, asks for the
        // sign-in and throws EAbort. The abort comes even though the sign-in succeeded, so the
        // code after a refused call does not run on.
        CheckResultServ(net.AppServer().Call(QStringLiteral("Cancelamento"), {}), true, 0);
    } catch (const EAbort &) {
        aborted = true;
    }
    EXPECT_TRUE(aborted);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(messagesBefore, 1); // the message came first
    ASSERT_EQ(messages->messages.size(), 1);
    EXPECT_EQ(messages->messages[0].text, Ended);
    // Still one call although a valid key is now at hand: repeating the cancellation is left to
    // the clerk.
    EXPECT_EQ(CallsOf(QStringLiteral("Cancelamento")).size(), 1);
    EXPECT_EQ(HostSession().SessionKey(), Key);

    // Any other failure is only shown.
    server.Script(QStringLiteral("Cancelamento"), ScriptedServer::Reply::Failure(QStringLiteral("Outra falha.")));
    EXPECT_THROW(CheckResultServ(net.AppServer().Call(QStringLiteral("Cancelamento"), {}), true, 0), EAbort);
    // The count stays at 1 from the first part: this failure aborts as well, but without a new
    // sign-in.
    EXPECT_EQ(asked, 1);
}

} // namespace
