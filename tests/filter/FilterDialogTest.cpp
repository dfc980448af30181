// The filter dialog on the real transmission screen, the real database and the real
// application server: defaults, restore and cancel, the checks on leaving the edits,
// the confirmation's order and criteria, the lookups, the operation types, and the
// screen's refresh on the hidden dialog.
#include "tests/filter/FilterEnvironment.h"
#include "tests/filter/FilterTestSupport.h"

#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/db/DBGeral.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/components/TBtnPesquisa.h"
#include "platform/framework/gui/components/TDateEditPlus.h"
#include "platform/framework/gui/components/TMaskEdit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <gtest/gtest.h>

using namespace filtro;

namespace {

const QString Roteamento = QStringLiteral(
    "Operação Bloqueada! A Transmissão de Nota Fiscal de Serviço Eletrônica está direcionada para o "
    "município de Londrina (PR). Favor filtrar notas somente desse município.");

std::string S(const QString &text) { return text.toStdString(); }
std::string S(const QStringList &texts) { return texts.join(QStringLiteral(" | ")).toStdString(); }

QAbstractButton *Botao(QWidget *tela, const char *name)
{
    return tela->findChild<QAbstractButton *>(QLatin1String(name));
}

// Runs one statement on the host's connection and commits it, so that the
// application server reads the change in its next call.
void Executa(const QString &sql)
{
    QSqlDatabase db = dtmDBGeral()->Database();
    QSqlQuery query(db);
    ASSERT_TRUE(query.exec(sql)) << S(query.lastError().text());
    db.commit();
}

// Gives the screen the activation back and waits until it holds, as the user's click
// on it would (the offscreen platform has no window manager to do it).
bool AtivaTela(QWidget *tela)
{
    for (int tentativa = 0; tentativa < 5; ++tentativa) {
        tela->activateWindow();
        if (QTest::qWaitForWindowActive(tela, 1000)) {
            QTest::qWait(30);
            if (tela->isActiveWindow())
                return true;
        }
    }
    return false;
}

class Filtro : public NaTela {
protected:

    // Opens the dialog and confirms it as it stands; the answer of Cria4113700_02.
    bool ConfirmaComo(const std::function<void(Tfrm4113700_02 &)> &antes = {})
    {
        bool resposta = false;
        EXPECT_TRUE(AbreFiltro(
            [&](Tfrm4113700_02 &d) {
                if (antes)
                    antes(d);
                Clica(d.sbtConfirma);
            },
            &resposta));
        return resposta;
    }

