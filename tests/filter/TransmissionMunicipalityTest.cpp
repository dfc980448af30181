// The transmission's municipality test on the real screen and the real filter
// dialog: it reads the dialog's state registration as it stands when the command
// runs, so a registration of another municipality checked in a dialog that was then
// cancelled blocks the command although the list still belongs to the confirmed
// filter. Nothing is sent in these cases, so the shared database is left as it is.
#include "tests/filter/FilterEnvironment.h"
#include "tests/filter/FilterTestSupport.h"

#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/components/TMaskEdit.h"

#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace filtro;

namespace {

class MunicipioDaTransmissao : public NaTela {
protected:
    // Checks `inscricao` in the dialog (its exit), then cancels the dialog.
    void VerificaECancela(const QString &inscricao)
    {
        bool resposta = true;
        EXPECT_TRUE(AbreFiltro(
            [&](Tfrm4113700_02 &d) {
                Preenche(d.edtCdInscEsta, inscricao);
                Tab();
                Mensagens(); // a relation message of the dialog is not what this is about
                Clica(d.sbtCancel);
            },
            &resposta));
        EXPECT_FALSE(resposta);
    }
};

TEST_F(MunicipioDaTransmissao, TheRegistrationCheckedLastDecidesNotTheOneOfTheList)
{
    bool resposta = false;
    ASSERT_TRUE(AbreFiltro([](Tfrm4113700_02 &d) { Clica(d.sbtConfirma); }, &resposta));
    ASSERT_TRUE(resposta);
    ASSERT_TRUE(tela->cdsNotaFiscal->Active());
    ASSERT_FALSE(tela->cdsNotaFiscal->IsEmpty());
    const int linhas = tela->cdsNotaFiscal->RecordCount();

    VerificaECancela(QStringLiteral("9012345602")); // Maringá
    ASSERT_TRUE(tela->sbtTransNFSe->isEnabled());
    QTest::mouseClick(tela->sbtTransNFSe, Qt::LeftButton);
    EXPECT_EQ(Mensagens(), QStringList{QStringLiteral(
                               "Operação Bloqueada! Município não habilitado para o uso deste recurso. "
                               "Favor entrar em contato com o suporte da Quorvel.")});
    EXPECT_EQ(tela->cdsNotaFiscal->RecordCount(), linhas);

    // Back on a Londrina registration the command goes on to the batch, empty here.
    VerificaECancela(QStringLiteral("9012345601"));
    QTest::mouseClick(tela->sbtTransNFSe, Qt::LeftButton);
    EXPECT_EQ(Mensagens(), QStringList{QStringLiteral("Nota Fiscal deve ser informada para transmissão.")});
}

} // namespace
