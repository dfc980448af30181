// Loading, start-up, IniProc and unloading of modules through the dynamic linker.
#include "platform/host/PackageLoader.h"

#include "platform/framework/core/base/HostLog.h"

#include "contracts/HostRoutines.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace {

QString dlText()
{
    const char *text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QString();
}

// Resolves an entry point; null when the module does not export it.
void *entry(void *handle, const char *name)
{
    dlerror();
    void *symbol = dlsym(handle, name);
    return dlerror() ? nullptr : symbol;
}

} // namespace

TPackageModule::TPackageModule(const QString &filePath)
    : m_filePath(QFileInfo(filePath).absoluteFilePath())
{
}

TPackageModule::~TPackageModule()
{
    if (m_state == State::Initialized)
        unload();
}

QString TPackageModule::fileName() const { return QFileInfo(m_filePath).fileName(); }

void TPackageModule::fail(const QString &message) { m_error = message; }

void TPackageModule::closeHandle()
{
    if (m_handle)
        dlclose(m_handle);
    m_handle = nullptr;
    m_finalize = nullptr;
    m_iniProc = nullptr;
    m_table = nullptr;
    m_state = State::Unloaded;
}

bool TPackageModule::load()
{
    if (m_state == State::Initialized)
        return true;
    const bool loaded = loadFile();
    hostlog::Write(loaded ? QStringLiteral("módulo carregado arquivo=\"%1\" carga=%2").arg(fileName()).arg(m_loadCount)
                          : QStringLiteral("módulo não carregado arquivo=\"%1\" motivo=\"%2\"")
                                .arg(fileName(), hostlog::Clean(m_error)));
    return loaded;
}

