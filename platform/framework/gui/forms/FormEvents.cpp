#include "platform/framework/gui/forms/FormEvents.h"

#include "platform/framework/gui/base/Abort.h"
#include "platform/framework/gui/forms/TForm.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

namespace {

bool IsNamed(const QObject *object)
{
    const QString name = object->objectName();
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

template <typename... Args>
void BindNamed(TEvent<Args...> &event, TForm *form, const QObject *object, const char *name)
{
    BindEventByName(event, form, FormEvents::HandlerName(object, name));
}

// Fires a parameterless widget event the way every Qt-driven event runs.
void Fire(const std::shared_ptr<WidgetEvents> &events, TEvent<QObject *> WidgetEvents::*member,
          QObject *sender)
{
    if (events && events.get()->*member)
        CallHandler([&] { (events.get()->*member)(sender); });
}

} // namespace

FormEvents::FormEvents(TForm *form) : QObject(nullptr), m_form(form) {}

FormEvents::~FormEvents() { Unbind(); }

QByteArray FormEvents::HandlerName(const QObject *object, const char *event)
{
    const QVariant named = object->property(QByteArray("On") + event);
    if (named.isValid() && !named.toString().isEmpty())
        return named.toString().toUtf8();
    return object->objectName().toUtf8() + event;
}

std::shared_ptr<WidgetEvents> FormEvents::EventsOf(const QObject *object) const
{
    return m_bound.value(object);
}

void FormEvents::Unbind()
{
    for (const QMetaObject::Connection &connection : m_connections)
        QObject::disconnect(connection);
    m_connections.clear();
    for (const QPointer<QObject> &watched : m_filtered)
        if (watched)
            watched->removeEventFilter(this);
    m_filtered.clear();
    m_bound.clear();
    m_viewportOwner.clear();
}

void FormEvents::Connect(QMetaObject::Connection connection)
{
    m_connections.push_back(connection);
}

void FormEvents::Bind()
{
    Unbind();
    TForm *form = m_form;
    BindEventByName(form->OnCreate, form, "FormCreate");
    BindEventByName(form->OnShow, form, "FormShow");
    BindEventByName(form->OnActivate, form, "FormActivate");
    BindEventByName(form->OnClose, form, "FormClose");
    BindEventByName(form->OnDestroy, form, "FormDestroy");
    BindEventByName(form->OnKeyDown, form, "FormKeyDown");

    const QList<QObject *> objects = form->findChildren<QObject *>();
    for (QObject *object : objects) {
        if (!IsNamed(object) || TForm::FormOf(object) != form)
            continue;
        // Widgets of a window parented to the form (a dialog) are not the form's.
        if (object->isWidgetType() && static_cast<QWidget *>(object)->window() != form->window())
            continue;
        auto *source = dynamic_cast<IEventSource *>(object);
        if (source)
            source->BindEventsByName(form);
        if (object->isWidgetType())
            BindWidget(static_cast<QWidget *>(object), source != nullptr);
        else if (qobject_cast<QAction *>(object) && !source)
            BindAction(object);
    }
}

void FormEvents::BindAction(QObject *object)
{
    auto *action = static_cast<QAction *>(object);
    auto events = std::make_shared<WidgetEvents>();
    BindNamed(events->OnClick, m_form, action, "Click");
    if (!events->OnClick)
        return;
    m_bound.insert(action, events);
    Connect(connect(action, &QAction::triggered, this,
                    [events, action] { Fire(events, &WidgetEvents::OnClick, action); }));
}

void FormEvents::BindWidget(QWidget *widget, bool focusOnly)
{
    auto events = std::make_shared<WidgetEvents>();
    BindNamed(events->OnEnter, m_form, widget, "Enter");
    BindNamed(events->OnExit, m_form, widget, "Exit");
    if (!focusOnly) {
        BindNamed(events->OnChange, m_form, widget, "Change");
        BindNamed(events->OnClick, m_form, widget, "Click");
        BindNamed(events->OnDblClick, m_form, widget, "DblClick");
        BindNamed(events->OnKeyDown, m_form, widget, "KeyDown");
    }
    if (!events->OnEnter && !events->OnExit && !events->OnChange && !events->OnClick
        && !events->OnDblClick && !events->OnKeyDown)
        return;
    m_bound.insert(widget, events);

    auto change = [events, widget] { Fire(events, &WidgetEvents::OnChange, widget); };
    auto click = [events, widget] { Fire(events, &WidgetEvents::OnClick, widget); };
    if (events->OnChange) {
        if (auto *edit = qobject_cast<QLineEdit *>(widget))
            Connect(connect(edit, &QLineEdit::textChanged, this, change));
        else if (auto *text = qobject_cast<QTextEdit *>(widget))
            Connect(connect(text, &QTextEdit::textChanged, this, change));
        else if (auto *plain = qobject_cast<QPlainTextEdit *>(widget))
            Connect(connect(plain, &QPlainTextEdit::textChanged, this, change));
        else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            Connect(connect(combo, &QComboBox::activated, this, change));
            if (combo->isEditable())
                Connect(connect(combo, &QComboBox::editTextChanged, this, change));
        } else if (auto *tabs = qobject_cast<QTabWidget *>(widget))
            Connect(connect(tabs, &QTabWidget::currentChanged, this, change));
        else if (auto *spin = qobject_cast<QSpinBox *>(widget))
            Connect(connect(spin, &QSpinBox::valueChanged, this, change));
        else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(widget))
            Connect(connect(dspin, &QDoubleSpinBox::valueChanged, this, change));
        else if (auto *date = qobject_cast<QDateTimeEdit *>(widget))
            Connect(connect(date, &QDateTimeEdit::dateTimeChanged, this, change));
    }
    if (events->OnClick) {
        if (auto *radio = qobject_cast<QRadioButton *>(widget))
            Connect(connect(radio, &QRadioButton::toggled, this, [click](bool on) {
                if (on)
                    click();
            }));
        else if (auto *check = qobject_cast<QCheckBox *>(widget))
            Connect(connect(check, &QCheckBox::toggled, this, click));
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            Connect(connect(button, &QAbstractButton::clicked, this, click));
    }
    if (events->OnKeyDown || events->OnDblClick) {
        widget->installEventFilter(this);
        m_filtered.emplace_back(widget);
    }
    if (events->OnDblClick) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(widget)) {
            area->viewport()->installEventFilter(this);
            m_filtered.emplace_back(area->viewport());
            m_viewportOwner.insert(area->viewport(), widget);
        }
    }
    Connect(connect(widget, &QObject::destroyed, this, [this](QObject *gone) {
        m_bound.remove(gone);
        m_viewportOwner.remove(gone);
    }));
}

