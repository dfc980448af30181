#pragma once
// The script runner behind `nfse-host --script FILE`: drives the real widgets with
// real key and mouse events, one command at a time, from a timer inside the event
// loop, so that a command which opens a modal dialog or a lookup list (and so runs a
// nested loop) does not stop the script: the next command runs inside that loop. A
// command waits while the application is busy (a server call's wait loop, the wait
// animation, a module about to be unloaded). Message boxes are recorded and answered
// at once. A failed expectation is reported with its line and the script goes on; a
// command that cannot act (an unknown name, a row out of range) ends it. Each command
// is carried out by its handler (commands/ScriptCommands.h), which reaches the widgets
// through the lookups and reports of this class.
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/scripting/ScreenPicture.h"
#include "platform/scripting/ScriptParser.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTextStream>

class IScriptHost;
class QAbstractItemView;
class QWidget;

// Records every message box and echoes it, so that a demo run shows what a user saw.
class TScriptPresenter : public RecordingPresenter {
public:
    explicit TScriptPresenter(QTextStream &out) : m_out(out) {}
    bool present(MessageKind kind, const QString &text, const QString &title) override;

private:
    QTextStream &m_out;
};

class TScriptRunner : public QObject {
    Q_OBJECT
public:
    // `presenter` is the recording presenter in force; `screenshotDir` may be empty.
    TScriptRunner(IScriptHost &host, RecordingPresenter &presenter, const QString &scriptName,
                  const QList<ScriptCommand> &commands, const QString &screenshotDir,
                  QTextStream &out, QTextStream &err);

    // Schedules the first command; at the end finished() is emitted and the
    // application's event loops are told to exit with the result (0 or 1).
    void start();
    int failureCount() const { return m_failures; }
    // How long a command waits for a busy application before the script fails.
    void setBusyTimeoutMs(int milliseconds) { m_busyTimeoutMs = milliseconds; }

    // For the command handlers.
    IScriptHost &Host() const { return m_host; }
    RecordingPresenter &Presenter() const { return m_presenter; }
    QTextStream &Out() const { return m_out; }
    // The window names are looked up in: the modal window, else the pop-up menu, else
    // the current screen, else the main window.
    QWidget *ActiveWindow() const;
    QObject *FindNamed(const ScriptCommand &command, QString &error) const;
    QWidget *FindWidget(const ScriptCommand &command, QString &error) const;
    QAbstractItemView *FindView(const ScriptCommand &command, QString &error) const;
    // A failed expectation (the script goes on; with a screenshot folder, a picture).
    void FailExpectation(const ScriptCommand &command, const QString &what);
    // A command that could not act; its handler then returns false.
    void FailCommand(const ScriptCommand &command, const QString &what);
    // Saves the screen picture; a relative name goes into the screenshot folder.
    // Returns the file's absolute path, empty on failure.
    QString SaveScreenshot(const QString &fileName) const;
    // Ends the script now with its result.
    void Finish();

signals:
    void finished(int exitCode);

private:
    void scheduleStep(int delayMs = 0);
    void step();
    bool ready() const;

    IScriptHost &m_host;
    RecordingPresenter &m_presenter;
    // The script a command came from: an included one names its own file.
    QString FileOf(const ScriptCommand &command) const
    {
        return command.file.isEmpty() ? m_scriptName : command.file;
    }
    QString m_scriptName;
    QList<ScriptCommand> m_commands;
    QString m_screenshotDir;
    QTextStream &m_out;
    QTextStream &m_err;
    int m_next = 0;
    int m_failures = 0;
    int m_baseLevel = 1;
    int m_busyTimeoutMs = 120000;
    QElapsedTimer m_busySince;
    bool m_waiting = false;
    bool m_done = false;
    bool m_stepScheduled = false;
    bool m_trace = false; // NFSE_SCRIPT_TRACE set: each command and each wait on stderr
};
