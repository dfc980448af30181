// The filter dialog against a scripted application server, where what the server
// receives is read back exactly and its failures can be made: the twelve criteria
// of the list request, and the wait animation closed when the municipal registrations
// cannot be had.
#include "tests/filter/FilterEnvironment.h"
#include "tests/filter/FilterTestSupport.h"
#include "tests/appserver/ScriptedServer.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/components/TMaskEdit.h"
#include "platform/framework/gui/routines/WaitAnimation.h"
#include "screens/Cli_4113700_01/NotaFiscalRecordSets.h"

#include <QApplication>
#include <QCheckBox>
#include <QTest>

#include <gtest/gtest.h>

using namespace filtro;

namespace {

std::string S(const QString &text) { return text.toStdString(); }

// One municipal registration of Londrina, as GetInscrMunicip answers it.
Variant InscricaoLondrina()
{
    TClientDataSet cds;
    for (const char *name : {"CDINSCMUNI", "NMREPRINSMUN", "NRCERTDIGNFSE", "IDAMBTRABNFSE", "CDPAIS", "NMPAIS",
                             "SGESTADO", "NMESTADO", "CDMUNICIPIO", "NMMUNICIPIO", "CDMUNICIBGE"})
        cds.AddStringField(QLatin1String(name), 50);
    cds.CreateDataSet();
    cds.Append();
    cds.FieldByName(QStringLiteral("CDINSCMUNI"))->SetAsString(QStringLiteral("1020304"));
    cds.FieldByName(QStringLiteral("CDMUNICIBGE"))->SetAsString(QStringLiteral("4113700"));
    cds.Post();
    return cds.Data();
}

Variant ListaVazia()
{
    TClientDataSet cds;
    NotaFiscalRecordSets::DefineNotaFiscal(cds);
    cds.CreateDataSet();
    return cds.Data();
}

class FiltroServidorRoteirizado : public NaTela {
protected:
    void AntesDeAbrir() override
    {
        ASSERT_TRUE(servidor.Listen());
        Ambiente::UsaServidor(servidor.Port());
        servidor.Script(QString::fromLatin1(AppServer::Method::GetInscrMunicip),
                        ScriptedServer::Reply::Payload(InscricaoLondrina()));
        servidor.Script(QString::fromLatin1(AppServer::Method::GetNotaFiscal),
                        ScriptedServer::Reply::Payload(ListaVazia()));
    }

    QList<Rpc::Request> Chamadas(const char *method) const
    {
        QList<Rpc::Request> found;
        for (const Rpc::Request &call : servidor.calls)
            if (call.method == QLatin1String(method))
                found << call;
        return found;
    }

    ScriptedServer servidor;
};

TEST_F(FiltroServidorRoteirizado, TheListIsRequestedWithTheTwelveCriteriaInOrder)
{
    EXPECT_TRUE(AbreFiltro([](Tfrm4113700_02 &d) {
        Clica(d.chbPendente); // only "Aceita"
        Preenche(d.medCliente, QStringLiteral("123.456.789-09"));
        Tab();
        Clica(d.sbtConfirma);
    }));
    EXPECT_EQ(Mensagens().join(QLatin1Char('|')).toStdString(), "");
    EXPECT_TRUE(boConfirma);
    const QList<Rpc::Request> chamadas = Chamadas(AppServer::Method::GetNotaFiscal);
    ASSERT_EQ(chamadas.size(), 1);
    const VariantArray &a = chamadas[0].args;
    ASSERT_EQ(a.size(), 12);
    EXPECT_EQ(S(a[0].toString()), "0001");
    EXPECT_EQ(S(a[1].toString()), "T");
    EXPECT_EQ(S(a[2].toString()), "01");
    EXPECT_EQ(S(a[3].toString()), "9012345601");
    EXPECT_EQ(S(a[4].toString()), "1020304");
    EXPECT_EQ(S(a[5].toString()), "1");
    EXPECT_EQ(a[6].kind(), Variant::Kind::String);
    EXPECT_EQ(S(a[6].toString()), "");
    EXPECT_EQ(S(a[7].toString()), "12345678909");
    EXPECT_EQ(a[8].toDateTime().date(), QDate(2026, 12, 1));
    EXPECT_EQ(a[9].toDateTime().date(), QDate(2026, 12, 18));
    EXPECT_EQ(S(a[10].toString()), "S");
    EXPECT_EQ(S(a[11].toString()), "_4");
    // The registration was asked for by the check, for the company, one only.
    const QList<Rpc::Request> inscricoes = Chamadas(AppServer::Method::GetInscrMunicip);
    ASSERT_FALSE(inscricoes.isEmpty());
    const VariantArray &i = inscricoes.last().args;
    ASSERT_EQ(i.size(), 3);
    EXPECT_EQ(S(i[0].toString() + "," + i[1].toString() + "," + i[2].toString()), "01,1020304,S");
    EXPECT_EQ(tela->cdsNotaFiscal->RecordCount(), 0);
}

TEST_F(FiltroServidorRoteirizado, AFailingRegistrationCallIsShownClosesTheAnimationAndKeepsTheFocus)
{
    servidor.Script(QString::fromLatin1(AppServer::Method::GetInscrMunicip),
                    ScriptedServer::Reply::Failure(QStringLiteral("Cadastro de inscrições indisponível.")));
    EXPECT_TRUE(AbreFiltro([](Tfrm4113700_02 &d) {
        Preenche(d.edtCdInscMuni, QStringLiteral("1020304"));
        Tab();
        EXPECT_EQ(Mensagens().join(QLatin1Char('|')).toStdString(), "Cadastro de inscrições indisponível.");
        EXPECT_EQ(WaitAnimationDepth(), 0);
        EXPECT_EQ(QApplication::focusWidget(), d.edtCdInscMuni);
        EXPECT_EQ(d.cdsInscrMunicip->RecordCount(), 0);
        Clica(d.sbtConfirma);
        EXPECT_EQ(Mensagens().join(QLatin1Char('|')).toStdString(), "Cadastro de inscrições indisponível.");
        EXPECT_EQ(WaitAnimationDepth(), 0);
    }));
    EXPECT_FALSE(boConfirma);
    EXPECT_TRUE(Chamadas(AppServer::Method::GetNotaFiscal).isEmpty());
}

} // namespace
