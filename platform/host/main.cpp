// nfse-host: the desktop client. Asks for user and password and signs in at the
// application server, then opens the main window on the session settings; signs out
// when it closes. With --script it loads the script library, signs in as
// NFSE_USUARIO with NFSE_SENHA, runs a script against the real widgets and exits 0
// when every expectation held, 1 otherwise (2 for a bad command line or settings
// file or missing credentials, 3 when the sign-in is refused). A fatal signal leaves
// a crash report on standard error (core/base/CrashReport.h).
#include "platform/framework/core/base/CrashReport.h"
#include "platform/framework/core/base/HostLog.h"
#include "platform/framework/core/base/LocalTimeZone.h"
#include "platform/framework/core/db/DBGeral.h"
#include "platform/framework/core/db/FirebirdEnvironment.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/core/session/SignIn.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/forms/TApplication.h"
#include "platform/host/HostWindow.h"
#include "platform/host/PackageLoader.h"
#include "platform/host/ScriptHost.h"
#include "platform/host/TfrmEntrar.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

QString defaultModulesDir()
{
    const QString fromEnvironment = qEnvironmentVariable("NFSE_MODULES_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../modules"));
}

// A scripted run's sign-in, from the environment: 0 signed in, 2 without the
// variables, 3 refused; `why` says what went wrong.
// Who signed in, in the host's log (never the password or the session key).
void LogSignedIn()
{
    hostlog::Write(QStringLiteral("entrada operador=\"%1\"").arg(hostlog::Clean(HostSession().OperatorCode(), 40)));
}

int SignInFromEnvironment(QString &why)
{
    const QString user = qEnvironmentVariable(SignIn::UserVariable);
    const QString password = qEnvironmentVariable(SignIn::PasswordVariable);
    if (user.trimmed().isEmpty() || password.isEmpty()) {
        why = QStringLiteral("Roteiro sem usuário: defina as variáveis %1 e %2 com o usuário e a senha de entrada "
                              "no sistema.")
                  .arg(QLatin1String(SignIn::UserVariable), QLatin1String(SignIn::PasswordVariable));
        return 2;
    }
    why = SignIn::Enter(user, password);
    return why.isEmpty() ? 0 : 3;
}

} // namespace

int main(int argc, char **argv)
{
    PinLocalTimeZone(); // before any thread: it sets TZ
    InstallCrashReport("nfse-host");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("nfse-host"));
    Application(); // the framework's application object sets the forms' font before any window exists
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Cliente de gestão: notas fiscais de serviço eletrônicas."));
    options.addHelpOption();
    const QCommandLineOption settingsOption(
        QStringLiteral("settings"),
        QStringLiteral("Arquivo INI da sessão (padrão: variável NFSE_HOST_INI)."), QStringLiteral("arquivo"));
    const QCommandLineOption modulesOption(
        QStringLiteral("modules-dir"), QStringLiteral("Pasta dos módulos (padrão: ../modules junto ao programa)."),
        QStringLiteral("pasta"));
    const QCommandLineOption scriptOption(
        QStringLiteral("script"), QStringLiteral("Executa um roteiro e termina (0 = tudo conferiu)."),
        QStringLiteral("arquivo"));
    const QCommandLineOption screenshotOption(
        QStringLiteral("screenshot-dir"),
        QStringLiteral("Pasta das imagens do roteiro (falhas e comandos screenshot)."), QStringLiteral("pasta"));
    options.addOptions({settingsOption, modulesOption, scriptOption, screenshotOption});
    options.process(app);

    QString settings = options.value(settingsOption);
    if (settings.isEmpty())
        settings = Session::DefaultFilePath();
    if (!settings.isEmpty()) {
        try {
            HostSession().LoadFromFile(settings);
        } catch (const ESessionError &error) {
            err << error.message() << Qt::endl;
            return 2;
        }
    }
    const QString modulesDir = options.isSet(modulesOption) ? options.value(modulesOption)
                                                            : defaultModulesDir();
    // The workstation's own log, in the user's data folder; the host runs without it
    // when it cannot be written.
    if (hostlog::Open())
        // The operator is known once signed in (the "entrada" line), never from the settings.
        hostlog::Write(QStringLiteral("host iniciado empresa=%1 filial=%2 servidor=%3:%4 sessão=\"%5\"")
                           .arg(hostlog::Clean(HostSession().Company(), 8), hostlog::Clean(HostSession().Branch(), 8),
                                hostlog::Clean(HostSession().ServerHost(), 100))
                           .arg(HostSession().ServerPort())
                           .arg(hostlog::Clean(settings)));
    else
        err << QStringLiteral("Aviso: não foi possível gravar o registro do host em %1.").arg(hostlog::DefaultPath())
            << Qt::endl;

    const bool scripted = options.isSet(scriptOption);
    std::unique_ptr<IScriptSession> script;
    if (scripted) {
        QString error;
        script = LoadScriptSession(error);
        if (!script) {
            err << error << Qt::endl;
            return 2;
        }
        if (const int rc = script->Load(options.value(scriptOption),
                                        HostSession().ProcessingDate(HostSession().Branch()), out, err))
            return rc;
    }

    if (scripted) {
        QString failure;
        if (const int rc = SignInFromEnvironment(failure)) {
            err << QStringLiteral("Não foi possível entrar no sistema: ") << failure << Qt::endl;
            return rc;
        }
    } else if (!PedeEntrada(nullptr, qEnvironmentVariable(SignIn::UserVariable).trimmed())) {
        return 0; // the clerk gave up at the sign-in
    }
    LogSignedIn();

    TPackageLoader loader;
    int code = 0;
    {
        THostWindow host(loader, modulesDir);
        // A call that met an ended session: the clerk signs in again (the script, from
        // the environment), then repeats what was refused.
        SignIn::SetSignInAgain([&host, scripted, &err] {
            if (scripted) {
                QString failure;
                if (SignInFromEnvironment(failure) != 0)
                    err << QStringLiteral("Não foi possível entrar de novo no sistema: ") << failure << Qt::endl;
                else
                    LogSignedIn();
            } else if (!PedeEntrada(&host, HostSession().OperatorCode())) {
                // Nothing can be done without a session: the host closes once the
                // handler that met the ended session has finished.
                QMetaObject::invokeMethod(&host, &QWidget::close, Qt::QueuedConnection);
            } else {
                LogSignedIn();
            }
            host.refreshStatus();
        });
        host.show();
        host.activateWindow();
        if (scripted) {
            TScriptHost scriptHost(host);
            code = script->Run(scriptHost, options.value(screenshotOption));
        } else {
            code = app.exec();
        }
        host.Shutdown();
        SignIn::SetSignInAgain({});
    }
    SignIn::Leave();
    script.reset(); // its message recorder goes with it
    dtmDBGeral()->Disconnect();
    nfse::db::ShutdownFirebird();
    hostlog::Write(QStringLiteral("host encerrado código=%1").arg(code));
    hostlog::Close();
    return code;
}
