// The keyboard commands: focus, clear, type and key.
#include "platform/scripting/commands/ScriptCommands.h"

#include "platform/scripting/ScriptRunner.h"
#include "platform/scripting/ScriptSession.h"
#include "platform/scripting/ScriptWidgets.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>

namespace nfse::scripting::commands {

namespace {

// Gives the widget the focus as a click would (its Enter and the previous one's Exit
// fire); reports and returns null when it cannot have it.
QWidget *GiveFocus(TScriptRunner &run, const ScriptCommand &command)
{
    QString error;
    QWidget *widget = run.FindWidget(command, error);
    if (!widget) {
        run.FailCommand(command, error);
        return nullptr;
    }
    if (!widget->isVisible() || !widget->isEnabled()) {
        run.FailCommand(command, QStringLiteral("%1 não pode receber o foco (invisível ou desabilitado)")
                                 .arg(command.name));
        return nullptr;
    }
    Activate(widget);
    widget->setFocus(Qt::MouseFocusReason);
    return widget;
}

} // namespace

bool Focus(TScriptRunner &run, const ScriptCommand &command)
{
    return GiveFocus(run, command) != nullptr;
}

bool Clear(TScriptRunner &run, const ScriptCommand &command)
{
    QWidget *widget = GiveFocus(run, command);
    if (!widget)
        return false;
    // What the user does: select all, then delete.
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : widget;
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_Delete);
    QString left;
    if (auto *line = qobject_cast<QLineEdit *>(target)) {
        // A masked edit keeps its separators: only what was typed counts.
        for (const QChar c : line->text())
            if (c.isLetterOrNumber() || line->inputMask().isEmpty())
                left += c;
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(target)) {
        left = plain->toPlainText();
    } else if (auto *rich = qobject_cast<QTextEdit *>(target)) {
        left = rich->toPlainText();
    } else {
        run.FailCommand(command, QStringLiteral("%1 não é um campo de texto").arg(command.name));
        return false;
    }
    if (!left.isEmpty()) {
        run.FailCommand(command, QStringLiteral("%1 não se deixou apagar (somente leitura?)").arg(command.name));
        return false;
    }
    return true;
}

bool Type(TScriptRunner &run, const ScriptCommand &command)
{
    QWidget *target = QApplication::focusWidget();
    if (!target) {
        run.FailCommand(command, QStringLiteral("nenhum componente tem o foco"));
        return false;
    }
    for (const QChar c : command.text) {
        const char16_t code = c.toUpper().unicode();
        const Qt::Key key = code < 0x80 ? Qt::Key(code) : Qt::Key_unknown;
        if (!QApplication::focusWidget())
            break;
        QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), key, QString(c),
                            Qt::NoModifier);
    }
    return true;
}

bool Key(TScriptRunner &run, const ScriptCommand &command)
{
    // Alt+F4 belongs to the window manager, which the offscreen platform lacks: it
    // closes the active window as its close box does.
    if (command.key == QKeyCombination(Qt::AltModifier, Qt::Key_F4)
        && !QApplication::activePopupWidget()) {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            modal->close();
            return true;
        }
        // The main window: the system ends, and so does the script, with its result
        // (not the application's own exit code).
        run.Host().MainWindow().close();
        run.Finish();
        return true;
    }
    // An open pop-up menu holds the keyboard, as on a real display.
    QWidget *target = QApplication::activePopupWidget();
    if (!target) {
        target = QApplication::focusWidget();
        if (!target)
            target = run.ActiveWindow();
        Activate(target);
    }
    QTest::keyClick(target, command.key.key(), command.key.keyboardModifiers());
    return true;
}

} // namespace nfse::scripting::commands
