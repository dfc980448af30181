#pragma once
// The boundary between nfse-host and its script runner (docs/script-language.md). The
// runner is a library of its own, libnfse_scripting.so, which the host loads with
// dlopen only under --script: a host run by a clerk carries none of the code that
// drives widgets with synthetic events. Both sides meet through these two abstract
// classes only, so the host links nothing of the runner.
#include "platform/framework/core/variant/Variant.h"

#include <QDate>
#include <QString>

class QMdiArea;
class QTextStream;
class QWidget;

// What the runner needs of the host: its main window, the screens' area, and opening a
// screen as its menu item does.
class IScriptHost {
public:
    virtual QWidget &MainWindow() = 0;
    virtual QMdiArea *Screens() = 0;
    // Whether some module of the modules folder provides the screen.
    virtual bool KnowsScreen(const QString &code) const = 0;
    // Opens the screen; a failure to open is a message box.
    virtual void OpenScreen(const QString &code, const Variant &param) = 0;

protected:
    ~IScriptHost() = default;
};

// One script run. Created by the library's entry point, deleted by the host through
// the virtual destructor, which also removes the message recorder it installed.
class IScriptSession {
public:
    virtual ~IScriptSession() = default;
    // Reads and checks the whole script before any window exists; date words stand
    // for processingDate. Installs the recorder of message boxes. Returns 0, 1 for a
    // bad line (reported as FILE:LINE: reason on err) or 2 for an unreadable file.
    virtual int Load(const QString &path, const QDate &processingDate, QTextStream &out,
                     QTextStream &err) = 0;
    // Runs the loaded script against the host inside the application's event loop and
    // returns the exit code: 0 every expectation held, 1 otherwise.
    virtual int Run(IScriptHost &host, const QString &screenshotDir) = 0;
};

// The library's one exported symbol: extern "C" IScriptSession *<name>().
inline constexpr char kScriptSessionEntry[] = "nfse_create_script_session";
using TCreateScriptSession = IScriptSession *(*)();
