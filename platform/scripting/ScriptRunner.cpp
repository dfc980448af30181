// Execution of host scripts against the live widgets: the loop, the waits, the
// lookups and the reports; each command's own work is in commands/.
#include "platform/scripting/ScriptRunner.h"

#include "contracts/HostRoutines.h"
#include "platform/framework/gui/forms/TApplication.h"
#include "platform/framework/gui/routines/WaitAnimation.h"
#include "platform/scripting/ScriptSession.h"
#include "platform/scripting/ScriptWidgets.h"
#include "platform/scripting/commands/ScriptCommands.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QThread>
#include <QTimer>

using namespace nfse::scripting;

bool TScriptPresenter::present(MessageKind kind, const QString &text, const QString &title)
{
    m_out << QStringLiteral("[mensagem %1] %2").arg(KindName(kind), text) << Qt::endl;
    // Deep copies: a module's literal texts live in its code, which may be unloaded
    // before the script reads them.
    return RecordingPresenter::present(kind, QString(text.constData(), text.size()),
                                       QString(title.constData(), title.size()));
}

TScriptRunner::TScriptRunner(IScriptHost &host, RecordingPresenter &presenter,
                             const QString &scriptName, const QList<ScriptCommand> &commands,
                             const QString &screenshotDir, QTextStream &out, QTextStream &err)
    : m_host(host), m_presenter(presenter), m_scriptName(scriptName), m_commands(commands),
      m_screenshotDir(screenshotDir), m_out(out), m_err(err),
      m_trace(!qEnvironmentVariableIsEmpty("NFSE_SCRIPT_TRACE"))
{
}

void TScriptRunner::start()
{
    m_baseLevel = qMax(1, QThread::currentThread()->loopLevel());
    if (!m_screenshotDir.isEmpty())
        QDir().mkpath(m_screenshotDir);
    scheduleStep();
}

void TScriptRunner::scheduleStep(int delayMs)
{
    if (m_done || m_stepScheduled)
        return;
    m_stepScheduled = true;
    QTimer::singleShot(delayMs, this, &TScriptRunner::step);
}

bool TScriptRunner::ready() const
{
    // Each visible modal window (and an open pop-up menu) runs one nested loop; a
    // deeper loop is someone waiting, such as a server call.
    const int level = QThread::currentThread()->loopLevel();
    const int allowed = m_baseLevel + VisibleModalWindows()
                        + (QApplication::activePopupWidget() ? 1 : 0);
    // Modules are unloaded only back at the outermost loop; inside a dialog the
    // script goes on meanwhile.
    const bool unloadPending = !UnLoadingBPLs().isEmpty() && level <= m_baseLevel;
    return level <= allowed && WaitAnimationDepth() == 0 && !unloadPending;
}

void TScriptRunner::step()
{
    m_stepScheduled = false;
    if (m_done)
        return;
    // What the last command released goes now, as it would before a user's next
    // action (only deletions posted by this loop level are run).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!ready()) {
        if (!m_waiting) {
            m_waiting = true;
            m_busySince.start();
            if (m_trace)
                m_err << QStringLiteral("  ocupado: laço %1, janelas modais %2, animação %3, módulos a descarregar %4")
                             .arg(QThread::currentThread()->loopLevel())
                             .arg(VisibleModalWindows())
                             .arg(WaitAnimationDepth())
                             .arg(UnLoadingBPLs().size())
                      << Qt::endl;
        } else if (m_busySince.elapsed() > m_busyTimeoutMs) {
            const bool inScript = m_next < m_commands.size();
            m_err << QStringLiteral("%1:%2: a aplicação ficou ocupada por mais de %3 s")
                         .arg(inScript ? FileOf(m_commands[m_next]) : m_scriptName)
                         .arg(inScript ? m_commands[m_next].line : 0)
                         .arg(m_busyTimeoutMs / 1000)
                  << Qt::endl;
            ++m_failures;
            Finish();
            return;
        }
        scheduleStep(10);
        return;
    }
    m_waiting = false;
    // What a window manager does: a modal window that has just opened becomes the active
    // one (so its focus is where the user would type), and when a window goes away the
    // one below is activated, so that the focus returns where the user left it.
    if (!QApplication::activePopupWidget()) {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && QApplication::activeWindow() != modal)
            Activate(modal);
        else if (!QApplication::activeWindow())
            Activate(&m_host.MainWindow());
    }
    if (m_next >= m_commands.size()) {
        Finish();
        return;
    }
    const ScriptCommand command = m_commands[m_next++];
    if (m_trace)
        m_err << QStringLiteral("%1:%2: %3").arg(FileOf(command)).arg(command.line).arg(command.source) << Qt::endl;
    // Scheduled before acting: if the command opens a modal dialog, the next one runs
    // inside the dialog's loop.
    scheduleStep();
    if (!commands::HandlerOf(command.verb)(*this, command))
        Finish();
}

void TScriptRunner::Finish()
{
    if (m_done)
        return;
    m_done = true;
    const int code = m_failures == 0 ? 0 : 1;
    if (code == 0)
        m_out << QStringLiteral("Roteiro %1 concluído: todas as expectativas conferem.")
                     .arg(m_scriptName)
              << Qt::endl;
    else
        m_err << QStringLiteral("Roteiro %1: %2 falha(s).").arg(m_scriptName).arg(m_failures)
              << Qt::endl;
    emit finished(code);
    // Leaves every loop, nested ones included, so that open dialogs end.
    QCoreApplication::exit(code);
}

