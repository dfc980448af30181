#pragma once
// What the command handlers share about widgets: the text a widget shows, a grid's
// columns as the user sees them, activating a window as a window manager does.
#include "platform/framework/gui/base/MessagePresenter.h"

#include <QList>
#include <QString>

class QAbstractItemView;
class QAction;
class QMenu;
class QObject;
class QWidget;

namespace nfse::scripting {

QString Quoted(const QString &text);
// objectName, else the class name; "(nenhum)" for none.
QString Describe(const QObject *object);
// error, info, warning, confirmation.
QString KindName(MessageKind kind);
// The logical columns of a view in the order the user sees them, hidden ones left out.
QList<int> VisibleColumns(const QAbstractItemView *view);
// The text a widget shows, for `expect text`.
QString ShownText(const QObject *object);
// Makes the widget's window the active one.
void Activate(QWidget *widget);
// The pop-up menu open now that holds `action`, if any.
QMenu *OpenMenuOf(const QAction *action);
int VisibleModalWindows();

} // namespace nfse::scripting
