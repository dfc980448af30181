#pragma once
// Binding of a form's widget events to its methods by name, and the focus and key
// machinery behind them. Every form has one FormEvents; one FormDispatcher per
// process watches the application (focus changes, key preview, activation).
//
// For every named descendant `x` of the form (objectName not empty and not a Qt
// internal "qt_..." name; widgets of a nested form belong to that form):
//   xEnter(QObject *Sender), xExit(QObject *Sender)
//       the focus entered or left x. For containers (panels, group boxes...) too:
//       a container gets Exit when the focus moves from inside it to a control
//       outside, Enter when it comes in from outside. Exits run first, innermost
//       first, then Enters, outermost first. When an Exit handler fails (abort or
//       error) the focus change is abandoned: the focus stays where the handler put
//       it, or goes back to the control it left, and no further Exit/Enter runs
//       (a mouse click that moved the focus is swallowed too). The menu bar taking
//       the focus while its menus are used is no move: x keeps it, without events.
//   xChange(QObject *Sender)
//       line edits and text edits: every change of the text, also by code;
//       combo boxes: the user chose an item (setting the index by code is silent);
//       tab widgets: the current page changed; spin and date edits: value changed.
//   xClick(QObject *Sender)
//       buttons: clicked; check boxes: toggled (also by code); radio buttons:
//       became checked (also by code); actions (menu items): triggered.
//   xDblClick(QObject *Sender)      mouse double-click on x (its viewport for views).
//   xKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift)
//       a key pressed while x has the focus, after the form's FormKeyDown; Key 0
//       consumes it, another key is sent instead.
// A dynamic property "On<Event>" (string) on the object names the handler instead.
// A component that is an IEventSource (data sets, grids, lookup buttons...) binds
// its own events through BindEventsByName; for such a widget only Enter and Exit
// are bound here.
#include "platform/framework/core/base/Event.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class QKeyEvent;
class QWidget;
class TForm;

struct WidgetEvents {
    TEvent<QObject *> OnEnter;
    TEvent<QObject *> OnExit;
    TEvent<QObject *> OnChange;
    TEvent<QObject *> OnClick;
    TEvent<QObject *> OnDblClick;
    TEvent<QObject *, int &, Qt::KeyboardModifiers> OnKeyDown;
};

class FormEvents : public QObject {
    Q_OBJECT
public:
    explicit FormEvents(TForm *form);
    ~FormEvents() override;

    // Binds the form's own events and those of every component, replacing earlier
    // bindings.
    void Bind();
    // The events bound for `object`, or nullptr.
    std::shared_ptr<WidgetEvents> EventsOf(const QObject *object) const;
    // The focus is now on `now`, a widget inside the form.
    void FocusMoved(QWidget *now);
    // Runs a key handler for `event` sent to `receiver`; returns true when the key
    // is consumed (handler set Key to 0, sent another key, or failed).
    bool RunKeyHandler(const TEvent<QObject *, int &, Qt::KeyboardModifiers> &handler,
                       QObject *sender, QObject *receiver, QKeyEvent *event);

    // The name of the handler of `event` ("Exit") for `object`.
    static QByteArray HandlerName(const QObject *object, const char *event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Unbind();
    void BindWidget(QWidget *widget, bool focusOnly);
    void BindAction(QObject *action);
    void Connect(QMetaObject::Connection connection);
    bool Transition(QWidget *prev, QWidget *now);
    QWidget *PlacedFocus() const;

    TForm *m_form;
    QHash<const QObject *, std::shared_ptr<WidgetEvents>> m_bound;
    QHash<const QObject *, QObject *> m_viewportOwner;
    std::vector<QMetaObject::Connection> m_connections;
    std::vector<QPointer<QObject>> m_filtered;
    bool m_inFocusDispatch = false;
};

// The application-wide part: focus changes, key preview, activation of forms, and
// swallowing the click whose focus change an Exit handler refused.
class FormDispatcher : public QObject {
    Q_OBJECT
public:
    static FormDispatcher *Instance();
    // Swallows the mouse press/release being delivered now (until control is back
    // in the event loop).
    void SwallowPendingClick();
    // `form` became the active form; fires its FormActivate when it was not.
    void NoteActivation(TForm *form);
    TForm *ActiveForm() const { return m_activeForm; }
    // `form` was hidden: it is active no more, so showing it again activates it.
    void NoteHidden(TForm *form);
    // While set, key events pass without handlers (a substituted key).
    bool substituting = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit FormDispatcher(QObject *parent);
    void OnFocusChanged(QWidget *old, QWidget *now);

    QPointer<TForm> m_activeForm;
    const QEvent *m_lastKey = nullptr;
    QPointer<QObject> m_lastKeyReceiver;
    bool m_swallowMouse = false;
};
