#pragma once
// Events of components and their binding to handler methods by name.
//
// A component declares each event as a TEvent member (`TEvent<QObject *> OnExit;`).
// A form binds it the way a form definition would: a method of the form named after
// the component and the event (`medCdEmpresaExit`) is looked up in the form's
// meta-object, most derived class first, so a derived form that declares a method
// of a base handler's name replaces it (and calls the base one in C++ where needed).
// Handler methods are Q_INVOKABLE (or slots) and take exactly the event's argument
// types, references included: `Q_INVOKABLE void dbgPadraoKeyDown(QObject *Sender,
// int &Key, Qt::KeyboardModifiers Shift);`. The call goes straight through
// QMetaObject::metacall, so no argument type needs registering with Qt's metatype
// system (the module's own types must stay out of it to let the module unload).
//
// Firing an event does not catch: the framework code that turns a Qt event into a
// component event is the place that catches (CallHandler), so an abort raised in a
// handler called from another handler reaches that caller as the host expects.
#include <QByteArray>
#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

template <typename... Args>
class TEvent {
public:
    using Handler = std::function<void(Args...)>;

    TEvent &operator=(Handler handler)
    {
        m_handler = std::move(handler);
        return *this;
    }
    explicit operator bool() const { return bool(m_handler); }
    void clear() { m_handler = nullptr; }
    // Runs the handler, if any. Exceptions pass on to the caller.
    void operator()(Args... args) const
    {
        if (m_handler)
            m_handler(std::forward<Args>(args)...);
    }

private:
    Handler m_handler;
};

// Index of the most derived method of `target` named `name` with `arity`
// parameters, or -1.
int FindHandlerMethod(const QObject *target, const QByteArray &name, int arity);

// Binds `event` to the method `name` of `target` when there is one with the event's
// number of parameters; returns whether it bound. The binding holds a guarded
// pointer: once `target` is destroyed, firing the event does nothing.
template <typename... Args>
bool BindEventByName(TEvent<Args...> &event, QObject *target, const QByteArray &name)
{
    const int index = FindHandlerMethod(target, name, int(sizeof...(Args)));
    if (index < 0)
        return false;
    QPointer<QObject> guard(target);
    event = [guard, index](Args... args) {
        if (!guard)
            return;
        void *argv[] = {nullptr, const_cast<void *>(static_cast<const void *>(&args))...};
        QMetaObject::metacall(guard.data(), QMetaObject::InvokeMetaMethod, index, argv);
    };
    return true;
}

// A component with events that a form binds by name. The form calls this once for
// every such component it owns, after its window definition is set up.
class IEventSource {
public:
    virtual ~IEventSource() = default;
    // Binds every event of the component to `form`'s method named objectName() plus
    // the event's name without "On" (OnAfterScroll -> cdsNotaFiscalAfterScroll).
    virtual void BindEventsByName(QObject *form) = 0;
};
