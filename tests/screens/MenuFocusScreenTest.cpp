// Screen DFS61000's menus with the focus in the company edit, driven with real keys
// and clicks against the real server: opening the menu bar (Alt and its letter, or a
// click) or the e-mail pop-up does not leave the company panel, so neither the
// company check nor the filter dialog runs; a chosen item runs its command as it does
// from its button.
#include "tests/support/ScreenEnvironment.h"
#include "tests/support/MenuKeys.h"
#include "tests/support/ScreenTestSupport.h"

#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/components/TMaskEdit.h"
#include "platform/framework/gui/data/DBGrid.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolButton>

#include <functional>

using namespace screens;

namespace {

using nfse_test::EscapeMenus;
using nfse_test::Popup;
using nfse_test::Settle;

void ClickTitle(Tfrm4113700_01 *tela, QMenu *menu)
{
    QTest::mouseClick(tela->mnuMenu, Qt::LeftButton, Qt::NoModifier,
                      tela->mnuMenu->actionGeometry(menu->menuAction()).center());
}

class MenuFocusScreen : public NaTela {};

TEST_F(MenuFocusScreen, OpeningAndClosingTheMenuBarLeavesTheCompanyPanelAlone)
{
    struct Case {
        const char *name;
        const char *company; // empty: none proposed
        bool byMouse;
    };
    const Case cases[] = {
        {"empty company, Alt+M", "", false},
        {"valid company, Alt+M", "01", false},
        {"empty company, a click on Manutenção", "", true},
        {"valid company, a click on Manutenção", "01", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostSession().SetCompany(QString());
        const QString company = QString::fromLatin1(c.company);
        Tfrm4113700_01 *tela = AbreTela(company.isEmpty() ? Variant() : Variant::array({Variant(company)}));
        ASSERT_TRUE(tela);
        ASSERT_EQ(QApplication::focusWidget(), tela->medCdEmpresa);
        mensagens.Limpa();

        if (c.byMouse)
            ClickTitle(tela, tela->mnuManutencao);
        else
            QTest::keyClick(tela->medCdEmpresa, Qt::Key_M, Qt::AltModifier);
        Settle();
        EXPECT_EQ(Popup(), tela->mnuManutencao);
        EXPECT_TRUE(mensagens->messages.isEmpty()) << mensagens.Textos().join('|').toStdString();
        EXPECT_EQ(filtro.aberturas, 0);

        EscapeMenus();
        EXPECT_EQ(Popup(), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), tela->medCdEmpresa);
        EXPECT_TRUE(mensagens->messages.isEmpty()) << mensagens.Textos().join('|').toStdString();
        EXPECT_EQ(filtro.aberturas, 0);
        EXPECT_EQ(tela->medCdEmpresa->Text(), company);

        // Still in the panel: Tab leaves it as it always did.
        QTest::keyClick(tela->medCdEmpresa, Qt::Key_Tab);
        if (company.isEmpty())
            EXPECT_EQ(mensagens.Textos().join('|'), QStringLiteral("Empresa deve ser informada."));
        else
            EXPECT_EQ(filtro.aberturas, 1);
        FechaTela();
        filtro.aberturas = 0;
    }
}

// "Filtrar Lançamentos" chosen from the menu runs the filter command once, from the
// keyboard or by mouse: the company is demanded by the command, not by leaving the panel.
TEST_F(MenuFocusScreen, TheFilterItemRunsItsCommandOnce)
{
    struct Case {
        const char *name;
        const char *company;
        bool byMouse;
        QStringList messages;
        int aberturas;
    };
    const Case cases[] = {
        {"empty company, from the keyboard", "", false, {QStringLiteral("Empresa deve ser informada.")}, 0},
        {"valid company, from the keyboard", "01", false, {}, 1},
        {"empty company, by mouse", "", true, {QStringLiteral("Empresa deve ser informada.")}, 0},
        {"valid company, by mouse", "01", true, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostSession().SetCompany(QString());
        const QString company = QString::fromLatin1(c.company);
        Tfrm4113700_01 *tela = AbreTela(company.isEmpty() ? Variant() : Variant::array({Variant(company)}));
        ASSERT_TRUE(tela);
        mensagens.Limpa();

        if (c.byMouse) {
            ClickTitle(tela, tela->mnuManutencao);
            Settle();
            QTest::mouseClick(tela->mnuManutencao, Qt::LeftButton, Qt::NoModifier,
                              tela->mnuManutencao->actionGeometry(tela->mnuFiltro).center());
        } else {
            QTest::keyClick(tela->medCdEmpresa, Qt::Key_M, Qt::AltModifier);
            Settle();
            // Down from the highlighted first item to "Filtrar Lançamentos", past the
            // disabled ones and the separator.
            while (tela->mnuManutencao->activeAction() != tela->mnuFiltro && Popup() == tela->mnuManutencao)
                QTest::keyClick(Popup(), Qt::Key_Down);
            QTest::keyClick(Popup(), Qt::Key_Return);
        }
        Settle();
        EXPECT_EQ(Popup(), nullptr);
        EXPECT_EQ(mensagens.Textos().join('|'), c.messages.join('|'));
        EXPECT_EQ(filtro.aberturas, c.aberturas);
        if (c.aberturas)
            EXPECT_TRUE(tela->cdsNotaFiscal->Active()) << "the confirmed filter loads the list";
        FechaTela();
        filtro.aberturas = 0;
    }
}

// The e-mail pop-up opens over the loaded list and closes without a choice: the focus
// stays where it was and the list stays open (entering the company panel would close it).
TEST_F(MenuFocusScreen, TheEmailPopupMovesNoFocus)
{
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    ASSERT_TRUE(tela->cdsNotaFiscal->Active());
    Settle();
    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    ASSERT_FALSE(tela->panFilial->isAncestorOf(focused));
    mensagens.Limpa();

    QTest::mouseClick(tela->sbtEnviaEmail, Qt::LeftButton);
    Settle();
    EXPECT_EQ(Popup(), tela->pmnEmail);
    EscapeMenus();
    EXPECT_EQ(Popup(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), focused);
    EXPECT_TRUE(tela->cdsNotaFiscal->Active());
    EXPECT_TRUE(mensagens->messages.isEmpty()) << mensagens.Textos().join('|').toStdString();
}

} // namespace
