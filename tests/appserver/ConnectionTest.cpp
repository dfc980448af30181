// TNetConnection against the scripted test server: arguments arrive exactly, the
// connection reports a refusal once and later calls fail instead of hanging, a
// dropped link, a late answer, an oversized or garbled answer all become clear
// errors, and while a call waits the UI keeps running but takes no user input.
#include "tests/appserver/ClosedPort.h"
#include "tests/appserver/ScriptedServer.h"

#include "contracts/AppServer.h"
#include "contracts/HostRoutines.h"
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/gui/base/Abort.h"
#include "screens/Cli_4113700_01/NotaFiscalRecordSets.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/net/TNetConnection.h"
#include "platform/framework/core/base/HostLog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#ifdef NFSE_HAVE_QPA
#include <qpa/qwindowsysteminterface.h>
#endif

#include <gtest/gtest.h>

namespace {

RecordingPresenter &Recorder() { return static_cast<RecordingPresenter &>(Presenter()); }

// A form with the by-name BeforeConnect handler, as the screen has.
class ConnectForm : public QObject {
    Q_OBJECT
public:
    quint16 port = 0;
    int beforeConnect = 0;
    Q_INVOKABLE void net4113700BeforeConnect(QObject *Sender)
    {
        ++beforeConnect;
        auto *net = static_cast<TNetConnection *>(Sender);
        net->Host = QStringLiteral("127.0.0.1");
        net->Port = port;
    }
};

class Connection : public ::testing::Test {
protected:
    void SetUp() override
    {
        Recorder().messages.clear();
        ASSERT_TRUE(server.Listen());
        form.port = server.Port();
        net.setObjectName(QStringLiteral("net4113700"));
        net.ServerName = QString::fromLatin1(AppServer::ServerName);
        net.Token = QStringLiteral("tk");
        net.BindEventsByName(&form);
    }

    QString CallFailure(const QString &method, const VariantArray &args = {})
    {
        try {
            net.AppServer().Call(method, args);
        } catch (const ENetError &error) {
            return error.message();
        }
        return {};
    }

    ScriptedServer server;
    ConnectForm form;
    TNetConnection net;
};

} // namespace

TEST_F(Connection, CallCarriesServerTokenAndArgumentsExactly)
{
    server.Script("GetNotaFiscal", ScriptedServer::Reply::Payload(Variant::packet("pacote")));
    net.Open();
    ASSERT_TRUE(net.Connected());
    EXPECT_EQ(form.beforeConnect, 1);
    const VariantArray args{Variant(""), Variant("T"), Variant("01"), Variant(), Variant::null(),
                            Variant(QDateTime(QDate(2026, 1, 1), QTime(0, 0))),
                            Variant(QDateTime(QDate(2026, 1, 31), QTime(0, 0)))};
    const Variant answer = net.AppServer().Call("GetNotaFiscal", args);
    EXPECT_EQ(answer, AppServer::WrapResult(Variant::packet("pacote")));
    ASSERT_EQ(server.calls.size(), 1);
    EXPECT_EQ(server.calls[0].server, "DFS61000.rdm4113700");
    EXPECT_EQ(server.calls[0].token, "tk");
    EXPECT_EQ(server.calls[0].method, "GetNotaFiscal");
    EXPECT_EQ(server.calls[0].args, args);
    EXPECT_TRUE(Recorder().messages.isEmpty());
}

TEST_F(Connection, RefusedAtCreationIsReportedOnceAndLaterCallsFailFast)
{
    const ClosedPort closed;
    form.port = closed.Port();
    net.Open();
    EXPECT_FALSE(net.Connected());
    ASSERT_EQ(Recorder().messages.size(), 1);
    EXPECT_EQ(Recorder().messages[0].kind, MessageKind::Error);
    EXPECT_NE(Recorder().messages[0].text.indexOf("Não foi possível conectar ao servidor de aplicação"), -1);
    EXPECT_NE(Recorder().messages[0].text.indexOf(QString::number(form.port)), -1);

    QElapsedTimer clock;
    clock.start();
    const QString failure = CallFailure("GetTipoOper");
    EXPECT_NE(failure.indexOf("Sem conexão com o servidor de aplicação"), -1) << failure.toStdString();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(Recorder().messages.size(), 1); // the component does not report again
}

