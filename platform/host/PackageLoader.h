#pragma once
// The host's package loader: one module record per module file, which loads the file,
// resolves its entry points by name, runs its start-up steps, calls IniProc and, when
// the module asked for it through UnLoadingBPLs, runs its shut-down steps and closes
// the file for real. Every failure is recorded on the record as a Portuguese text; the
// host shows it and goes on.
#include "contracts/Package.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TPackageModule {
public:
    enum class State {
        Unloaded,    // not in memory (also after a failed load)
        Initialized, // loaded, entries resolved, start-up steps run: IniProc may be called
    };

    explicit TPackageModule(const QString &filePath);
    ~TPackageModule();
    TPackageModule(const TPackageModule &) = delete;
    TPackageModule &operator=(const TPackageModule &) = delete;

    QString filePath() const { return m_filePath; }
    QString fileName() const;
    State state() const { return m_state; }
    // The text of the last failure; empty when the last step succeeded.
    QString errorString() const { return m_error; }
    bool hasError() const { return !m_error.isEmpty(); }
    void *handle() const { return m_handle; }
    // The module's unit table; null unless Initialized.
    const TPackageInfoTable *infoTable() const { return m_table; }
    // How many times the file was loaded and initialized by this record.
    int loadCount() const { return m_loadCount; }

    // Unloaded -> Initialized. On failure the file is closed again, the state stays
    // Unloaded and errorString() says what went wrong (missing file, missing entry,
    // failed start-up step). Already Initialized: true, nothing done.
    bool load();
    // Calls IniProc with `param`. False with errorString() when the module is not
    // Initialized or the module reported a failure.
    bool callIniProc(const Variant &param);
    // Initialized -> Unloaded: runs Finalize, then closes the file. Returns false when
    // Finalize reported a failure or the file stayed in memory; the record is Unloaded
    // either way and the failure is in errorString().
    bool unload();
    // Whether the file is mapped in this process (asks the dynamic linker).
    bool isResident() const;

private:
    // load() and unload() proper; the public ones write the host's log line.
    bool loadFile();
    bool unloadFile();
    void fail(const QString &message);
    void closeHandle();

    QString m_filePath;
    State m_state = State::Unloaded;
    QString m_error;
    void *m_handle = nullptr;
    TFinalizeProc m_finalize = nullptr;
    TIniProcProc m_iniProc = nullptr;
    const TPackageInfoTable *m_table = nullptr;
    int m_loadCount = 0;
};

class TPackageLoader {
public:
    TPackageLoader() = default;
    ~TPackageLoader();
    TPackageLoader(const TPackageLoader &) = delete;
    TPackageLoader &operator=(const TPackageLoader &) = delete;

    // The record of a module file, created on first use; one per absolute path.
    TPackageModule &moduleFor(const QString &filePath);
    // The record whose loaded file has `handle`, or null.
    TPackageModule *moduleOfHandle(void *handle) const;
    QList<TPackageModule *> modules() const;

    // Loads the file when needed and calls IniProc. On false, `error` holds the text
    // to show the user.
    bool Open(const QString &filePath, const Variant &param, QString &error);

    // Asked before a module is unloaded: the name of an object of the module that is
    // still alive, or "" when none is. A module in use is not unloaded (its code would
    // vanish under that object); it stays loaded and the refusal is a failure text.
    void setInUseCheck(std::function<QString(const TPackageModule &)> check) { m_inUse = std::move(check); }

    // Unloads every module whose handle is on UnLoadingBPLs and empties the list.
    // Must run only when no module code is on the call stack (after the destruction
    // of the screen finished). Handles this loader did not load are dropped from the
    // list. Returns the failures, one text each.
    QStringList ProcessUnloadList();
    // Unloads every module still loaded (host shutdown), last loaded first; one still in
    // use is left mapped until the process ends.
    QStringList UnloadAll();

private:
    // Unloads `module` unless it is in use; appends any failure to `failures`.
    void unloadChecked(TPackageModule &module, QStringList &failures);

    std::vector<std::unique_ptr<TPackageModule>> m_modules;
    std::function<QString(const TPackageModule &)> m_inUse;
    QList<TPackageModule *> m_loadOrder;
};