void TScriptRunner::FailExpectation(const ScriptCommand &command, const QString &what)
{
    ++m_failures;
    m_err << QStringLiteral("%1:%2: %3: %4").arg(FileOf(command)).arg(command.line).arg(command.source, what)
          << Qt::endl;
    if (!m_screenshotDir.isEmpty()) {
        const QString file = SaveScreenshot(
            FileOf(command) == m_scriptName
                ? QStringLiteral("falha-linha-%1.png").arg(command.line)
                : QStringLiteral("falha-%1-linha-%2.png").arg(QFileInfo(command.file).completeBaseName()).arg(command.line));
        if (!file.isEmpty())
            m_err << QStringLiteral("  imagem: %1").arg(file) << Qt::endl;
    }
}

void TScriptRunner::FailCommand(const ScriptCommand &command, const QString &what)
{
    ++m_failures;
    m_err << QStringLiteral("%1:%2: %3: %4").arg(FileOf(command)).arg(command.line).arg(command.source, what)
          << Qt::endl;
}


QWidget *TScriptRunner::ActiveWindow() const
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget *popup = QApplication::activePopupWidget())
        return popup;
    if (QMdiSubWindow *sub = m_host.Screens()->currentSubWindow())
        return sub->widget() ? sub->widget() : sub;
    return &m_host.MainWindow();
}

QObject *TScriptRunner::FindNamed(const ScriptCommand &command, QString &error) const
{
    QWidget *scope = nullptr;
    if (!command.window.isEmpty()) {
        QList<QWidget *> candidates = QApplication::topLevelWidgets();
        for (QMdiSubWindow *sub : m_host.Screens()->subWindowList())
            if (sub->widget())
                candidates.prepend(sub->widget());
        for (QWidget *candidate : candidates) {
            if (candidate->objectName() == command.window
                || QLatin1String(candidate->metaObject()->className()) == command.window) {
                scope = candidate;
                break;
            }
        }
        if (!scope) {
            error = QStringLiteral("janela %1 não encontrada").arg(command.window);
            return nullptr;
        }
    } else {
        scope = ActiveWindow();
    }
    auto lookIn = [&](QWidget *root) -> QObject * {
        if (root->objectName() == command.name)
            return root;
        if (QWidget *widget = root->findChild<QWidget *>(command.name))
            return widget;
        return root->findChild<QAction *>(command.name);
    };
    if (QObject *found = lookIn(scope))
        return found;
    // An open pop-up menu covers only part of its window: the rest is still in view.
    if (command.window.isEmpty() && scope == QApplication::activePopupWidget()) {
        QWidget *below = QApplication::activeModalWidget();
        if (!below) {
            QMdiSubWindow *sub = m_host.Screens()->currentSubWindow();
            below = sub ? (sub->widget() ? sub->widget() : sub) : &m_host.MainWindow();
        }
        if (QObject *found = lookIn(below))
            return found;
        scope = below;
    }
    // The host's own menus answer from any window, as its menu bar is always there;
    // objects inside other screens do not.
    if (command.window.isEmpty() && scope != &m_host.MainWindow()) {
        QObject *found = lookIn(&m_host.MainWindow());
        const auto *widget = qobject_cast<QWidget *>(found);
        if (found && !(widget && m_host.Screens()->isAncestorOf(widget))
            && !qobject_cast<QAction *>(found)) {
            return found;
        }
        if (auto *action = qobject_cast<QAction *>(found)) {
            bool insideScreen = false;
            for (QObject *p = action->parent(); p; p = p->parent())
                if (p == m_host.Screens())
                    insideScreen = true;
            if (!insideScreen)
                return action;
        }
    }
    // A window itself (a dialog left behind hidden, another screen) by its name.
    if (command.window.isEmpty()) {
        for (int i = 0; i < Application()->ComponentCount(); ++i) {
            QObject *form = Application()->Components(i);
            if (form && form->objectName() == command.name)
                return form;
        }
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows)
            if (window->objectName() == command.name)
                return window;
    }
    error = QStringLiteral("componente %1 não encontrado em %2").arg(command.name, Describe(scope));
    return nullptr;
}

QWidget *TScriptRunner::FindWidget(const ScriptCommand &command, QString &error) const
{
    QObject *object = FindNamed(command, error);
    if (!object)
        return nullptr;
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        error = QStringLiteral("%1 não é um componente visual").arg(command.name);
    return widget;
}

QAbstractItemView *TScriptRunner::FindView(const ScriptCommand &command, QString &error) const
{
    QWidget *widget = FindWidget(command, error);
    if (!widget)
        return nullptr;
    auto *view = qobject_cast<QAbstractItemView *>(widget);
    if (!view) {
        view = widget->findChild<QAbstractItemView *>();
        if (!view) {
            error = QStringLiteral("%1 não é uma grade").arg(command.name);
            return nullptr;
        }
    }
    if (!view->model()) {
        error = QStringLiteral("a grade %1 não tem dados").arg(command.name);
        return nullptr;
    }
    return view;
}

QString TScriptRunner::SaveScreenshot(const QString &fileName) const
{
    QString path = fileName;
    if (QFileInfo(path).isRelative() && !m_screenshotDir.isEmpty())
        path = QDir(m_screenshotDir).filePath(fileName);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QPixmap picture = ComposeScreenPicture(m_host.MainWindow());
    if (!picture.save(path, "PNG"))
        return {};
    return QFileInfo(path).absoluteFilePath();
}

