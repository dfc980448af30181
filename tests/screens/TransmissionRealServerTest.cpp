// The transmission on the real nfse-appserver and its municipal simulator, in a test
// program of its own: it changes the invoices of its database, which the other screen
// suites read as the fixture left them. Only the ticked rejected row goes; the pending
// rows, ticked or not, stay pending after the refresh.
#include "tests/support/ScreenEnvironment.h"
#include "tests/support/ScreenTestSupport.h"

#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/components/TMaskEdit.h"
#include "platform/framework/gui/data/DBGrid.h"
#include "platform/framework/gui/routines/WaitAnimation.h"
#include "screens/Cli_4113700_04/Cli_4113700_04.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace screens;

namespace {

TEST(TransmissionRealServer, OnlyTheTickedRejectedRowIsTransmitted)
{
    Environment &environment = Environment::Get();
    ASSERT_TRUE(environment.Ready()) << environment.Problem().toStdString();
    environment.UseRealServer();
    HostSession().SetCompany(QStringLiteral("01"));
    // Before the fixture's RPS were issued: none is late, no deadline question.
    HostSession().SetProcessingDate(QDate(2026, 12, 1));
    FiltroDeTeste filtro;
    SetFiltroNotaFiscal(&filtro);
    Mensagens mensagens;
    Tfrm4113700_01 *tela = AbreTela(Variant::array({Variant(QStringLiteral("01"))}));
    ASSERT_TRUE(tela);
    QTest::keyClick(tela->medCdEmpresa, Qt::Key_Tab);
    ASSERT_EQ(tela->cdsNotaFiscal->RecordCount(), 6);
    ASSERT_EQ(CampoDaLinha(tela, "0000000002", "IDTRANSMISRPS"), QStringLiteral("3"));
    mensagens->messages.clear();

    DuploClique(tela->dbgPadrao, 1, 0); // the rejected row
    ASSERT_EQ(CampoDaLinha(tela, "0000000002", "IDCHECK"), QStringLiteral("S"));
    // Whatever window the batch's warnings need is closed as the user would.
    bool janelaVista = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&janelaVista] {
        if (auto *janela = qobject_cast<Tfrm4113700_04 *>(QApplication::activeModalWidget())) {
            janelaVista = true;
            janela->close();
        }
    });
    closer.start(20);
    QTest::mouseClick(tela->sbtTransNFSe, Qt::LeftButton);
    closer.stop();

    ASSERT_EQ(mensagens->messages.size(), 1);
    EXPECT_EQ(mensagens->messages[0].kind, MessageKind::Information);
    // The fixture's invoices lack the service data: the one RPS sent comes back rejected.
    EXPECT_EQ(mensagens->messages[0].text, QStringLiteral("Transmissão concluída: 0 RPS aceita(s), 1 rejeitada(s)."));
    EXPECT_TRUE(janelaVista) << "the batch's errors were shown";
    ASSERT_GT(tela->cdsErrosNF->RecordCount(), 0);
    for (tela->cdsErrosNF->First(); !tela->cdsErrosNF->Eof(); tela->cdsErrosNF->Next())
        EXPECT_EQ(tela->cdsErrosNF->FieldByName(QStringLiteral("NRLANCTONF"))->AsString(), QStringLiteral("0000000002"));
    EXPECT_EQ(tela->cdsNotaFiscal->RecordCount(), 6) << "refreshed, unfiltered";
    EXPECT_EQ(CampoDaLinha(tela, "0000000002", "IDCHECK"), QStringLiteral("N")) << "the refresh drops the tick";
    EXPECT_EQ(CampoDaLinha(tela, "0000000001", "IDTRANSMISRPS"), QStringLiteral("1"));
    EXPECT_EQ(CampoDaLinha(tela, "0000000006", "IDTRANSMISRPS"), QStringLiteral("1"));
    EXPECT_EQ(QApplication::focusWidget(), tela->dbgPadrao);
    EXPECT_EQ(WaitAnimationDepth(), 0);

    FechaTela();
    SetFiltroNotaFiscal(nullptr);
    vParametro = Variant();
}

} // namespace
