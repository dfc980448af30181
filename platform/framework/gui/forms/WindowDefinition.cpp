// A window definition (a Qt Designer .ui compiled by uic) fitted into its base form.
//
// A .ui describes one window, but the base forms (TfrmRotiGeral, TfrmPadraoGrid) have
// built their own part of it in code before the derived window's constructor runs:
// the button column, the tool bar, the menu bar, the grid page. The definition reaches
// those parts by name, through dynamic properties that Designer edits as any other:
//
//   on a top-level widget  Parent = "grbDadosRel"      moved into that component (the
//                                                      form's own name: the form, see
//                                                      PlacePart): added
//                                                      to its box layout (after its last
//                                                      widget, stretch "Stretch") or put
//                                                      at its own position in it
//   on a top-level widget  Into = "grbDadosRel"        its children move into that
//                                                      component at their positions
//                                                      and the stand-in goes away (a
//                                                      .ui showing the base's group box
//                                                      with what the window puts in it)
//   on a top-level action  Menu = "mnuManutencao"      appended to that menu; actions
//   or menu                                            first, then sub-menus, in order
//   on the form            lblCodTela_text = "..."     that property of that component
//                          (component_property, split at the last underscore)
//
// and what a .ui font or palette cannot say, on any widget of the definition:
//
//   PixelSize = 11                     the font's size in pixels
//   StyleHint = "SansSerif"|"System"   the font's style hint
//   AutoSize = true                    sized to its contents (sizeHint), fonts applied
//   StandardIcon = "SP_ArrowUp"        a button's icon: that picture of its style
//   MouseTransparent = true            the mouse goes through it (a bevel over controls)
//   PaletteRoles = "Base=Button;Disabled.Base=Window"
//                                      each role takes the colour of another role of
//                                      the widget's own palette, in every colour group
//                                      or in the one named before a dot
#include "platform/framework/gui/forms/TForm.h"

#include <QAbstractButton>
#include <QAction>
#include <QBoxLayout>
#include <QMenu>
#include <QMetaEnum>
#include <QPalette>
#include <QStyle>

namespace {

QPalette::ColorRole Role(const QString &name, bool &ok)
{
    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    const int value = roles.keyToValue(name.trimmed().toLatin1().constData(), &ok);
    return QPalette::ColorRole(value);
}

void ApplyLooks(QWidget *widget)
{
    const QVariant pixelSize = widget->property("PixelSize");
    const QVariant styleHint = widget->property("StyleHint");
    if (pixelSize.isValid() || styleHint.isValid()) {
        QFont font = widget->font();
        if (pixelSize.isValid())
            font.setPixelSize(pixelSize.toInt());
        if (styleHint.toString() == QLatin1String("SansSerif"))
            font.setStyleHint(QFont::SansSerif);
        else if (styleHint.toString() == QLatin1String("System"))
            font.setStyleHint(QFont::System);
        widget->setFont(font);
    }
    const QString roles = widget->property("PaletteRoles").toString();
    if (!roles.isEmpty()) {
        QPalette palette = widget->palette();
        for (const QString &pair : roles.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QStringList sides = pair.split(QLatin1Char('='));
            if (sides.size() != 2)
                continue;
            QString role = sides[0].trimmed();
            int group = -1;
            if (const qsizetype dot = role.indexOf(QLatin1Char('.')); dot > 0) {
                bool known = false;
                group = QMetaEnum::fromType<QPalette::ColorGroup>().keyToValue(role.left(dot).toLatin1().constData(), &known);
                if (!known)
                    continue;
                role = role.mid(dot + 1);
            }
            bool target = false, source = false;
            const QPalette::ColorRole to = Role(role, target), from = Role(sides[1], source);
            if (!target || !source)
                continue;
            if (group < 0)
                palette.setColor(to, palette.color(from));
            else
                palette.setColor(QPalette::ColorGroup(group), to, palette.color(from));
        }
        widget->setPalette(palette);
    }
    if (auto *button = qobject_cast<QAbstractButton *>(widget); button && button->property("StandardIcon").isValid()) {
        bool ok = false;
        const QByteArray name = button->property("StandardIcon").toString().toLatin1();
        const int picture = QMetaEnum::fromType<QStyle::StandardPixmap>().keyToValue(name.constData(), &ok);
        if (ok)
            button->setIcon(button->style()->standardIcon(QStyle::StandardPixmap(picture)));
    }
    if (widget->property("MouseTransparent").toBool())
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (widget->property("AutoSize").toBool())
        widget->adjustSize();
}

} // namespace

void TForm::PlaceDefinition()
{
    // Settings of base components, then the parts: a part may be one of those
    // components' new children only once it is placed.
    for (const QByteArray &name : dynamicPropertyNames()) {
        const qsizetype split = name.lastIndexOf('_');
        if (split <= 0 || split == name.size() - 1)
            continue;
        QObject *component = findChild<QObject *>(QString::fromLatin1(name.left(split)));
        if (!component)
            continue;
        component->setProperty(name.mid(split + 1).constData(), property(name.constData()));
        setProperty(name.constData(), QVariant());
    }

    QList<QAction *> actions;
    QList<QMenu *> menus;
    QList<QWidget *> parts, standIns;
    for (QObject *child : children()) {
        if (auto *action = qobject_cast<QAction *>(child); action && action->property("Menu").isValid())
            actions << action;
        else if (auto *menu = qobject_cast<QMenu *>(child); menu && menu->property("Menu").isValid())
            menus << menu;
        else if (auto *widget = qobject_cast<QWidget *>(child); widget && !widget->isWindow()) {
            if (widget->property("Parent").isValid())
                parts << widget;
            else if (widget->property("Into").isValid())
                standIns << widget;
        }
    }
    ApplyLooks(this);
    for (QWidget *widget : findChildren<QWidget *>())
        ApplyLooks(widget);
    for (QAction *action : actions)
        if (QMenu *menu = findChild<QMenu *>(action->property("Menu").toString()))
            menu->addAction(action);
    for (QMenu *sub : menus) {
        if (QMenu *menu = findChild<QMenu *>(sub->property("Menu").toString())) {
            // The sub-menu's item answers to the sub-menu's name.
            sub->menuAction()->setObjectName(sub->objectName());
            menu->addMenu(sub);
        }
    }
    for (QWidget *standIn : standIns) {
        if (QWidget *into = findChild<QWidget *>(standIn->property("Into").toString())) {
            for (QWidget *content : standIn->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                const QPoint at = content->pos();
                content->setParent(into); // before the form shows: it keeps its visibility
                content->move(at);
            }
            delete standIn;
        }
    }
    for (QWidget *part : parts) {
        const QString name = part->property("Parent").toString();
        QWidget *into = name.isEmpty() || name == objectName() ? this : findChild<QWidget *>(name);
        if (into)
            PlacePart(part, into);
    }
}

void TForm::PlacePart(QWidget *part, QWidget *into)
{
    if (into == this)
        return;
    auto *box = qobject_cast<QBoxLayout *>(into->layout());
    if (!box) {
        const QPoint at = part->pos();
        part->setParent(into); // before the form shows: it keeps its visibility
        part->move(at);
        return;
    }
    int after = -1;
    for (int i = 0; i < box->count(); ++i)
        if (box->itemAt(i)->widget())
            after = i;
    box->insertWidget(after + 1, part, part->property("Stretch").toInt());
}
