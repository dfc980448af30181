// The expectations: each reports a difference and lets the script go on.
#include "platform/scripting/commands/ScriptCommands.h"

#include "platform/scripting/ScriptRunner.h"
#include "platform/scripting/ScriptWidgets.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QPixmap>
#include <QImage>

namespace nfse::scripting::commands {

using Verb = ScriptCommand::Verb;

// A question a script does not expect was answered by its default button, the road a
// hurried user takes: the expectations of messages pass over it.
void SkipQuestions(TScriptRunner &run)
{
    QList<RecordedMessage> &messages = run.Presenter().messages;
    while (!messages.isEmpty() && messages.first().kind == MessageKind::Confirmation)
        messages.removeFirst();
}

bool ExpectMessage(TScriptRunner &run, const ScriptCommand &command)
{
    SkipQuestions(run);
    if (run.Presenter().messages.isEmpty()) {
        run.FailExpectation(command, QStringLiteral("nenhuma mensagem foi mostrada"));
        return true;
    }
    const RecordedMessage message = run.Presenter().takeFirst();
    const MessageKind wanted = command.messageType == ScriptCommand::MessageType::Error
                                   ? MessageKind::Error
                                   : MessageKind::Information;
    if (message.kind != wanted || message.text != command.text)
        run.FailExpectation(command, QStringLiteral("mostrada a mensagem %1 %2")
                                     .arg(KindName(message.kind), Quoted(message.text)));
    return true;
}

bool ExpectNoMessage(TScriptRunner &run, const ScriptCommand &command)
{
    SkipQuestions(run);
    if (!run.Presenter().messages.isEmpty())
        run.FailExpectation(command, QStringLiteral("há mensagem não esperada: %1 %2")
                                         .arg(KindName(run.Presenter().messages.first().kind),
                                              Quoted(run.Presenter().messages.first().text)));
    return true;
}

bool ExpectEnabledOrVisible(TScriptRunner &run, const ScriptCommand &command)
{
    QString error;
    QObject *object = run.FindNamed(command, error);
    if (!object) {
        run.FailExpectation(command, error);
        return true;
    }
    bool actual = false;
    if (auto *action = qobject_cast<QAction *>(object))
        actual = command.verb == Verb::ExpectEnabled ? action->isEnabled() : action->isVisible();
    else if (auto *widget = qobject_cast<QWidget *>(object))
        actual = command.verb == Verb::ExpectEnabled ? widget->isEnabled() : widget->isVisible();
    if (actual != command.flag)
        run.FailExpectation(command, QStringLiteral("obtido %1").arg(actual ? QStringLiteral("yes")
                                                                     : QStringLiteral("no")));
    return true;
}

bool ExpectChecked(TScriptRunner &run, const ScriptCommand &command)
{
    QString error;
    QObject *object = run.FindNamed(command, error);
    if (!object) {
        run.FailExpectation(command, error);
        return true;
    }
    const auto *button = qobject_cast<QAbstractButton *>(object);
    const auto *action = qobject_cast<QAction *>(object);
    if (!(button && button->isCheckable()) && !(action && action->isCheckable())) {
        run.FailExpectation(command, QStringLiteral("%1 não é marcável").arg(command.name));
        return true;
    }
    const bool actual = button ? button->isChecked() : action->isChecked();
    if (actual != command.flag)
        run.FailExpectation(command, QStringLiteral("obtido %1").arg(actual ? QStringLiteral("yes")
                                                                     : QStringLiteral("no")));
    return true;
}

bool ExpectText(TScriptRunner &run, const ScriptCommand &command)
{
    QString error;
    QObject *object = run.FindNamed(command, error);
    if (!object) {
        run.FailExpectation(command, error);
        return true;
    }
    const QString actual = ShownText(object);
    if (actual != command.text)
        run.FailExpectation(command, QStringLiteral("o texto é %1").arg(Quoted(actual)));
    return true;
}

bool ExpectFocus(TScriptRunner &run, const ScriptCommand &command)
{
    QString error;
    QWidget *widget = run.FindWidget(command, error);
    if (!widget) {
        run.FailExpectation(command, error);
        return true;
    }
    QWidget *focus = QApplication::focusWidget();
    const bool same = focus && (focus == widget || widget->focusProxy() == focus
                                || focus->focusProxy() == widget);
    if (!same)
        run.FailExpectation(command, QStringLiteral("o foco está em %1").arg(Describe(focus)));
    return true;
}

bool ExpectRows(TScriptRunner &run, const ScriptCommand &command)
{
    QString error;
    QAbstractItemView *view = run.FindView(command, error);
    if (!view) {
        run.FailExpectation(command, error);
        return true;
    }
    const int rows = view->model()->rowCount();
    if (rows != command.count)
        run.FailExpectation(command, QStringLiteral("a grade tem %1 linhas").arg(rows));
    return true;
}

// The grid and cell a command names; null when the grid or the cell is not there (the
// difference is reported).
QAbstractItemView *FindCell(TScriptRunner &run, const ScriptCommand &command, QModelIndex &index)
{
    QString error;
    QAbstractItemView *view = run.FindView(command, error);
    if (!view) {
        run.FailExpectation(command, error);
        return nullptr;
    }
    const QList<int> columns = VisibleColumns(view);
    const int rows = view->model()->rowCount();
    if (command.row >= rows || command.column >= columns.size()) {
        run.FailExpectation(command, QStringLiteral("a grade tem %1 linhas e %2 colunas")
                                     .arg(rows)
                                     .arg(columns.size()));
        return nullptr;
    }
    index = view->model()->index(command.row, columns[command.column]);
    return view;
}

bool ExpectCell(TScriptRunner &run, const ScriptCommand &command)
{
    QModelIndex index;
    if (!FindCell(run, command, index))
        return true;
    const QString actual = index.data(Qt::DisplayRole).toString();
    if (actual != command.text)
        run.FailExpectation(command, QStringLiteral("a célula mostra %1").arg(Quoted(actual)));
    return true;
}

// The colour the cell is painted with, read off the grid as drawn (a cell's colour may
// come from its painter, not from the model), just inside its top left corner, where
// no text is drawn.
bool ExpectBackground(TScriptRunner &run, const ScriptCommand &command)
{
    QModelIndex index;
    QAbstractItemView *view = FindCell(run, command, index);
    if (!view)
        return true;
    view->scrollTo(index);
    const QRect cell = view->visualRect(index);
    if (!cell.isValid() || !view->viewport()->rect().contains(cell.topLeft() + QPoint(2, 2))) {
        run.FailExpectation(command, QStringLiteral("a célula não está visível"));
        return true;
    }
    const QImage picture = view->viewport()->grab().toImage();
    const qreal scale = picture.devicePixelRatio();
    const QString actual =
        picture.pixelColor(QPoint(int((cell.left() + 2) * scale), int((cell.top() + 2) * scale))).name();
    if (actual != command.text)
        run.FailExpectation(command, QStringLiteral("a célula tem a cor %1").arg(actual));
    return true;
}

} // namespace nfse::scripting::commands
