// Backup and restore through gbak; see Backup.h.
#include "platform/database/Backup.h"

#include "platform/framework/core/db/FirebirdEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace nfse::dbtools {

namespace {

[[noreturn]] void Fail(const QString &text)
{
    throw EBackupError(text.toStdString());
}

QString GbakProgram()
{
    const QString fromEnv = qEnvironmentVariable("NFSE_GBAK");
    if (!fromEnv.isEmpty())
        return fromEnv;
    const QString found = QStandardPaths::findExecutable(QStringLiteral("gbak"));
    if (found.isEmpty())
        Fail(QStringLiteral("Programa gbak não encontrado (pacote firebird3.0-utils)."));
    return found;
}

struct TGbakRun
{
    bool ok = false;
    QString output;
};

// Runs gbak with arguments that hold no secret; the login goes in its environment.
TGbakRun RunGbak(const nfse::db::TDatabaseSettings &settings, const QStringList &arguments)
{
    try {
        // gbak inherits FIREBIRD: on the embedded file it shares it with the running
        // host and app server instead of asking for it alone.
        if (nfse::db::PreparedFirebirdFolder().isEmpty())
            nfse::db::PrepareFirebirdEnvironment();
    } catch (const std::runtime_error &e) {
        Fail(QString::fromUtf8(e.what()));
    }
    QProcess gbak;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ISC_USER"), settings.User.isEmpty() ? QStringLiteral("SYSDBA") : settings.User);
    if (settings.Password.isEmpty())
        env.remove(QStringLiteral("ISC_PASSWORD"));
    else
        env.insert(QStringLiteral("ISC_PASSWORD"), settings.Password);
    gbak.setProcessEnvironment(env);
    gbak.setProcessChannelMode(QProcess::MergedChannels);
    gbak.start(GbakProgram(), arguments);
    if (!gbak.waitForStarted(15000))
        Fail(QStringLiteral("Não foi possível executar o gbak."));
    gbak.closeWriteChannel();
    // A large database takes long; a server that stops answering is bounded by the
    // client's connection timeout.
    if (!gbak.waitForFinished(6 * 3600 * 1000)) {
        gbak.kill();
        gbak.waitForFinished(5000);
        Fail(QStringLiteral("O gbak não terminou em 6 horas."));
    }
    TGbakRun run;
    run.ok = gbak.exitStatus() == QProcess::NormalExit && gbak.exitCode() == 0;
    run.output = QString::fromUtf8(gbak.readAll()).trimmed();
    return run;
}

// gbak's text for the user: its own lines without the "gbak:" prefixes.
QString Details(const QString &output)
{
    QStringList lines;
    for (QString line : output.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1String("gbak:Exiting before completion")))
            continue;
        for (const char *prefix : {"gbak: ERROR:", "gbak:"})
            if (line.startsWith(QLatin1String(prefix)))
                line = line.mid(int(qstrlen(prefix))).trimmed();
        if (!line.isEmpty())
            lines << line;
    }
    return lines.join(QLatin1Char(' '));
}

// The common failures in plain words; anything else keeps gbak's text.
[[noreturn]] void FailFromGbak(const QString &what, const nfse::db::TDatabaseSettings &settings,
                              const QString &output)
{
    const QString name = settings.DisplayName();
    if (output.contains(QLatin1String("user name and password are not defined")))
        Fail(QStringLiteral("%1 de %2: usuário ou senha recusados pelo servidor Firebird (confira "
                            "NFSE_DB_USER e NFSE_DB_PASSWORD ou o arquivo de senha).")
                 .arg(what, name));
    if (output.contains(QLatin1String("Unable to complete network request")))
        Fail(QStringLiteral("%1 de %2: servidor Firebird inacessível (%3).").arg(what, name, Details(output)));
    if (output.contains(QLatin1String("No such file or directory"))
        && output.contains(QLatin1String("\"open\" operation")))
        Fail(QStringLiteral("%1: banco de dados não encontrado: %2.").arg(what, name));
    Fail(QStringLiteral("%1 de %2 falhou: %3").arg(what, name, Details(output)));
}

} // namespace

void ApplyPasswordFile(nfse::db::TDatabaseSettings &settings, const QString &passwordFile)
{
    const QString path = passwordFile.isEmpty() ? qEnvironmentVariable("NFSE_DB_PASSWORD_FILE") : passwordFile;
    if (!settings.Password.isEmpty() || path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("Não foi possível ler o arquivo de senha %1: %2.").arg(path, file.errorString()));
    settings.Password = QString::fromUtf8(file.readLine()).trimmed();
    if (settings.Password.isEmpty())
        Fail(QStringLiteral("O arquivo de senha %1 está vazio.").arg(path));
}

