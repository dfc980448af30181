// The filter dialog's keyboard order: Tab walks the criteria in the order of the
// dialog's definition, passing over what takes no focus, and comes back to the branch.
#include "tests/filter/FilterEnvironment.h"
#include "tests/filter/FilterTestSupport.h"

#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/components/TDateEditPlus.h"
#include "platform/framework/gui/components/TMaskEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace filtro;

namespace {

QString Nome(QWidget *w) { return w ? w->objectName() : QStringLiteral("(nenhum)"); }

TEST(FiltroTeclado, TabWalksTheCriteriaAndReachesOnlyTheCheckedRadioButton)
{
    Ambiente &ambiente = Ambiente::Get();
    ASSERT_TRUE(ambiente.Pronto()) << ambiente.Problema().toStdString();
    ambiente.SessaoPadrao();
    ASSERT_NE(AbreTela(), nullptr);
    Mensagens();
    QStringList visitados, visitadosLista;
    EXPECT_TRUE(AbreFiltro([&](Tfrm4113700_02 &d) {
        for (int i = 0; i < 11; ++i) {
            visitados << Nome(QApplication::focusWidget());
            Tab();
        }
        visitados << Nome(QApplication::focusWidget());
        // With "Lista" checked the Tab reaches "Lista" instead of "Todos".
        QTest::mouseClick(d.rdgListaTipoOper, Qt::LeftButton);
        QTest::keyClick(d.rdgListaTipoOper, Qt::Key_Tab, Qt::ShiftModifier);
        visitadosLista << Nome(QApplication::focusWidget());
        Tab();
        visitadosLista << Nome(QApplication::focusWidget());
    }));
    EXPECT_EQ(visitados.join(QLatin1Char(' ')).toStdString(),
              "medCdFilial edtCdInscEsta edtCdInscMuni edtCdSerie medCliente depSaidIni depSaidFim "
              "rdgTodosTipoOper chbPendente chbAceita medCdFilial edtCdInscEsta");
    EXPECT_EQ(visitadosLista.join(QLatin1Char(' ')).toStdString(), "depSaidFim rdgListaTipoOper");
    EXPECT_EQ(Mensagens().join(QLatin1Char('|')).toStdString(), "");
    FechaTela();
    HostSession().Reset();
}

} // namespace
