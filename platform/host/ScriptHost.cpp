// Loading the script library under --script; see ScriptHost.h.
#include "platform/host/ScriptHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dlfcn.h>

std::unique_ptr<IScriptSession> LoadScriptSession(QString &error)
{
    const QString path = QDir(QCoreApplication::applicationDirPath())
                             .absoluteFilePath(QStringLiteral("../lib/libnfse_scripting.so"));
    void *library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        error = QStringLiteral("Não foi possível carregar o executor de roteiros %1: %2")
                    .arg(path, QString::fromLocal8Bit(dlerror()));
        return nullptr;
    }
    auto create = reinterpret_cast<TCreateScriptSession>(dlsym(library, kScriptSessionEntry));
    if (!create) {
        error = QStringLiteral("O executor de roteiros %1 não exporta %2.")
                    .arg(path, QString::fromLatin1(kScriptSessionEntry));
        return nullptr;
    }
    return std::unique_ptr<IScriptSession>(create());
}
