// Widget helpers of the command handlers; see ScriptWidgets.h.
#include "platform/scripting/ScriptWidgets.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTextEdit>

namespace nfse::scripting {

QString Quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

QString Describe(const QObject *object)
{
    if (!object)
        return QStringLiteral("(nenhum)");
    return object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                          : object->objectName();
}

QString KindName(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Error:
        return QStringLiteral("error");
    case MessageKind::Information:
        return QStringLiteral("info");
    case MessageKind::Warning:
        return QStringLiteral("warning");
    case MessageKind::Confirmation:
        return QStringLiteral("confirmation");
    }
    return {};
}

QList<int> VisibleColumns(const QAbstractItemView *view)
{
    QList<int> columns;
    const QAbstractItemModel *model = view->model();
    if (!model)
        return columns;
    if (const auto *table = qobject_cast<const QTableView *>(view)) {
        const QHeaderView *header = table->horizontalHeader();
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            if (!header->isSectionHidden(logical))
                columns.append(logical);
        }
        return columns;
    }
    for (int column = 0; column < model->columnCount(); ++column)
        columns.append(column);
    return columns;
}

QString ShownText(const QObject *object)
{
    if (const auto *action = qobject_cast<const QAction *>(object))
        return action->text();
    if (const auto *combo = qobject_cast<const QComboBox *>(object))
        return combo->currentText();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(object))
        return plain->toPlainText();
    if (const auto *rich = qobject_cast<const QTextEdit *>(object))
        return rich->toPlainText();
    const QVariant text = object->property("text");
    if (text.isValid())
        return text.toString();
    if (const auto *widget = qobject_cast<const QWidget *>(object))
        return widget->windowTitle();
    return {};
}

void Activate(QWidget *widget)
{
    QWidget *window = widget->window();
    if (!window->isActiveWindow()) {
        window->activateWindow();
        QApplication::setActiveWindow(window);
    }
}

QMenu *OpenMenuOf(const QAction *action)
{
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    return menu && menu->actions().contains(const_cast<QAction *>(action)) ? menu : nullptr;
}

int VisibleModalWindows()
{
    int count = 0;
    const auto windows = QApplication::topLevelWidgets();
    for (const QWidget *window : windows)
        if (window->isVisible() && window->isModal())
            ++count;
    return count;
}

} // namespace nfse::scripting
