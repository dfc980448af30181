#include "platform/framework/gui/forms/TForm.h"

#include "platform/framework/gui/base/Abort.h"
#include "platform/framework/gui/forms/FormEvents.h"
#include "platform/framework/gui/forms/TApplication.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QShowEvent>
#include <QWindow>

TForm::TForm(TApplication *AOwner)
    : QWidget(nullptr), m_owner(AOwner), m_events(std::make_unique<FormEvents>(this))
{
    FormDispatcher::Instance();
    if (m_owner)
        m_owner->InsertComponent(this);
}

TForm::~TForm()
{
    if (m_owner)
        m_owner->RemoveComponent(this);
    if (m_modalLoop)
        m_modalLoop->quit();
    m_events.reset();
    // The MDI frame exists only for this form.
    if (m_subWindow)
        m_subWindow->deleteLater();
}

TForm *TForm::FormOf(const QObject *object)
{
    for (const QObject *o = object; o; o = o->parent())
        if (auto *form = qobject_cast<TForm *>(const_cast<QObject *>(o)))
            return form;
    return nullptr;
}

TForm *TForm::FormShowing(const QWidget *widget)
{
    TForm *form = FormOf(widget);
    return form && widget->window() == form->window() ? form : nullptr;
}

void TForm::AfterConstruction()
{
    if (m_constructed)
        return;
    m_constructed = true;
    BindEvents();
    CallHandler([this] { OnCreate(this); });
}

void TForm::BindEvents() { m_events->Bind(); }

std::shared_ptr<WidgetEvents> TForm::EventsOf(const QObject *component) const
{
    return m_events->EventsOf(component);
}

TCloseAction TForm::DefaultCloseAction() const
{
    return m_formStyle == TFormStyle::fsMDIChild ? caMinimize : caHide;
}

void TForm::Show()
{
    if (!m_constructed)
        AfterConstruction();
    QMdiArea *area = m_owner ? m_owner->MdiArea() : nullptr;
    if (m_formStyle == TFormStyle::fsMDIChild && area) {
        if (!m_subWindow) {
            // The form's size is that of its window, frame included, as the
            // window definitions give it.
            const QSize outer = size();
            m_subWindow = new QMdiSubWindow;
            m_subWindow->setAttribute(Qt::WA_DeleteOnClose, false);
            m_subWindow->setWidget(this);
            area->addSubWindow(m_subWindow);
            m_subWindow->resize(outer);
        }
        show();
        if (m_subWindow->isMinimized())
            m_subWindow->showNormal();
        else
            m_subWindow->show();
        area->setActiveSubWindow(m_subWindow);
        return;
    }
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void TForm::Hide()
{
    if (m_subWindow)
        m_subWindow->hide();
    hide();
}

void TForm::SetActiveControl(QWidget *control)
{
    if (control && (control == this || isAncestorOf(control)))
        control->setFocus(Qt::OtherFocusReason);
}

bool TForm::Close()
{
    TCloseAction action = caNone;
    return DoClose(action);
}

bool TForm::DoClose(TCloseAction &closeAction)
{
    if (m_closing)
        return false;
    m_closing = true;
    const bool modal = IsModal();
    TCloseAction action = modal ? caHide : DefaultCloseAction();
    if (!CallHandler([&] { OnClose(this, action); }))
        action = caNone;
    closeAction = action;
    if (action != caNone)
        ApplyCloseAction(action);
    m_closing = false;
    return action != caNone && (modal || action != caMinimize);
}

void TForm::ApplyCloseAction(TCloseAction action)
{
    if (IsModal()) {
        // The modal loop ends when the form hides; ShowModal applies caFree.
        m_modalCloseAction = action == caMinimize ? caHide : action;
        if (m_modalResult == mrNone)
            m_modalResult = mrCancel;
        Hide();
        return;
    }
    switch (action) {
    case caHide:
        Hide();
        break;
    case caMinimize:
        if (m_subWindow)
            m_subWindow->showMinimized();
        else
            showMinimized();
        break;
    case caFree:
        Hide();
        Release();
        break;
    case caNone:
        break;
    }
}

int TForm::ShowModal()
{
    if (IsModal())
        return mrNone;
    if (!m_constructed)
        AfterConstruction();
    QPointer<TForm> self(this);
    if (isVisible())
        hide();
    m_modalResult = mrNone;
    m_modalCloseAction = caHide;
    setWindowModality(Qt::ApplicationModal);
    // Kept above the window it was opened from, as a dialog of that window.
    QPointer<QWidget> over = QApplication::activeWindow();
    if (over == this)
        over = nullptr;
    if (over && isWindow()) {
        winId();
        if (windowHandle() && over->windowHandle())
            windowHandle()->setTransientParent(over->windowHandle());
    }
    QEventLoop loop;
    m_modalLoop = &loop;
    show();
    if (self) {
        raise();
        activateWindow();
    }
    if (self && isVisible() && m_modalLoop)
        loop.exec(QEventLoop::DialogExec);
    if (!self)
        return mrCancel;
    m_modalLoop = nullptr;
    if (isVisible())
        hide();
    setWindowModality(Qt::NonModal);
    // The window the dialog was opened from gets the keyboard back.
    if (over && over->isVisible())
        over->activateWindow();
    const int result = m_modalResult;
    if (m_modalCloseAction == caFree)
        Release();
    return result;
}

void TForm::SetModalResult(int result)
{
    m_modalResult = result;
    if (!IsModal() || result == mrNone)
        return;
    TCloseAction action = caNone;
    if (!DoClose(action))
        m_modalResult = mrNone;
}

void TForm::EndModal()
{
    if (!m_modalLoop)
        return;
    if (m_modalResult == mrNone)
        m_modalResult = mrCancel;
    m_modalLoop->quit();
    m_modalLoop = nullptr;
}

void TForm::FireDestroy()
{
    if (m_destroyFired)
        return;
    m_destroyFired = true;
    CallHandler([this] { OnDestroy(this); });
}

void TForm::Free()
{
    FireDestroy();
    delete this;
}

void TForm::Release()
{
    if (m_releasePending)
        return;
    m_releasePending = true;
    // Deferred deletion waits for the event loop level that asked for it, so a
    // handler of this form still on the stack (under a nested modal loop) is safe.
    deleteLater();
}

void TForm::Activated()
{
    CallHandler([this] { OnActivate(this); });
}

void TForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    if (!m_constructed)
        AfterConstruction();
    CallHandler([this] { OnShow(this); });
}

void TForm::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    FormDispatcher::Instance()->NoteHidden(this);
    // Shown again, the form starts as on its first showing: the control that gets
    // the focus then is entered, the one left behind is not exited.
    m_activeControl = nullptr;
    EndModal();
}

void TForm::closeEvent(QCloseEvent *event)
{
    TCloseAction action = caNone;
    if (DoClose(action))
        event->accept();
    else
        event->ignore();
}

void TForm::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isWindow() && isActiveWindow())
        FormDispatcher::Instance()->NoteActivation(this);
}

bool TForm::event(QEvent *event)
{
    // Destruction through deleteLater (Release, or anyone's) fires FormDestroy first.
    if (event->type() == QEvent::DeferredDelete)
        FireDestroy();
    return QWidget::event(event);
}