TEST_F(Connection, ThrowExceptionOnRaisesInsteadOfReporting)
{
    const ClosedPort closed;
    form.port = closed.Port();
    net.ThrowException = true;
    EXPECT_THROW(net.Open(), ENetError);
    EXPECT_TRUE(Recorder().messages.isEmpty());
}

TEST_F(Connection, ClosedConnectionRefusesCalls)
{
    net.Open();
    net.Close();
    EXPECT_FALSE(net.Connected());
    EXPECT_NE(CallFailure("GetTipoOper").indexOf("fechada"), -1);
}

TEST_F(Connection, TransportFailuresBecomeClearErrors)
{
    struct Case {
        const char *what;
        ScriptedServer::Reply reply;
        const char *expected;
    };
    QByteArray garbage("\xc1\xc1\xc1", 3);
    const Case cases[] = {
        {"dropped during the call", ScriptedServer::Reply::Drop(50), "perdida durante a chamada de M"},
        {"late answer", ScriptedServer::Reply::Silent(), "não respondeu à chamada de M"},
        {"bytes out of protocol", ScriptedServer::Reply::Raw(garbage), "inválida"},
        {"transport error", ScriptedServer::Reply::Error("Método indisponível."), "Método indisponível."},
    };
    net.CallTimeoutMs = 700;
    for (const Case &c : cases) {
        server.Script("M", c.reply);
        net.Open();
        ASSERT_TRUE(net.Connected()) << c.what;
        const QString failure = CallFailure("M");
        EXPECT_NE(failure.indexOf(QString::fromUtf8(c.expected)), -1) << c.what << ": " << failure.toStdString();
    }
    // After all that the connection still works: the next call reconnects.
    server.Script("M", ScriptedServer::Reply::Payload(Variant("ok")));
    EXPECT_EQ(net.AppServer().Call("M"), AppServer::WrapResult(Variant("ok")));
    EXPECT_TRUE(Recorder().messages.isEmpty());
}

// The host's log: one line per call with the server, method, time and outcome, the
// error the clerk is shown, never the token or an argument.
TEST_F(Connection, EachCallAndEachErrorShownIsALineOfTheHostLog)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nfse-host.log"));
    ASSERT_TRUE(hostlog::Open(path));
    server.Script("Lista", ScriptedServer::Reply::Payload(Variant("ok")));
    server.Script("Recusa", ScriptedServer::Reply::Failure(QStringLiteral("Empresa sem\ninscrição.")));
    server.Script("Cai", ScriptedServer::Reply::Drop(20));
    net.Open();
    net.AppServer().Call("Lista", {Variant("argumento-secreto")});
    net.AppServer().Call("Recusa");
    CallFailure("Cai");
    ShowError(QStringLiteral("Nenhuma nota selecionada."));
    hostlog::Close();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << lines.join(u'\n').toStdString();
    const QString at = QStringLiteral("servidor=127.0.0.1:%1 ").arg(form.port);
    const QRegularExpression ok(QStringLiteral("chamada %1metodo=\"Lista\" ms=[0-9]+ resultado=ok$").arg(at));
    EXPECT_TRUE(ok.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("metodo=\"Recusa\" ms=%1 resultado=falha \"Empresa sem inscrição.\"")
                                      .arg(lines[1].section(QStringLiteral("ms="), 1).section(u' ', 0, 0))))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral("metodo=\"Cai\"")) &&
                lines[2].contains(QStringLiteral("resultado=erro \"A conexão com o servidor de aplicação foi perdida")))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("erro mostrado ao usuário: \"Nenhuma nota selecionada.\"")));
    const QString all = lines.join(u'\n');
    EXPECT_FALSE(all.contains(QStringLiteral("tk")) || all.contains(QStringLiteral("argumento-secreto")));
}

TEST_F(Connection, OversizedAnswerIsRefused)
{
    net.MaxMessageBytes = 4096;
    server.Script("GetNotaFiscal", ScriptedServer::Reply::Payload(Variant::packet(QByteArray(100000, 'x'))));
    net.Open();
    const QString failure = CallFailure("GetNotaFiscal");
    EXPECT_NE(failure.indexOf("tamanho máximo"), -1) << failure.toStdString();
    EXPECT_FALSE(net.Connected());
}

