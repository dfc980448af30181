// Prepares the project-local Firebird folder; see FirebirdEnvironment.h.
#include "platform/framework/core/db/FirebirdEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

#include <dlfcn.h>

namespace nfse::db {

namespace {

const char kConf[] =
    "# Written by the project: the embedded engine of every process that points FIREBIRD\n"
    "# here shares database files instead of opening them exclusively.\n"
    "ServerMode = SuperClassic\n"
    "# A server that does not answer is reported instead of waiting three minutes.\n"
    "ConnectionTimeout = 15\n"
    "# Sorts kept in memory up to this much per process (8M by default here): a list of\n"
    "# 100,000 invoices sorts some 550 MB, which otherwise went to temporary files.\n"
    "TempCacheLimit = 512M\n";

QString &Prepared()
{
    static QString folder;
    return folder;
}

[[noreturn]] void Fail(const QString &text)
{
    throw std::runtime_error(text.toStdString());
}

QString FindSourceRoot(QString dir)
{
    for (int depth = 0; depth < 8 && !dir.isEmpty(); ++depth) {
        if (QFileInfo::exists(dir + QStringLiteral("/CMakePresets.json"))
            && QFileInfo::exists(dir + QStringLiteral("/platform/database")))
            return dir;
        const QString parent = QFileInfo(dir).absolutePath();
        if (parent == dir)
            break;
        dir = parent;
    }
    return QString();
}

// Replaces what stands at link with a symbolic link to target, unless it already is one.
void EnsureLink(const QString &target, const QString &link)
{
    const QFileInfo info(link);
    if (info.isSymLink() && info.symLinkTarget() == QFileInfo(target).absoluteFilePath())
        return;
    if (info.exists() || info.isSymLink())
        QFile::remove(link);
    // Another process may have made the same link meanwhile.
    if (!QFile::link(target, link)
        && QFileInfo(link).symLinkTarget() != QFileInfo(target).absoluteFilePath())
        Fail(QStringLiteral("Não foi possível criar o vínculo %1 para %2.").arg(link, target));
}

} // namespace

QString PreparedFirebirdFolder()
{
    return Prepared();
}

QString SystemFirebirdRoot()
{
    const QString fromEnv = qEnvironmentVariable("NFSE_FIREBIRD_ROOT");
    return fromEnv.isEmpty() ? QStringLiteral("/usr/lib/x86_64-linux-gnu/firebird/3.0") : fromEnv;
}

QString RunDir()
{
    const QString fromEnv = qEnvironmentVariable("NFSE_RUN_DIR");
    if (!fromEnv.isEmpty())
        return QDir(fromEnv).absolutePath();
    QString start = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                 : QString();
    if (start.isEmpty())
        start = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QString root = FindSourceRoot(start);
    if (!root.isEmpty())
        return root + QStringLiteral("/run");
    return QDir::current().absoluteFilePath(QStringLiteral("run"));
}

QString PrepareFirebirdEnvironment(const QString &runDir)
{
    const QString base = runDir.isEmpty() ? RunDir() : QDir(runDir).absolutePath();
    const QString folder = base + QStringLiteral("/firebird");
    const QString system = SystemFirebirdRoot();
    if (!QFileInfo::exists(system + QStringLiteral("/plugins/libEngine12.so")))
        Fail(QStringLiteral("Firebird 3 não encontrado em %1 (pacote firebird3.0-server-core).")
                 .arg(system));
    if (!QDir().mkpath(folder))
        Fail(QStringLiteral("Não foi possível criar a pasta %1.").arg(folder));

    for (const char *name : {"plugins", "intl", "firebird.msg", "plugins.conf", "UDF", "lib"}) {
        const QString target = system + QLatin1Char('/') + QLatin1String(name);
        if (QFileInfo::exists(target))
            EnsureLink(target, folder + QLatin1Char('/') + QLatin1String(name));
    }

    const QString confPath = folder + QStringLiteral("/firebird.conf");
    QFile current(confPath);
    if (!current.open(QIODevice::ReadOnly) || current.readAll() != QByteArray(kConf)) {
        current.close();
        // Written whole through a temporary file, so a process starting at the same
        // moment never reads half a configuration.
        QSaveFile conf(confPath);
        if (!conf.open(QIODevice::WriteOnly) || conf.write(kConf) < 0 || !conf.commit())
            Fail(QStringLiteral("Não foi possível gravar %1.").arg(confPath));
    }
    qputenv("FIREBIRD", QFile::encodeName(folder));
    Prepared() = folder;
    return folder;
}

void ShutdownFirebird()
{
    // Only when the client library is already in the process: never load it here.
    void *library = ::dlopen("libfbclient.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return;
    using ShutdownFunction = int (*)(unsigned int timeout, const int reason);
    if (auto shutdown = reinterpret_cast<ShutdownFunction>(::dlsym(library, "fb_shutdown"))) {
        constexpr int appStopped = -3; // fb_shutrsn_app_stopped
        shutdown(5000, appStopped);
    }
    ::dlclose(library);
}

} // namespace nfse::db
