// nfse-host: the desktop client. Opens the main window on the session settings, or
// with --script loads the script library and runs a script against the real widgets and exits 0 when every
// expectation held, 1 otherwise (2 for a bad command line or settings file). A fatal
// signal leaves a crash report on standard error (core/base/CrashReport.h).
#include "platform/framework/core/base/CrashReport.h"
#include "platform/framework/core/base/HostLog.h"
#include "platform/framework/core/base/LocalTimeZone.h"
#include "platform/framework/core/db/DBGeral.h"
#include "platform/framework/core/db/FirebirdEnvironment.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/forms/TApplication.h"
#include "platform/host/HostWindow.h"
#include "platform/host/PackageLoader.h"
#include "platform/host/ScriptHost.h"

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
        hostlog::Write(QStringLiteral("host iniciado operador=\"%1\" empresa=%2 filial=%3 servidor=%4:%5 sessão=\"%6\"")
                           .arg(hostlog::Clean(HostSession().OperatorCode(), 40), hostlog::Clean(HostSession().Company(), 8),
                                hostlog::Clean(HostSession().Branch(), 8), hostlog::Clean(HostSession().ServerHost(), 100))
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

    TPackageLoader loader;
    int code = 0;
    {
        THostWindow host(loader, modulesDir);
        host.show();
        host.activateWindow();
        if (scripted) {
            TScriptHost scriptHost(host);
            code = script->Run(scriptHost, options.value(screenshotOption));
        } else {
            code = app.exec();
        }
        host.Shutdown();
    }
    script.reset(); // its message recorder goes with it
    dtmDBGeral()->Disconnect();
    nfse::db::ShutdownFirebird();
    hostlog::Write(QStringLiteral("host encerrado código=%1").arg(code));
    hostlog::Close();
    return code;
}
