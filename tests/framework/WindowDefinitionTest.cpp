// A window definition from a Designer file fitted into the base forms: parts into the
// base's components (at their positions, into box layouts, as top panels), stand-ins
// emptied, base components' properties set from the form, actions into base menus,
// the looks a .ui cannot hold, and the events of the definition's widgets bound by name.
#include "platform/framework/gui/forms/TApplication.h"
#include "platform/framework/gui/forms/TfrmPadraoGrid.h"
#include "platform/framework/gui/forms/TfrmRotiGeral.h"
#include "platform/framework/gui/data/DBNavigator.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "ui_WindowDefinitionSample.h"

namespace {

class TfrmAmostra : public TfrmRotiGeral {
    Q_OBJECT
public:
    TfrmAmostra() : TfrmRotiGeral(Application())
    {
        setObjectName(QStringLiteral("frmAmostra"));
        ui.setupUi(this);
        PlaceDefinition();
    }
    Q_INVOKABLE void edtNomeChange(QObject *) { ++changes; }

    Ui::WindowDefinitionSample ui;
    int changes = 0;
};

// A grid screen whose definition is made as uic makes one: widgets and actions on the
// form, with the properties that name where they go.
class TfrmGradeAmostra : public TfrmPadraoGrid {
    Q_OBJECT
public:
    TfrmGradeAmostra() : TfrmPadraoGrid(Application())
    {
        setObjectName(QStringLiteral("frmGradeAmostra"));
        first = Part("panPrimeiro", QStringLiteral("frmGradeAmostra"));
        second = Part("panSegundo", QStringLiteral("frmGradeAmostra"));
        info = Part("lblInfo", QStringLiteral("panNavigator"));
        info->setProperty("Stretch", 1);
        sub = new QMenu(this);
        sub->setObjectName(QStringLiteral("mnuSub"));
        sub->setProperty("Menu", QStringLiteral("mnuManutencao"));
        for (const char *name : {"N9", "mnuUm", "mnuDois"}) {
            auto *action = new QAction(QString::fromLatin1(name), this);
            action->setObjectName(QLatin1String(name));
            action->setSeparator(name[0] == 'N');
            action->setProperty("Menu", QStringLiteral("mnuManutencao"));
        }
        setProperty("sbtFechar_pos", QPoint(300, 3));
        setProperty("mnuIncluir_enabled", false);
        PlaceDefinition();
    }
    QWidget *Part(const char *name, const QString &parent)
    {
        auto *part = new QFrame(this);
        part->setObjectName(QLatin1String(name));
        part->setProperty("Parent", parent);
        return part;
    }
    QWidget *first, *second, *info;
    QMenu *sub;
};

} // namespace

TEST(WindowDefinition, WidgetsAndStandInsGoIntoTheBaseDialogAtTheirPositions)
{
    auto *form = TForm::Create<TfrmAmostra>();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Amostra"));
    EXPECT_EQ(form->ui.panDados->parentWidget(), form->grbDadosRel);
    EXPECT_EQ(form->ui.panDados->pos(), QPoint(4, 10));
    EXPECT_EQ(form->ui.edtNome->parentWidget(), form->ui.panDados);
    EXPECT_EQ(form->ui.chbAtivo->parentWidget(), form->grbDadosRel);
    EXPECT_EQ(form->ui.chbAtivo->pos(), QPoint(10, 80));
    EXPECT_EQ(form->findChild<QGroupBox *>(QStringLiteral("grbDadosRelAmostra")), nullptr) << "the stand-in goes";

    EXPECT_EQ(form->lblCodTela->text(), QStringLiteral("AMOSTRA"));
    EXPECT_EQ(form->sbtConfirma->toolTip(), QStringLiteral("Gravar"));
    EXPECT_FALSE(form->property("lblCodTela_text").isValid());

    const QPalette palette = form->ui.edtNome->palette();
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Base), palette.color(QPalette::Window));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Base), QApplication::palette().color(QPalette::Active, QPalette::Base));
    EXPECT_EQ(form->ui.lblNome->font().pixelSize(), 13);
    EXPECT_TRUE(form->ui.lblNome->font().bold());

    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    EXPECT_TRUE(form->ui.panDados->isVisible());
    form->ui.edtNome->setFocus();
    QTest::keyClicks(form->ui.edtNome, QStringLiteral("ab"));
    EXPECT_EQ(form->changes, 2) << "the definition's widgets have their events bound by name";
    form->Free();
}

TEST(WindowDefinition, GridScreenPanelsGoUnderTheToolBarAndMenuItemsJoinTheBaseMenus)
{
    auto *form = TForm::Create<TfrmGradeAmostra>();
    auto *layout = qobject_cast<QBoxLayout *>(form->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->indexOf(form->panMenu) + 1, layout->indexOf(form->first));
    EXPECT_EQ(layout->indexOf(form->first) + 1, layout->indexOf(form->second));
    EXPECT_LT(layout->indexOf(form->second), layout->indexOf(form->pgcPadrao));

    QBoxLayout *bar = form->panNavigatorLayout;
    EXPECT_EQ(bar->indexOf(form->info), bar->indexOf(form->dbnPadrao) + 1);
    EXPECT_EQ(bar->stretch(bar->indexOf(form->info)), 1);
    EXPECT_EQ(form->sbtFechar->pos(), QPoint(300, 3));
    EXPECT_FALSE(form->mnuIncluir->isEnabled());

    QStringList items;
    for (QAction *action : form->mnuManutencao->actions())
        items << action->objectName();
    EXPECT_EQ(items, (QStringList{"mnuIncluir", "mnuExcluir", "N9", "mnuUm", "mnuDois", "mnuSub"}));
    EXPECT_EQ(form->sub->menuAction()->objectName(), QStringLiteral("mnuSub"));
    form->Free();
}

#include "WindowDefinitionTest.moc"
