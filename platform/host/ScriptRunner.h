#pragma once
// The script runner behind `nfse-host --script FILE`: drives the real widgets with
// real key and mouse events, one command at a time, from a timer inside the event
// loop, so that a command which opens a modal dialog or a lookup list (and so runs a
// nested loop) does not stop the script: the next command runs inside that loop. A
// command waits while the application is busy (a server call's wait loop, the wait
// animation, a module about to be unloaded). Message boxes are recorded and answered
// at once. A failed expectation is reported with its line and the script goes on; a
// command that cannot act (an unknown name, a row out of range) ends it.
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/host/ScriptParser.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPixmap>
#include <QTextStream>

class QAbstractItemView;
class QAction;
class QWidget;
class THostWindow;

// Records every message box and echoes it, so that a demo run shows what a user saw.
class TScriptPresenter : public RecordingPresenter {
public:
    explicit TScriptPresenter(QTextStream &out) : m_out(out) {}
    bool present(MessageKind kind, const QString &text, const QString &title) override;

private:
    QTextStream &m_out;
};

// The picture `screenshot` saves: the main window as it is, with every other visible
// top-level window laid over it where it shows. The offscreen platform draws windows
// without any frame, so each ordinary window or dialog gets what a desktop would give
// it: a title bar with its title above it and a thin border (the active window's in
// the highlight colour); pop-up menus, lists and tooltips get none. The picture grows
// past the main window where a frame sticks out, filled with the desktop's colour.
QPixmap ComposeScreenPicture(QWidget &mainWindow);
// The height of the title bar ComposeScreenPicture draws; the border is 1 pixel.
int ScreenPictureTitleHeight();

class TScriptRunner : public QObject {
    Q_OBJECT
public:
    // `presenter` is the recording presenter in force; `screenshotDir` may be empty.
    TScriptRunner(THostWindow &host, RecordingPresenter &presenter, const QString &scriptName,
                  const QList<ScriptCommand> &commands, const QString &screenshotDir,
                  QTextStream &out, QTextStream &err);

    // Schedules the first command; at the end finished() is emitted and the
    // application's event loops are told to exit with the result (0 or 1).
    void start();
    int failureCount() const { return m_failures; }
    // How long a command waits for a busy application before the script fails.
    void setBusyTimeoutMs(int milliseconds) { m_busyTimeoutMs = milliseconds; }

signals:
    void finished(int exitCode);

private:
    void scheduleStep(int delayMs = 0);
    void step();
    bool ready() const;
    void finish();
    // Runs one command; returns false when the script cannot go on.
    bool execute(const ScriptCommand &command);
    bool act(const ScriptCommand &command);
    void expect(const ScriptCommand &command);
    void failExpectation(const ScriptCommand &command, const QString &what);
    void failCommand(const ScriptCommand &command, const QString &what);

    QWidget *activeWindow() const;
    QObject *findNamed(const ScriptCommand &command, QString &error) const;
    QWidget *findWidget(const ScriptCommand &command, QString &error) const;
    QAbstractItemView *findView(const ScriptCommand &command, QString &error) const;
    QString saveScreenshot(const QString &fileName) const;

    THostWindow &m_host;
    RecordingPresenter &m_presenter;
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