void BackupDatabase(const nfse::db::TDatabaseSettings &settings, const QString &file)
{
    const QString what = QStringLiteral("Cópia de segurança");
    if (settings.Driver != QLatin1String("QIBASE"))
        Fail(QStringLiteral("A cópia de segurança só é feita em Firebird (driver QIBASE)."));
    if (settings.IsEmbedded() && !QFileInfo(settings.Database).isFile())
        Fail(QStringLiteral("%1: banco de dados não encontrado: %2.").arg(what, settings.Database));
    const QFileInfo target(file);
    if (target.isDir())
        Fail(QStringLiteral("%1: %2 é uma pasta; dê o nome do arquivo da cópia.").arg(what, file));
    if (!target.absoluteDir().exists())
        Fail(QStringLiteral("%1: a pasta %2 não existe.").arg(what, target.absolutePath()));

    // The previous backup of that name stays until the new one is whole.
    const QString partial = target.absoluteFilePath() + QStringLiteral(".parcial");
    QFile::remove(partial);
    const TGbakRun run = RunGbak(settings, {QStringLiteral("-b"), settings.Database, partial});
    if (!run.ok) {
        QFile::remove(partial);
        FailFromGbak(what, settings, run.output);
    }
    QFile::setPermissions(partial, QFile::ReadOwner | QFile::WriteOwner);
    QFile::remove(target.absoluteFilePath());
    if (!QFile::rename(partial, target.absoluteFilePath()))
        Fail(QStringLiteral("%1: não foi possível gravar %2.").arg(what, file));
}

void RestoreDatabase(const QString &file, const nfse::db::TDatabaseSettings &settings, bool replace)
{
    const QString what = QStringLiteral("Restauração");
    if (settings.Driver != QLatin1String("QIBASE"))
        Fail(QStringLiteral("A restauração só é feita em Firebird (driver QIBASE)."));
    if (!QFileInfo(file).isFile())
        Fail(QStringLiteral("%1: arquivo de cópia não encontrado: %2.").arg(what, file));
    const QString name = settings.DisplayName();
    if (settings.IsEmbedded()) {
        if (QFileInfo::exists(settings.Database) && !replace)
            Fail(QStringLiteral("%1: o banco de dados %2 já existe. Use --replace para substituí-lo.")
                     .arg(what, name));
        if (!QDir().mkpath(QFileInfo(settings.Database).absolutePath()))
            Fail(QStringLiteral("%1: não foi possível criar a pasta de %2.").arg(what, name));
    }

    if (replace) {
        // The backup is proved readable on a scratch file of this machine first: the
        // replace drops the database before it restores.
        QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/nfse-restore-XXXXXX"));
        if (!scratch.isValid())
            Fail(QStringLiteral("%1: não foi possível criar uma pasta temporária.").arg(what));
        nfse::db::TDatabaseSettings local = settings;
        local.Database = scratch.filePath(QStringLiteral("prova.fdb"));
        const TGbakRun proof = RunGbak(local, {QStringLiteral("-c"), file, local.Database});
        if (!proof.ok)
            Fail(QStringLiteral("%1: o arquivo %2 não é uma cópia de segurança legível: %3")
                     .arg(what, file, Details(proof.output)));
    }

    const TGbakRun run = RunGbak(settings, {replace ? QStringLiteral("-rep") : QStringLiteral("-c"), file,
                                            settings.Database});
    if (run.ok)
        return;
    if (run.output.contains(QLatin1String("might be in use")))
        Fail(QStringLiteral("%1: o banco de dados %2 está em uso. Pare o servidor de aplicação e feche "
                            "os hosts conectados a ele antes de restaurar; ele não foi alterado.")
                 .arg(what, name));
    if (run.output.contains(QLatin1String("already exists")))
        Fail(QStringLiteral("%1: o banco de dados %2 já existe. Use --replace para substituí-lo.").arg(what, name));
    if (run.output.contains(QLatin1String("expected backup description record")))
        Fail(QStringLiteral("%1: o arquivo %2 não é uma cópia de segurança do Firebird.").arg(what, file));
    // Half a restored database would pass for a whole one.
    if (!replace && settings.IsEmbedded())
        QFile::remove(settings.Database);
    FailFromGbak(what, settings, run.output);
}

} // namespace nfse::dbtools
