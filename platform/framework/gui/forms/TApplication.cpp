#include "platform/framework/gui/forms/TApplication.h"

#include "platform/framework/gui/forms/TForm.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QMdiArea>

namespace {
TApplication *g_application = nullptr;
}

TApplication::TApplication(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("Application"));
    // Window definitions are laid out in pixels for the classic 8-point UI face
    // (height 11 pixels), which every form takes by default; a condensed sans has
    // close to its metrics, so texts fit the widths and positions those definitions give.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QFont classic(QStringLiteral("MS Sans Serif"));
        classic.setPixelSize(11);
        classic.setStyleHint(QFont::SansSerif);
        QApplication::setFont(classic);
    }
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &TApplication::DestroyComponents);
}

TApplication::~TApplication()
{
    // Forms still listed here cannot run their destruction steps any more (Qt is
    // shutting down); they are only forgotten.
    for (QObject *component : std::as_const(m_components))
        disconnect(component, nullptr, this, nullptr);
    m_components.clear();
    if (g_application == this)
        g_application = nullptr;
}

QObject *TApplication::Components(int index) const
{
    if (index < 0 || index >= m_components.size())
        return nullptr;
    return m_components.at(index);
}

int TApplication::IndexOfComponent(const QObject *component) const
{
    return int(m_components.indexOf(const_cast<QObject *>(component)));
}

void TApplication::InsertComponent(QObject *component)
{
    if (!component || m_components.contains(component))
        return;
    m_components.append(component);
    connect(component, &QObject::destroyed, this,
            [this](QObject *gone) { m_components.removeAll(gone); });
}

void TApplication::RemoveComponent(QObject *component)
{
    if (!component)
        return;
    m_components.removeAll(component);
    disconnect(component, &QObject::destroyed, this, nullptr);
}

void TApplication::DestroyComponents()
{
    while (!m_components.isEmpty()) {
        QObject *last = m_components.takeLast();
        disconnect(last, &QObject::destroyed, this, nullptr);
        if (auto *form = qobject_cast<TForm *>(last))
            form->Free();
    }
}

TApplication *Application()
{
    if (!g_application)
        g_application = new TApplication(QCoreApplication::instance());
    return g_application;
}
