#pragma once
// The host's side of --script: the script library (libnfse_scripting.so, beside the
// framework's libraries) is loaded with dlopen only then, and sees the main window
// through TScriptHost.
#include "platform/host/HostWindow.h"
#include "platform/scripting/ScriptSession.h"

#include <memory>

class TScriptHost final : public IScriptHost {
public:
    explicit TScriptHost(THostWindow &window) : m_window(window) {}
    QWidget &MainWindow() override { return m_window; }
    QMdiArea *Screens() override { return m_window.mdiArea(); }
    bool KnowsScreen(const QString &code) const override { return !m_window.moduleFileOf(code).isEmpty(); }
    void OpenScreen(const QString &code, const Variant &param) override { m_window.OpenScreen(code, param); }

private:
    THostWindow &m_window;
};

// Loads the script library and makes a session; null with `error` (Portuguese) when
// the library or its entry point is missing. The library stays loaded until the
// process ends: objects and Qt's meta-data of its code may outlive the session.
std::unique_ptr<IScriptSession> LoadScriptSession(QString &error);