bool FormEvents::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        if (FormDispatcher::Instance()->substituting)
            return false;
        const std::shared_ptr<WidgetEvents> events = EventsOf(watched);
        if (!events || !events->OnKeyDown)
            return false;
        return RunKeyHandler(events->OnKeyDown, watched, watched, static_cast<QKeyEvent *>(event));
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
        QObject *owner = m_viewportOwner.value(watched, watched);
        const std::shared_ptr<WidgetEvents> events = EventsOf(owner);
        if (events && events->OnDblClick)
            Fire(events, &WidgetEvents::OnDblClick, owner);
    }
    return false;
}

bool FormEvents::RunKeyHandler(const TEvent<QObject *, int &, Qt::KeyboardModifiers> &handler,
                               QObject *sender, QObject *receiver, QKeyEvent *event)
{
    const int original = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    int key = original;
    QPointer<QObject> target(receiver);
    if (!CallHandler([&] { handler(sender, key, modifiers); }))
        return true;
    if (key == original)
        return false;
    if (key != 0 && target) {
        // The handler asked for another key: deliver that one, without handlers.
        const QString text = (key >= 0x20 && key < 0x1000000) ? QString(QChar(key)) : QString();
        QKeyEvent substitute(QEvent::KeyPress, key, modifiers, text);
        FormDispatcher *dispatcher = FormDispatcher::Instance();
        dispatcher->substituting = true;
        QCoreApplication::sendEvent(target, &substitute);
        dispatcher->substituting = false;
    }
    return true;
}

QWidget *FormEvents::PlacedFocus() const
{
    QWidget *focus = m_form->window()->focusWidget();
    if (focus && (focus == m_form || m_form->isAncestorOf(focus)))
        return focus;
    return nullptr;
}

