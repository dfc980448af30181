// The window commands: open, close, dump and screenshot.
#include "platform/scripting/commands/ScriptCommands.h"

#include "platform/scripting/ScriptRunner.h"
#include "platform/scripting/ScriptSession.h"
#include "platform/scripting/ScriptWidgets.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

namespace nfse::scripting::commands {

using Verb = ScriptCommand::Verb;

bool Open(TScriptRunner &run, const ScriptCommand &command)
{
    Variant param;
    if (command.openArgument == ScriptCommand::OpenArgument::Null)
        param = Variant::null();
    else if (command.openArgument == ScriptCommand::OpenArgument::Company)
        param = Variant::array({Variant(command.text)});
    if (!run.Host().KnowsScreen(command.name)) {
        run.FailCommand(command, QStringLiteral("tela %1 desconhecida").arg(command.name));
        return false;
    }
    // A failure to open is shown as a message box, which the script can expect.
    run.Host().OpenScreen(command.name, param);
    return true;
}

bool Close(TScriptRunner &run, const ScriptCommand &command)
{
    if (QWidget *modal = QApplication::activeModalWidget()) {
        modal->close();
        return true;
    }
    if (QMdiSubWindow *sub = run.Host().Screens()->currentSubWindow()) {
        sub->close();
        return true;
    }
    run.FailCommand(command, QStringLiteral("nenhuma janela aberta para fechar"));
    return false;
}

bool Dump(TScriptRunner &run, const ScriptCommand &command)
{
    QString error;
    QAbstractItemView *view = run.FindView(command, error);
    if (!view) {
        run.FailCommand(command, error);
        return false;
    }
    const QList<int> columns = VisibleColumns(view);
    const QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column : columns)
            cells.append(model->index(row, column).data(Qt::DisplayRole).toString());
        run.Out() << cells.join(QLatin1Char('\t')) << Qt::endl;
    }
    return true;
}

bool Screenshot(TScriptRunner &run, const ScriptCommand &command)
{
    const QString file = run.SaveScreenshot(command.name);
    if (file.isEmpty()) {
        run.FailCommand(command, QStringLiteral("não foi possível gravar a imagem %1").arg(command.name));
        return false;
    }
    run.Out() << QStringLiteral("Imagem gravada: %1").arg(file) << Qt::endl;
    return true;
}

} // namespace nfse::scripting::commands