    int Linhas() const { return tela->cdsNotaFiscal->Active() ? tela->cdsNotaFiscal->RecordCount() : -1; }
};

// ---- Defaults, restore, cancel --------------------------------------------------

TEST_F(Filtro, ProposesTheBranchOfTheActiveModuleWithItsRegistrationsSeriesAndDates)
{
    struct Caso {
        int modulo;
        QString filial, nome, serie;
    };
    // The billing branch 0003 for modules 14 to 16, the processing branch 0001 else.
    const Caso casos[] = {{13, "0001", "Matriz Londrina", "1"},      {14, "0003", "Filial Centro Londrina", "2"},
                          {15, "0003", "Filial Centro Londrina", "2"}, {16, "0003", "Filial Centro Londrina", "2"},
                          {17, "0001", "Matriz Londrina", "1"}};
    for (const Caso &caso : casos) {
        SCOPED_TRACE(caso.modulo);
        FechaTela();
        HostSession().SetActiveModule(caso.modulo);
        tela = AbreTela();
        ASSERT_NE(tela, nullptr);
        bool resposta = true;
        EXPECT_TRUE(AbreFiltro(
            [&](Tfrm4113700_02 &d) {
                EXPECT_EQ(S(d.medCdFilial->Text()), S(caso.filial));
                EXPECT_EQ(S(d.edtFiliEmit->text()), S(caso.nome));
                EXPECT_EQ(S(d.edtCdInscEsta->Text()), "9012345601");
                EXPECT_EQ(S(d.edtCdInscMuni->Text()), "1020304");
                EXPECT_EQ(S(d.edtCdSerie->Text()), S(caso.serie));
                EXPECT_EQ(d.depSaidIni->GetDate(), QDate(2026, 12, 1));
                EXPECT_EQ(d.depSaidFim->GetDate(), QDate(2026, 12, 18));
                EXPECT_EQ(S(d.cbbIdOperacao->currentText()), "Saída");
                EXPECT_TRUE(d.rdgTodosTipoOper->isChecked());
                EXPECT_FALSE(d.btpTipoOper->isEnabled());
                EXPECT_TRUE(d.chbPendente->isChecked());
                EXPECT_TRUE(d.chbAceita->isChecked());
                EXPECT_TRUE(d.medCliente->Text().isEmpty());
                EXPECT_TRUE(d.medCdFilial->isEnabled());
                EXPECT_EQ(QApplication::focusWidget(), d.medCdFilial);
                EXPECT_EQ(S(d.recFiltro.sCdSerie), S(caso.serie));
                EXPECT_TRUE(d.recFiltro.boTodosTipoOper);
            },
            &resposta));
        EXPECT_FALSE(resposta);
        EXPECT_EQ(S(Mensagens()), "");
    }
}

TEST_F(Filtro, ProposedBranchThatIsNotRegisteredIsReportedAndTheDialogStillShows)
{
    FechaTela();
    HostSession().SetBranch(QStringLiteral("9999"));
    tela = AbreTela();
    ASSERT_NE(tela, nullptr);
    Mensagens();
    bool resposta = true;
    EXPECT_TRUE(AbreFiltro(
        [&](Tfrm4113700_02 &d) {
            EXPECT_EQ(S(Mensagens()), "Filial não cadastrada.");
            EXPECT_TRUE(d.isVisible());
            EXPECT_TRUE(d.edtFiliEmit->text().isEmpty());
            EXPECT_TRUE(d.edtCdInscEsta->Text().isEmpty());
        },
        &resposta));
    EXPECT_FALSE(resposta);
}

TEST_F(Filtro, FixedBranchIsShownDisabledAtEveryShowingAndItsRelationFailureFocusesTheStateRegistration)
{
    FechaTela();
    HostSession().SetBranchFixed(true);
    HostSession().SetBranch(QStringLiteral("0010")); // a branch of company 02
    tela = AbreTela();
    ASSERT_NE(tela, nullptr);
    for (int abertura = 0; abertura < 2; ++abertura) {
        SCOPED_TRACE(abertura);
        EXPECT_TRUE(AbreFiltro([&](Tfrm4113700_02 &d) {
            EXPECT_EQ(S(d.medCdFilial->Text()), "0010");
            EXPECT_EQ(S(d.edtFiliEmit->text()), "Araucária Londrina");
            EXPECT_FALSE(d.lblFilial->isEnabled());
            EXPECT_FALSE(d.medCdFilial->isEnabled());
            EXPECT_FALSE(d.btpFiliEmit->isEnabled());
            // Creation skipped the relation test; the confirmation makes it.
            EXPECT_EQ(S(Mensagens()), "");
            Clica(d.sbtConfirma);
            EXPECT_EQ(S(Mensagens()), "Filial não relacionada para a empresa informada.");
            EXPECT_EQ(QApplication::focusWidget(), d.edtCdInscEsta);
            EXPECT_TRUE(d.isVisible());
        }));
    }
    EXPECT_FALSE(boConfirma);
}

TEST_F(Filtro, ReopeningShowsTheConfirmedValuesAndACancelledChangeIsForgotten)
{
    EXPECT_TRUE(ConfirmaComo([](Tfrm4113700_02 &d) {
        Clica(d.chbAceita); // only pending
        Preenche(d.depSaidIni, QStringLiteral("10122026"));
        Preenche(d.medCliente, QStringLiteral("12345678909"));
        Tab();
        EXPECT_EQ(S(d.edtNmCliente->text()), "José Antônio da Conceição");
    }));
    EXPECT_EQ(S(tela->sSituacao), "1");
    EXPECT_EQ(Linhas(), 1); // L02: pending, of the client, on 15/12

    bool resposta = true;
    EXPECT_TRUE(AbreFiltro(
        [&](Tfrm4113700_02 &d) {
            EXPECT_EQ(S(d.medCliente->Text()), "12345678909");
            EXPECT_EQ(S(d.edtNmCliente->text()), "José Antônio da Conceição");
            EXPECT_EQ(d.depSaidIni->GetDate(), QDate(2026, 12, 10));
            EXPECT_TRUE(d.chbPendente->isChecked());
            EXPECT_FALSE(d.chbAceita->isChecked());
            EXPECT_EQ(S(d.medCdFilial->Text()), "0001");
            // Changes the user then cancels.
            Preenche(d.medCdFilial, QStringLiteral("3"));
            Tab();
            EXPECT_EQ(S(d.medCdFilial->Text()), "0003");
            Clica(d.chbAceita);
            Preenche(d.medCliente, QString());
            Clica(d.sbtCancel);
        },
        &resposta));
    EXPECT_FALSE(resposta);
    EXPECT_EQ(Linhas(), 1);

    EXPECT_TRUE(AbreFiltro(
        [&](Tfrm4113700_02 &d) {
            EXPECT_EQ(S(d.medCdFilial->Text()), "0001");
            EXPECT_EQ(S(d.edtFiliEmit->text()), "Matriz Londrina");
            // The branch's change cleared the registrations; each came back after
            // whatever clears it.
            EXPECT_EQ(S(d.edtCdInscEsta->Text()), "9012345601");
            EXPECT_EQ(S(d.edtCdInscMuni->Text()), "1020304");
            EXPECT_EQ(S(d.edtCdSerie->Text()), "1");
            EXPECT_EQ(S(d.medCliente->Text()), "12345678909");
            EXPECT_EQ(S(d.edtNmCliente->text()), "José Antônio da Conceição");
            EXPECT_FALSE(d.chbAceita->isChecked());
            // The close box: hidden, not confirmed.
            d.close();
        },
        &resposta));
    EXPECT_FALSE(resposta);
    EXPECT_EQ(S(Mensagens()), "");
}

TEST_F(Filtro, AnotherCompanyOnTheScreenKeepsTheSavedBranchAndChecksItAgainstThatCompany)
{
    EXPECT_TRUE(ConfirmaComo());
    ASSERT_TRUE(AtivaTela(tela));
    // The user takes company 02 and asks for the filter.
    Preenche(tela->medCdEmpresa, QStringLiteral("02"));
    EXPECT_EQ(S(tela->medCdEmpresa->Text()), "02");
    EXPECT_TRUE(NoDialogo([&] { Clica(Botao(tela, "sbtFiltro")); },
                          [&](Tfrm4113700_02 &d) {
                              EXPECT_EQ(S(d.medCdFilial->Text()), "0001");
                              EXPECT_EQ(S(d.edtFiliEmit->text()), "Matriz Londrina");
                              EXPECT_EQ(S(d.edtCdInscEsta->Text()), "9012345601");
                              Clica(d.sbtConfirma);
                              EXPECT_EQ(S(Mensagens()), "Filial não relacionada para a empresa informada.");
                              EXPECT_EQ(QApplication::focusWidget(), d.medCdFilial);
                          }));
    EXPECT_FALSE(boConfirma);
}

TEST_F(Filtro, ClosingTheScreenReleasesTheDialogAndTheNextOneHasNewDefaults)
{
    EXPECT_TRUE(ConfirmaComo([](Tfrm4113700_02 &d) { Clica(d.chbPendente); }));
    QPointer<Tfrm4113700_02> primeiro = frm4113700_02;
    FechaTela();
    QTest::qWait(20);
    EXPECT_TRUE(primeiro.isNull());
    tela = AbreTela();
    ASSERT_NE(tela, nullptr);
    EXPECT_TRUE(AbreFiltro([](Tfrm4113700_02 &d) { EXPECT_TRUE(d.chbPendente->isChecked()); }));
}

// ---- Checks on leaving the edits --------------------------------------------------

TEST_F(Filtro, LeavingAnEditChecksItsCodeAgainstTheCompany)
{
    struct Caso {
        const char *controle;
        QString texto;
        QString mensagem;
    };
    const Caso casos[] = {
        {"medCdFilial", "9999", "Filial não cadastrada."},
        {"medCdFilial", "10", "Filial não relacionada para a empresa informada."},
        {"edtCdInscEsta", "9087654301", "Inscrição estadual não cadastrada."},
        {"edtCdInscEsta", "9012345699", "Inscrição estadual não relacionada para a empresa informada."},
        {"edtCdInscMuni", "2030405", "Inscrição municipal não cadastrada."},
        {"edtCdInscMuni", "7777777", "Inscrição municipal não relacionada para a empresa informada."},
        {"edtCdSerie", "x", "Série não cadastrada."},
        {"medCliente", "99999999999", "Cliente não cadastrado."},
    };
    EXPECT_TRUE(AbreFiltro([&](Tfrm4113700_02 &d) {
        for (const Caso &caso : casos) {
            SCOPED_TRACE(caso.controle + std::string(" ") + S(caso.texto));
            auto *edit = d.findChild<QLineEdit *>(QLatin1String(caso.controle));
            Preenche(edit, caso.texto);
            Tab();
            EXPECT_EQ(S(Mensagens()), S(caso.mensagem));
            EXPECT_EQ(QApplication::focusWidget(), edit);
            Preenche(edit, QString()); // an empty edit passes on leaving
            Tab();
            EXPECT_EQ(S(Mensagens()), "");
            EXPECT_NE(QApplication::focusWidget(), edit);
        }
    }));
}

TEST_F(Filtro, LeavingTheBranchNormalisesItAndRefillsRegistrationsAndSeries)
{
    EXPECT_TRUE(AbreFiltro([&](Tfrm4113700_02 &d) {
        Preenche(d.medCdFilial, QStringLiteral("3"));
        // Typing cleared everything that depends on the branch.
        EXPECT_TRUE(d.edtFiliEmit->text().isEmpty());
        EXPECT_TRUE(d.edtCdInscEsta->Text().isEmpty());
        EXPECT_TRUE(d.edtCdInscMuni->Text().isEmpty());
        EXPECT_TRUE(d.edtCdSerie->Text().isEmpty());
        Tab();
        EXPECT_EQ(S(d.medCdFilial->Text()), "0003");
        EXPECT_EQ(S(d.edtFiliEmit->text()), "Filial Centro Londrina");
        EXPECT_EQ(S(d.edtCdInscEsta->Text()), "9012345601");
        EXPECT_EQ(S(d.edtCdInscMuni->Text()), "1020304");
        EXPECT_EQ(S(d.edtCdSerie->Text()), "2");
        EXPECT_EQ(S(Mensagens()), "");
        EXPECT_EQ(QApplication::focusWidget(), d.edtCdInscEsta);
        // A changed state registration clears the municipal one and the series; a
        // changed municipal registration clears the series.
        QTest::keyClick(d.edtCdInscEsta, Qt::Key_End);
        QTest::keyClick(d.edtCdInscEsta, Qt::Key_Backspace);
        EXPECT_TRUE(d.edtCdInscMuni->Text().isEmpty());
        EXPECT_TRUE(d.edtCdSerie->Text().isEmpty());
        QTest::keyClicks(d.edtCdInscEsta, QStringLiteral("1"));
        Tab();
        QTest::keyClicks(d.edtCdInscMuni, QStringLiteral("1020304"));
        Tab();
        QTest::keyClicks(d.edtCdSerie, QStringLiteral("2"));
        Preenche(d.edtCdInscMuni, QStringLiteral("1020304"));
        EXPECT_TRUE(d.edtCdSerie->Text().isEmpty());
        EXPECT_EQ(S(Mensagens()), "");
    }));
}

TEST_F(Filtro, ClientFoundByItsNumberGetsNameAndMaskAndLosesTheMaskOnEntry)
{
    EXPECT_TRUE(AbreFiltro([&](Tfrm4113700_02 &d) {
        Preenche(d.medCliente, QStringLiteral("11.222.333/0001-81"));
        Tab();
        EXPECT_EQ(S(Mensagens()), "");
        EXPECT_EQ(S(d.medCliente->Text()), "11222333000181");
        EXPECT_EQ(S(d.medCliente->text()), "11.222.333/0001-81");
        EXPECT_EQ(S(d.edtNmCliente->text()), "Padaria São João Ltda");
        QTest::mouseClick(d.medCliente, Qt::LeftButton);
        EXPECT_EQ(S(d.medCliente->text()), "11222333000181");
        EXPECT_EQ(S(d.edtNmCliente->text()), "Padaria São João Ltda");
    }));
}

TEST_F(Filtro, DatesAreRequiredAndOrdered)
{
    struct Caso {
        QString inicial, final_, mensagem;
        bool focoNaInicial;
    };
    const Caso casos[] = {
        {"", "18122026", "Data de Saída Inicial deve ser Informada.", true},
        {"01122026", "", "Data de Saída Final deve ser Informada.", false},
        {"19122026", "18122026", "Data de saída inicial deve ser menor ou igual a data de saída final.", true},
        {"31022026", "18122026", "'31/02/2026' não é uma data válida.", true},
    };
    EXPECT_TRUE(AbreFiltro([&](Tfrm4113700_02 &d) {
        for (const Caso &caso : casos) {
            SCOPED_TRACE(S(caso.mensagem));
            Preenche(d.depSaidFim, caso.final_);
            Preenche(d.depSaidIni, caso.inicial);
            Mensagens();
            Clica(d.sbtConfirma);
            EXPECT_EQ(S(Mensagens()), S(caso.mensagem));
            if (caso.focoNaInicial || caso.inicial.isEmpty())
                EXPECT_EQ(QApplication::focusWidget(), d.depSaidIni);
            else
                EXPECT_EQ(QApplication::focusWidget(), d.depSaidFim);
            EXPECT_TRUE(d.isVisible());
            EXPECT_FALSE(boConfirma);
        }
        // Equal dates pass.
        Preenche(d.depSaidIni, QStringLiteral("15122026"));
        Preenche(d.depSaidFim, QStringLiteral("15122026"));
        Clica(d.sbtConfirma);
        EXPECT_EQ(S(Mensagens()), "");
    }));
    EXPECT_TRUE(boConfirma);
    EXPECT_EQ(Linhas(), 1);
}

// ---- Confirmation -----------------------------------------------------------------

TEST_F(Filtro, StatusSelectionBuildsTheCriterionAndNoneIsRefused)
{
    struct Caso {
        bool pendente, aceita;
        QString situacao;
        int linhas;
    };
    // Exit invoices of December up to the 18th: L01, L02 pending, L03 accepted.
    const Caso casos[] = {{true, true, "1_4", 3}, {true, false, "1", 2}, {false, true, "_4", 1}};
    for (const Caso &caso : casos) {
        SCOPED_TRACE(S(caso.situacao));
        EXPECT_TRUE(ConfirmaComo([&](Tfrm4113700_02 &d) {
            if (d.chbPendente->isChecked() != caso.pendente)
                Clica(d.chbPendente);
            if (d.chbAceita->isChecked() != caso.aceita)
                Clica(d.chbAceita);
        }));
        EXPECT_EQ(S(tela->sSituacao), S(caso.situacao));
        EXPECT_EQ(Linhas(), caso.linhas);
        EXPECT_TRUE(tela->medCdEmpresa->isEnabled());
        EXPECT_FALSE(tela->edtNmEmpresa->isEnabled());
    }
    bool resposta = true;
    EXPECT_TRUE(AbreFiltro(
        [&](Tfrm4113700_02 &d) {
            Clica(d.chbAceita); // the last confirmation had only "Aceita"
            EXPECT_FALSE(d.chbPendente->isChecked());
            Clica(d.sbtConfirma);
            EXPECT_EQ(S(Mensagens()), "Situação da NFS-e deve ser informada.");
            EXPECT_EQ(QApplication::focusWidget(), d.chbPendente);
            EXPECT_TRUE(d.isVisible());
        },
        &resposta));
    EXPECT_FALSE(resposta);
    EXPECT_TRUE(tela->sSituacao.isEmpty());
    EXPECT_EQ(Linhas(), 1); // the list keeps what it held
}

TEST_F(Filtro, RegistrationOfAnotherMunicipalityIsRefusedWithTheRoutingMessage)
{
    bool resposta = true;
    EXPECT_TRUE(AbreFiltro(
        [&](Tfrm4113700_02 &d) {
            Preenche(d.medCdFilial, QStringLiteral("0002")); // Maringá
            Tab();
            EXPECT_EQ(S(d.edtCdInscMuni->Text()), "5566778");
            Mensagens();
            QWidget *foco = QApplication::focusWidget();
            Clica(d.sbtConfirma);
            EXPECT_EQ(S(Mensagens()), S(Roteamento));
            EXPECT_EQ(QApplication::focusWidget(), foco);
            EXPECT_TRUE(d.isVisible());
        },
        &resposta));
    EXPECT_FALSE(resposta);
    EXPECT_FALSE(tela->cdsNotaFiscal->Active()); // no list was requested
}

TEST_F(Filtro, OnlyTheFirstFailureIsReported)
{
    // Saved criteria that no longer hold: a branch and a series that do not exist.
    EXPECT_TRUE(AbreFiltro([](Tfrm4113700_02 &) {}));
    frm4113700_02->recFiltro.sCdFilial = QStringLiteral("9999");
    frm4113700_02->recFiltro.sCdSerie = QStringLiteral("ZZ");
    EXPECT_TRUE(AbreFiltro([&](Tfrm4113700_02 &d) {
        EXPECT_EQ(S(d.edtCdSerie->Text()), "ZZ");
        Clica(d.sbtConfirma);
        EXPECT_EQ(S(Mensagens()), "Filial não cadastrada.");
        EXPECT_EQ(QApplication::focusWidget(), d.medCdFilial);
    }));
    EXPECT_FALSE(boConfirma);
    EXPECT_FALSE(tela->cdsNotaFiscal->Active());
}

TEST_F(Filtro, RequiredRegistrationsAndSeriesAtTheConfirmation)
{
    struct Caso {
        const char *controle;
        QString mensagem;
    };
    const Caso casos[] = {{"edtCdSerie", "Série deve ser Informada."},
                          {"edtCdInscMuni", "Inscrição Municipal deve ser Informada."},
                          {"edtCdInscEsta", "Inscrição Estadual deve ser Informada."}};
    EXPECT_TRUE(AbreFiltro([&](Tfrm4113700_02 &d) {
        for (const Caso &caso : casos) {
            SCOPED_TRACE(caso.controle);
            auto *edit = d.findChild<QLineEdit *>(QLatin1String(caso.controle));
            Preenche(edit, QString());
            Tab();
            EXPECT_EQ(S(Mensagens()), "");
            Clica(d.sbtConfirma);
            EXPECT_EQ(S(Mensagens()), S(caso.mensagem));
            EXPECT_EQ(QApplication::focusWidget(), edit);
        }
    }));
    EXPECT_FALSE(boConfirma);
}

// ---- Operation types and the refresh -------------------------------------------------

TEST_F(Filtro, ListOfOperationTypesIsDemandedSavedAndSentAndTodosSendsT)
{
    QStringList tipos;
    EXPECT_TRUE(AbreFiltro([&](Tfrm4113700_02 &d) {
        tela->sListaTipoOper = QStringLiteral("'99'");
        Clica(d.rdgListaTipoOper);
        EXPECT_TRUE(d.btpTipoOper->isEnabled());
        EXPECT_TRUE(tela->sListaTipoOper.isEmpty());
        Clica(d.sbtConfirma);
        EXPECT_EQ(S(Mensagens()), "Tipo Operação deve ser informado.");
        EXPECT_EQ(QApplication::focusWidget(), d.rdgListaTipoOper);
        // Exit types only; the second one, 02.
        EXPECT_TRUE(MarcaNaLista(d.btpTipoOper, {1}, &tipos));
        EXPECT_FALSE(tela->sListaTipoOper.isEmpty());
        Clica(d.sbtConfirma);
        EXPECT_EQ(S(Mensagens()), "");
    }));
    EXPECT_EQ(tipos.size(), 3) << S(tipos);
    EXPECT_TRUE(boConfirma);
    const QString lista = tela->sListaTipoOper;
    EXPECT_EQ(Linhas(), 1); // L02 only

    // Reopened: "Lista" with its button, and the list back in the screen.
    tela->sListaTipoOper.clear();
    EXPECT_TRUE(ConfirmaComo([&](Tfrm4113700_02 &d) {
        EXPECT_TRUE(d.rdgListaTipoOper->isChecked());
        EXPECT_TRUE(d.btpTipoOper->isEnabled());
        EXPECT_EQ(S(tela->sListaTipoOper), S(lista));
        Clica(d.rdgTodosTipoOper);
        EXPECT_FALSE(d.btpTipoOper->isEnabled());
    }));
    EXPECT_EQ(Linhas(), 3); // "T"
    EXPECT_EQ(S(frm4113700_02->recFiltro.sTipoOper), S(lista));

    tela->sListaTipoOper.clear();
    EXPECT_TRUE(AbreFiltro([&](Tfrm4113700_02 &d) {
        EXPECT_TRUE(d.rdgTodosTipoOper->isChecked());
        EXPECT_FALSE(d.btpTipoOper->isEnabled());
        EXPECT_EQ(S(tela->sListaTipoOper), S(lista));
    }));
}

TEST_F(Filtro, EntryDirectionListsEntryTypesAndEmptiesTheList)
{
    QStringList tipos;
    EXPECT_TRUE(AbreFiltro([&](Tfrm4113700_02 &d) {
        // The combo is disabled in the form; a user of a host that enables it.
        d.cbbIdOperacao->setEnabled(true);
        Clica(d.rdgListaTipoOper);
        tela->sListaTipoOper = QStringLiteral("'01'");
        QTest::keyClick(d.cbbIdOperacao, Qt::Key_Down);
        EXPECT_EQ(d.cbbIdOperacao->currentIndex(), 1);
        EXPECT_TRUE(tela->sListaTipoOper.isEmpty());
        EXPECT_TRUE(MarcaNaLista(d.btpTipoOper, {0}, &tipos));
        Clica(d.sbtConfirma);
    }));
    EXPECT_EQ(tipos.size(), 2) << S(tipos);
    EXPECT_TRUE(boConfirma);
    EXPECT_EQ(Linhas(), 1); // L04, the entry invoice of type 04
}

TEST_F(Filtro, RefreshOnTheHiddenDialogSendsTheSavedListAndMovesNoFocus)
{
    EXPECT_TRUE(ConfirmaComo([&](Tfrm4113700_02 &d) {
        Clica(d.rdgListaTipoOper);
        EXPECT_TRUE(MarcaNaLista(d.btpTipoOper, {1}));
    }));
    ASSERT_EQ(Linhas(), 1);
    const QString lista = tela->sListaTipoOper;
    // A change the user cancelled stays in the hidden dialog's controls until the
    // refresh's restore overwrites it, in an order that clears nothing restored.
    EXPECT_TRUE(AbreFiltro([](Tfrm4113700_02 &d) {
        Preenche(d.medCdFilial, QStringLiteral("3"));
        Tab();
        EXPECT_EQ(S(d.edtCdSerie->Text()), "2");
        Clica(d.sbtCancel);
    }));
    ASSERT_TRUE(AtivaTela(tela));
    QWidget *foco = QApplication::focusWidget();
    tela->sListaTipoOper = QStringLiteral("'01'"); // what an unsaved choice would leave
    Clica(Botao(tela, "sbtVerificar"));
    EXPECT_EQ(S(Mensagens()), "");
    EXPECT_EQ(Linhas(), 1);
    EXPECT_EQ(S(tela->sListaTipoOper), S(lista));
    EXPECT_EQ(QApplication::focusWidget(), foco);
    EXPECT_FALSE(frm4113700_02->isVisible());
    EXPECT_TRUE(boConfirma);
}

TEST_F(Filtro, RefreshWhoseMunicipalRegistrationIsGoneKeepsTheList)
{
    EXPECT_TRUE(ConfirmaComo());
    ASSERT_EQ(Linhas(), 3);
    ASSERT_TRUE(AtivaTela(tela));
    QWidget *foco = QApplication::focusWidget();
    Executa(QStringLiteral("UPDATE INSCRMUNIC SET CDEMPRESA = '02' WHERE CDEMPRESA = '01' AND CDINSCMUNI = '1020304'"));
    Clica(Botao(tela, "sbtVerificar"));
    Executa(QStringLiteral("UPDATE INSCRMUNIC SET CDEMPRESA = '01' WHERE CDEMPRESA = '02' AND CDINSCMUNI = '1020304'"));
    EXPECT_EQ(S(Mensagens()), "Inscrição municipal não cadastrada.");
    EXPECT_EQ(Linhas(), 3);
    EXPECT_EQ(QApplication::focusWidget(), foco);
    EXPECT_FALSE(boConfirma);
}

// ---- Lookups --------------------------------------------------------------------------

TEST_F(Filtro, LookupPicksFillTheEditsAndClearWhatDependsOnThem)
{
    EXPECT_TRUE(AbreFiltro([&](Tfrm4113700_02 &d) {
        QStringList linhas;
        // Branches of every company, by code: 0001, 0002, 0003, 0010.
        EXPECT_TRUE(EscolheNaLista(d.btpFiliEmit, 0, &linhas));
        EXPECT_EQ(linhas.size(), 4) << S(linhas);
        EXPECT_EQ(S(d.edtCdSerie->Text()), "1"); // the same code changes nothing
        EXPECT_TRUE(EscolheNaLista(d.btpFiliEmit, 1));
        EXPECT_EQ(S(d.medCdFilial->Text()), "0002");
        EXPECT_EQ(S(d.edtFiliEmit->text()), "Filial Maringá");
        EXPECT_TRUE(d.edtCdInscEsta->Text().isEmpty());
        EXPECT_TRUE(d.edtCdInscMuni->Text().isEmpty());
        EXPECT_TRUE(d.edtCdSerie->Text().isEmpty());

        // State registrations of company 01 only.
        EXPECT_TRUE(EscolheNaLista(d.btnInscrEstad, 0, &linhas));
        EXPECT_EQ(linhas.size(), 3) << S(linhas);
        EXPECT_EQ(S(d.edtCdInscEsta->Text()), "9012345601");
        // Municipal registrations from the server, with the environment's text.
        EXPECT_TRUE(EscolheNaLista(d.btpInscrMunicip, 0, &linhas));
        ASSERT_EQ(linhas.size(), 3) << S(linhas);
        EXPECT_TRUE(linhas[0].contains(QStringLiteral("Homologação"))) << S(linhas[0]);
        EXPECT_TRUE(linhas[1].contains(QStringLiteral("Produção"))) << S(linhas[1]);
        EXPECT_EQ(S(d.edtCdInscMuni->Text()), "1020304");
        // Series of the two registrations as they stand.
        EXPECT_TRUE(EscolheNaLista(d.btpSerieNF, 1, &linhas));
        EXPECT_EQ(linhas.size(), 2) << S(linhas);
        EXPECT_EQ(S(d.edtCdSerie->Text()), "2");
        // Another state registration clears the municipal one and the series.
        EXPECT_TRUE(EscolheNaLista(d.btnInscrEstad, 1));
        EXPECT_EQ(S(d.edtCdInscEsta->Text()), "9012345602");
        EXPECT_TRUE(d.edtCdInscMuni->Text().isEmpty());
        EXPECT_TRUE(d.edtCdSerie->Text().isEmpty());
        // With empty registrations no series is listed.
        Preenche(d.edtCdInscEsta, QString());
        EXPECT_FALSE(EscolheNaLista(d.btpSerieNF, 0));
        EXPECT_EQ(S(Mensagens()), "Não há série cadastrada para a inscrição estadual informada.");
        EXPECT_EQ(S(frm4113700_02->edtCdInscEsta->Text()), "");
    }));
}

TEST_F(Filtro, ClientLookupShowsMaskedNumbersAndPicksTheStoredOne)
{
    EXPECT_TRUE(AbreFiltro([&](Tfrm4113700_02 &d) {
        QStringList linhas;
        EXPECT_TRUE(EscolheNaLista(d.btpCliente, 1, &linhas));
        ASSERT_EQ(linhas.size(), 3) << S(linhas);
        // Ordered by the stored number: the empty one first.
        EXPECT_TRUE(linhas[0].startsWith(QStringLiteral("\tCliente Sem Inscrição"))) << S(linhas[0]);
        EXPECT_TRUE(linhas[1].startsWith(QStringLiteral("11.222.333/0001-81\t"))) << S(linhas[1]);
        EXPECT_TRUE(linhas[2].startsWith(QStringLiteral("123.456.789-09\t"))) << S(linhas[2]);
        EXPECT_EQ(S(d.medCliente->Text()), "11222333000181");
        EXPECT_EQ(S(d.edtNmCliente->text()), "Padaria São João Ltda");
        // A CPF picked over a CNPJ keeps every digit.
        EXPECT_TRUE(EscolheNaLista(d.btpCliente, 2));
        EXPECT_EQ(S(d.medCliente->Text()), "12345678909");
        EXPECT_EQ(S(d.edtNmCliente->text()), "José Antônio da Conceição");
    }));
}

} // namespace