void FormEvents::FocusMoved(QWidget *now)
{
    // Moves made by the handlers of a move in progress are settled by that move.
    if (m_inFocusDispatch)
        return;
    // The menu bar holds the focus only while its menus are in use (Alt, a mnemonic):
    // the control it came from stays the active one, left and entered by nothing.
    // When a chosen item moves the focus on, that move starts from this control.
    if (qobject_cast<QMenuBar *>(now))
        return;
    QWidget *prev = m_form->m_activeControl;
    const QPointer<TForm> alive(m_form);
    for (int step = 0; prev != now && step < 8; ++step) {
        m_inFocusDispatch = true;
        const bool completed = Transition(prev, now);
        if (!alive) // a handler freed the form (and these events with it)
            return;
        m_inFocusDispatch = false;
        QWidget *placed = PlacedFocus();
        if (!completed) {
            if ((!placed || placed == now) && prev && prev->isVisible() && prev->isEnabled()) {
                m_inFocusDispatch = true;
                prev->setFocus(Qt::OtherFocusReason);
                m_inFocusDispatch = false;
                placed = prev;
            }
            m_form->m_activeControl = placed ? placed : prev;
            FormDispatcher::Instance()->SwallowPendingClick();
            return;
        }
        m_form->m_activeControl = now;
        if (!placed || placed == now)
            return;
        // A handler moved the focus on: that move has its own Exit/Enter.
        prev = now;
        now = placed;
    }
}

bool FormEvents::Transition(QWidget *prev, QWidget *now)
{
    QList<QPointer<QWidget>> exits;
    QList<QPointer<QWidget>> enters;
    if (prev && m_form->isAncestorOf(prev)) {
        for (QWidget *w = prev; w && w != m_form; w = w->parentWidget()) {
            if (w == now || w->isAncestorOf(now))
                break;
            exits.append(w);
        }
    }
    for (QWidget *w = now; w && w != m_form; w = w->parentWidget()) {
        if (prev && (w == prev || w->isAncestorOf(prev)))
            break;
        enters.prepend(w);
    }
    for (const QPointer<QWidget> &w : exits) {
        const std::shared_ptr<WidgetEvents> events = w ? EventsOf(w) : nullptr;
        if (events && events->OnExit && !CallHandler([&] { events->OnExit(w.data()); }))
            return false;
    }
    for (const QPointer<QWidget> &w : enters) {
        const std::shared_ptr<WidgetEvents> events = w ? EventsOf(w) : nullptr;
        if (events && events->OnEnter && !CallHandler([&] { events->OnEnter(w.data()); }))
            break;
    }
    return true;
}

// --- FormDispatcher -------------------------------------------------------------

FormDispatcher *FormDispatcher::Instance()
{
    static QPointer<FormDispatcher> instance;
    if (!instance)
        instance = new FormDispatcher(QCoreApplication::instance());
    return instance;
}

FormDispatcher::FormDispatcher(QObject *parent) : QObject(parent)
{
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        app->installEventFilter(this);
        connect(app, &QApplication::focusChanged, this, &FormDispatcher::OnFocusChanged);
    }
}

void FormDispatcher::SwallowPendingClick()
{
    m_swallowMouse = true;
    QTimer::singleShot(0, this, [this] { m_swallowMouse = false; });
}

void FormDispatcher::NoteActivation(TForm *form)
{
    if (!form || form == m_activeForm)
        return;
    m_activeForm = form;
    form->Activated();
}

void FormDispatcher::NoteHidden(TForm *form)
{
    if (form == m_activeForm)
        m_activeForm = nullptr;
}

void FormDispatcher::OnFocusChanged(QWidget *, QWidget *now)
{
    if (!now)
        return;
    QPointer<TForm> form = TForm::FormShowing(now);
    if (!form)
        return;
    QPointer<QWidget> guard(now);
    NoteActivation(form);
    // FormActivate may have closed or freed the form, or moved the focus away.
    if (form && guard && TForm::FormShowing(guard) == form)
        form->m_events->FocusMoved(guard);
}

bool FormDispatcher::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        if (substituting || !watched->isWidgetType())
            return false;
        // Qt hands an ignored key to the parents with the same event: preview once.
        if (event == m_lastKey && m_lastKeyReceiver && watched != m_lastKeyReceiver
            && static_cast<QWidget *>(watched)->isAncestorOf(
                static_cast<QWidget *>(m_lastKeyReceiver.data())))
            return false;
        m_lastKey = event;
        m_lastKeyReceiver = watched;
        TForm *form = TForm::FormShowing(static_cast<QWidget *>(watched));
        if (!form || !form->OnKeyDown)
            return false;
        return form->m_events->RunKeyHandler(form->OnKeyDown, form, watched,
                                             static_cast<QKeyEvent *>(event));
    }
    case QEvent::KeyRelease:
        m_lastKey = nullptr;
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return m_swallowMouse;
    case QEvent::MouseButtonRelease:
        if (m_swallowMouse) {
            m_swallowMouse = false;
            return true;
        }
        return false;
    default:
        return false;
    }
}