TEST_F(Connection, OversizedRequestIsNotSent)
{
    net.MaxMessageBytes = 4096;
    net.Open();
    const QString failure = CallFailure("Transmissao", {Variant::packet(QByteArray(10000, 'x'))});
    EXPECT_NE(failure.indexOf("excede o tamanho máximo"), -1) << failure.toStdString();
    EXPECT_TRUE(server.calls.isEmpty());
    EXPECT_TRUE(net.Connected());
}

TEST_F(Connection, WaitKeepsTimersRunningAndDefersUserInput)
{
    server.Script("GetTipoOper", ScriptedServer::Reply::Payload(Variant("ok"), 400));
    QLineEdit edit;
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    net.Open();
    int ticks = 0;
    QString textDuringCall = "?";
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
#ifdef NFSE_HAVE_QPA
    // A key press as the platform delivers it: queued as window-system input.
    QTimer::singleShot(50, [&] {
        QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
            edit.windowHandle(), QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    });
#endif
    QTimer::singleShot(250, [&] { textDuringCall = edit.text(); });
    EXPECT_EQ(net.AppServer().Call("GetTipoOper"), AppServer::WrapResult(Variant("ok")));
    EXPECT_GE(ticks, 5); // the loop kept running: timers fire, windows paint
#ifdef NFSE_HAVE_QPA
    EXPECT_EQ(textDuringCall, QString()); // the key waited for the call to end...
    QTRY_COMPARE_WITH_TIMEOUT(edit.text(), QStringLiteral("a"), 2000); // ...and was not lost
#else
    GTEST_SKIP() << "sem a interface de sistema de janelas do Qt: entrada do usuário não verificada";
#endif
}

// The invoice list's fields, optionally without one, and a row for them.
Variant InvoicePacket(const QString &without, int rows)
{
    TClientDataSet model;
    NotaFiscalRecordSets::DefineNotaFiscal(model);
    QList<TFieldDef> defs;
    for (const TField *field : model.Fields())
        if (field->FieldName() != without)
            defs.append(TFieldDef{field->FieldName(), field->DataType(), field->Size()});
    DataPacketWriter writer(defs);
    for (int r = 0; r < rows; ++r) {
        QList<Variant> row;
        for (const TFieldDef &def : defs)
            row.append(def.DataType == ftString ? Variant(QStringLiteral("1").left(def.Size)) : Variant::null());
        writer.AddRow(row);
    }
    return writer.ToVariant();
}

TEST_F(Connection, ServerFailureIsShownAndAbortsAndAPacketMissingAFieldIsRefused)
{
    TClientDataSet cds;
    NotaFiscalRecordSets::DefineNotaFiscal(cds);
    net.Open();

    server.Script("GetNotaFiscal", ScriptedServer::Reply::Payload(InvoicePacket(QString(), 2)));
    cds.SetData(CheckResultServ(net.AppServer().Call("GetNotaFiscal"), true, 0));
    ASSERT_EQ(cds.RecordCount(), 2);

    server.Script("GetNotaFiscal", ScriptedServer::Reply::Failure("Inscrição municipal bloqueada."));
    EXPECT_THROW(CheckResultServ(net.AppServer().Call("GetNotaFiscal"), true, 0), EAbort);
    ASSERT_EQ(Recorder().messages.size(), 1);
    EXPECT_EQ(Recorder().messages[0].text, "Inscrição municipal bloqueada.");
    EXPECT_EQ(cds.RecordCount(), 2);

    server.Script("GetNotaFiscal", ScriptedServer::Reply::Payload(InvoicePacket("NRLANCTONF", 5)));
    try {
        cds.SetData(CheckResultServ(net.AppServer().Call("GetNotaFiscal"), true, 0));
        ADD_FAILURE() << "a packet without NRLANCTONF loaded";
    } catch (const EDatabaseError &error) {
        EXPECT_NE(QString::fromUtf8(error.what()).indexOf("NRLANCTONF"), -1) << error.what();
    }
    EXPECT_EQ(cds.RecordCount(), 2); // the list keeps what it held

    server.Script("GetNotaFiscal", ScriptedServer::Reply::Payload(Variant("não é um pacote")));
    EXPECT_THROW(cds.SetData(CheckResultServ(net.AppServer().Call("GetNotaFiscal"), true, 0)), std::exception);
    EXPECT_EQ(cds.RecordCount(), 2);
}

#include "ConnectionTest.moc"