bool TPackageModule::loadFile()
{
    m_error.clear();
    const QFileInfo file(m_filePath);
    if (!file.exists()) {
        fail(QStringLiteral("O módulo %1 não foi encontrado na pasta %2.")
                 .arg(file.fileName(), QDir::toNativeSeparators(file.absolutePath())));
        return false;
    }
    dlerror();
    // RTLD_LOCAL keeps each module's symbols to itself; RTLD_NOW reports a missing
    // dependency here rather than at the first call.
    m_handle = dlopen(QFile::encodeName(m_filePath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        fail(QStringLiteral("Não foi possível carregar o módulo %1: %2")
                 .arg(file.fileName(), dlText()));
        return false;
    }

    auto initialize = reinterpret_cast<TInitializeProc>(entry(m_handle, PackageEntry::Initialize));
    auto finalize = reinterpret_cast<TFinalizeProc>(entry(m_handle, PackageEntry::Finalize));
    auto table = reinterpret_cast<TGetPackageInfoTableProc>(
        entry(m_handle, PackageEntry::GetPackageInfoTable));
    auto iniProc = reinterpret_cast<TIniProcProc>(entry(m_handle, PackageEntry::IniProc));
    const char *missing = !initialize ? PackageEntry::Initialize
                          : !finalize ? PackageEntry::Finalize
                          : !table    ? PackageEntry::GetPackageInfoTable
                          : !iniProc  ? PackageEntry::IniProc
                                      : nullptr;
    if (missing) {
        closeHandle();
        fail(QStringLiteral("O módulo %1 não é um pacote válido: falta a rotina %2.")
                 .arg(file.fileName(), QString::fromLatin1(missing)));
        return false;
    }

    TPackageError error;
    initialize(&error);
    if (error.Failed) {
        closeHandle();
        fail(QStringLiteral("Falha na inicialização do módulo %1: %2")
                 .arg(file.fileName(), error.Message));
        return false;
    }
    m_finalize = finalize;
    m_iniProc = iniProc;
    m_table = table();
    m_state = State::Initialized;
    ++m_loadCount;
    return true;
}

bool TPackageModule::callIniProc(const Variant &param)
{
    m_error.clear();
    if (m_state != State::Initialized) {
        fail(QStringLiteral("O módulo %1 não está carregado.").arg(fileName()));
        return false;
    }
    TPackageError error;
    m_iniProc(param, &error);
    if (error.Failed) {
        fail(error.Message);
        return false;
    }
    return true;
}

bool TPackageModule::unload()
{
    m_error.clear();
    if (m_state != State::Initialized)
        return true;
    const bool unloaded = unloadFile();
    hostlog::Write(unloaded ? QStringLiteral("módulo descarregado arquivo=\"%1\"").arg(fileName())
                            : QStringLiteral("módulo descarregado com falha arquivo=\"%1\" motivo=\"%2\"")
                                  .arg(fileName(), hostlog::Clean(m_error)));
    return unloaded;
}

bool TPackageModule::unloadFile()
{
    TPackageError error;
    m_finalize(&error);
    const QByteArray path = QFile::encodeName(m_filePath);
    closeHandle();
    if (error.Failed)
        fail(QStringLiteral("Falha na finalização do módulo %1: %2").arg(fileName(), error.Message));
    if (void *still = dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(still);
        if (m_error.isEmpty())
            fail(QStringLiteral("O módulo %1 continuou na memória após o descarregamento.")
                     .arg(fileName()));
    }
    return m_error.isEmpty();
}

bool TPackageModule::isResident() const
{
    void *handle = dlopen(QFile::encodeName(m_filePath).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

TPackageLoader::~TPackageLoader() { UnloadAll(); }

TPackageModule &TPackageLoader::moduleFor(const QString &filePath)
{
    const QString path = QFileInfo(filePath).absoluteFilePath();
    for (const auto &pkg : m_modules)
        if (pkg->filePath() == path)
            return *pkg;
    m_modules.push_back(std::make_unique<TPackageModule>(path));
    return *m_modules.back();
}

TPackageModule *TPackageLoader::moduleOfHandle(void *handle) const
{
    if (!handle)
        return nullptr;
    for (const auto &pkg : m_modules)
        if (pkg->state() == TPackageModule::State::Initialized && pkg->handle() == handle)
            return pkg.get();
    return nullptr;
}

QList<TPackageModule *> TPackageLoader::modules() const
{
    QList<TPackageModule *> all;
    for (const auto &pkg : m_modules)
        all.append(pkg.get());
    return all;
}

bool TPackageLoader::Open(const QString &filePath, const Variant &param, QString &error)
{
    TPackageModule &module = moduleFor(filePath);
    const bool wasLoaded = module.state() == TPackageModule::State::Initialized;
    if (!module.load()) {
        error = module.errorString();
        return false;
    }
    if (!wasLoaded)
        m_loadOrder.append(&module);
    if (!module.callIniProc(param)) {
        error = module.errorString();
        return false;
    }
    return true;
}

void TPackageLoader::unloadChecked(TPackageModule &module, QStringList &failures)
{
    if (m_inUse) {
        const QString object = m_inUse(module);
        if (!object.isEmpty()) {
            failures.append(QStringLiteral("O módulo %1 não foi descarregado: %2 ainda existe.")
                                .arg(module.fileName(), object));
            return;
        }
    }
    m_loadOrder.removeAll(&module);
    if (!module.unload())
        failures.append(module.errorString());
}

QStringList TPackageLoader::ProcessUnloadList()
{
    QStringList failures;
    QList<void *> &list = UnLoadingBPLs();
    while (!list.isEmpty()) {
        void *handle = list.takeFirst();
        TPackageModule *module = moduleOfHandle(handle);
        if (!module)
            continue; // already unloaded through an earlier entry, or not ours
        unloadChecked(*module, failures);
    }
    return failures;
}

QStringList TPackageLoader::UnloadAll()
{
    QStringList failures = ProcessUnloadList();
    const QList<TPackageModule *> loaded = m_loadOrder;
    for (auto it = loaded.crbegin(); it != loaded.crend(); ++it)
        unloadChecked(**it, failures);
    return failures;
}
