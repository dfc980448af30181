// The mouse commands: click, choose, check, cell, dblclick, titleclick and pick.
#include "platform/scripting/commands/ScriptCommands.h"

#include "platform/scripting/ScriptRunner.h"
#include "platform/scripting/ScriptWidgets.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QMenu>
#include <QRadioButton>
#include <QTableView>
#include <QTest>

namespace nfse::scripting::commands {

using Verb = ScriptCommand::Verb;

bool Click(TScriptRunner &run, const ScriptCommand &command)
{
    QString error;
    QObject *object = run.FindNamed(command, error);
    if (!object) {
        run.FailCommand(command, error);
        return false;
    }
    if (auto *action = qobject_cast<QAction *>(object)) {
        // An item of an open pop-up menu is clicked where it shows, so that the menu
        // closes before its command runs, as for a user.
        if (QMenu *menu = OpenMenuOf(action)) {
            const QRect item = menu->actionGeometry(action);
            if (!action->isVisible() || item.isEmpty()) {
                run.FailCommand(command, QStringLiteral("%1 não aparece no menu aberto").arg(command.name));
                return false;
            }
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, item.center());
            return true;
        }
        // A disabled menu item cannot be chosen; that is what the user would see.
        if (action->isEnabled())
            action->trigger();
        return true;
    }
    auto *widget = static_cast<QWidget *>(object);
    if (!widget->isVisible()) {
        run.FailCommand(command, QStringLiteral("%1 não está visível").arg(command.name));
        return false;
    }
    Activate(widget);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
    return true;
}

bool Choose(TScriptRunner &run, const ScriptCommand &command)
{
    QString error;
    QWidget *widget = run.FindWidget(command, error);
    auto *combo = qobject_cast<QComboBox *>(widget);
    if (!combo) {
        run.FailCommand(command, widget ? QStringLiteral("%1 não é uma caixa de seleção").arg(command.name)
                                    : error);
        return false;
    }
    if (command.count >= combo->count()) {
        run.FailCommand(command, QStringLiteral("%1 tem %2 itens").arg(command.name).arg(combo->count()));
        return false;
    }
    if (!combo->isEnabled()) {
        run.FailCommand(command, QStringLiteral("%1 está desabilitado").arg(command.name));
        return false;
    }
    Activate(combo);
    combo->setFocus(Qt::MouseFocusReason);
    combo->setCurrentIndex(command.count);
    emit combo->activated(command.count);
    return true;
}

bool Check(TScriptRunner &run, const ScriptCommand &command)
{
    QString error;
    QWidget *widget = run.FindWidget(command, error);
    auto *button = qobject_cast<QAbstractButton *>(widget);
    if (!button || !button->isCheckable()) {
        run.FailCommand(command, widget ? QStringLiteral("%1 não é marcável").arg(command.name) : error);
        return false;
    }
    if (button->isChecked() == command.flag)
        return true;
    if (!command.flag && button->autoExclusive()) {
        run.FailCommand(command, QStringLiteral("um botão de opção não se desmarca; marque outro do grupo"));
        return false;
    }
    Activate(button);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    if (button->isChecked() != command.flag) {
        run.FailCommand(command, QStringLiteral("%1 não mudou (desabilitado?)").arg(command.name));
        return false;
    }
    return true;
}

namespace {

// The grid of the command and the logical index of its visible column; null after a
// report when either is not there.
QAbstractItemView *GridColumn(TScriptRunner &run, const ScriptCommand &command, int &column)
{
    QString error;
    QAbstractItemView *view = run.FindView(command, error);
    if (!view) {
        run.FailCommand(command, error);
        return nullptr;
    }
    const QList<int> columns = VisibleColumns(view);
    if (command.column >= columns.size()) {
        run.FailCommand(command, QStringLiteral("a grade %1 tem %2 colunas").arg(command.name).arg(columns.size()));
        return nullptr;
    }
    column = columns[command.column];
    Activate(view);
    return view;
}

} // namespace

bool CellClick(TScriptRunner &run, const ScriptCommand &command)
{
    int column = 0;
    QAbstractItemView *view = GridColumn(run, command, column);
    if (!view)
        return false;
    const int rows = view->model()->rowCount();
    if (command.row >= rows) {
        run.FailCommand(command, QStringLiteral("a grade %1 tem %2 linhas").arg(command.name).arg(rows));
        return false;
    }
    const QModelIndex index = view->model()->index(command.row, column);
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    if (command.verb == Verb::Cell)
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    else
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    return true;
}

bool TitleClick(TScriptRunner &run, const ScriptCommand &command)
{
    int column = 0;
    QAbstractItemView *view = GridColumn(run, command, column);
    if (!view)
        return false;
    auto *table = qobject_cast<QTableView *>(view);
    if (!table || !table->horizontalHeader()->isVisible()) {
        run.FailCommand(command, QStringLiteral("a grade %1 não mostra títulos").arg(command.name));
        return false;
    }
    QHeaderView *header = table->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    return true;
}

bool Pick(TScriptRunner &run, const ScriptCommand &command)
{
    QWidget *list = QApplication::activeModalWidget();
    QAbstractItemView *view = list ? list->findChild<QAbstractItemView *>() : nullptr;
    if (!view || !view->model()) {
        run.FailCommand(command, QStringLiteral("nenhuma lista de pesquisa aberta"));
        return false;
    }
    QAbstractItemModel *model = view->model();
    const int rows = model->rowCount();
    for (int row : command.rows) {
        if (row >= rows) {
            run.FailCommand(command, QStringLiteral("a lista tem %1 linhas").arg(rows));
            return false;
        }
    }
    Activate(view);
    view->setFocus(Qt::OtherFocusReason);
    const QList<int> columns = VisibleColumns(view);
    // A multiple-choice list ticks in its first column.
    const bool multiple = rows > 0 && model->index(0, 0).data(Qt::CheckStateRole).isValid();
    auto clickRow = [&](int row) {
        // The last column: a click there selects the row without touching a tick.
        const QModelIndex index = model->index(row, columns.isEmpty() ? 0 : columns.last());
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
    };
    if (!multiple) {
        if (command.rows.isEmpty()) {
            QTest::keyClick(view, Qt::Key_Escape);
            return true;
        }
        if (command.rows.size() > 1) {
            run.FailCommand(command, QStringLiteral("esta lista aceita uma só linha"));
            return false;
        }
        clickRow(command.rows.first());
        QTest::keyClick(view, Qt::Key_Return);
        return true;
    }
    // Exactly the rows named end up ticked ("none": none), then the list is confirmed.
    for (int row = 0; row < rows; ++row) {
        const bool ticked = model->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
        if (ticked == command.rows.contains(row))
            continue;
        clickRow(row);
        QTest::keyClick(view, Qt::Key_Space);
    }
    QTest::keyClick(view, Qt::Key_Return);
    return true;
}

} // namespace nfse::scripting::commands
