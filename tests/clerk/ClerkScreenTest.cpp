// What the transmission screen shows beyond the list, on the real nfse-appserver over
// a database of this program's own fixture (tests/clerk/fixture): the stored errors
// and warnings reopened from the menu (Escape closes their window), a cancelled NFS-e
// drawn apart with its cancellation in the hint, the e-mail delivery log, and the
// deadline of pending and rejected RPS counted in Londrina's business days: the
// calendar's arithmetic, the amber and red rows by pixel, and the question before late
// RPS go. The processing date is set by each test, so no result depends on the day
// the test runs.
#include "tests/support/ModalDriver.h"
#include "tests/support/ScreenTestSupport.h"
#include "tests/support/TestBackend.h"

#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/components/TMaskEdit.h"
#include "platform/framework/gui/data/DBGrid.h"
#include "screens/Cli_4113700_04/Cli_4113700_04.h"
#include "screens/Cli_4113700_05/Cli_4113700_05.h"
#include "screens/Cli_4113700_06/Cli_4113700_06.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolTip>

#include <memory>

using namespace screens;
using nfse_test::When;

namespace {

std::unique_ptr<nfse_test::Backend> backend;
std::unique_ptr<QTemporaryDir> outbox;

class ClerkBackend : public ::testing::Environment {
public:
    void SetUp() override
    {
        nfse_test::BackendOptions options;
        options.fixture = nfse_test::SourceDir() + QStringLiteral("/tests/clerk/fixture");
        options.name = QStringLiteral("clerk");
        // Messages go to the run folder's outbox; the municipality's deadline wins over
        // the general one.
        outbox = std::make_unique<QTemporaryDir>();
        options.serverSettings.insert(QStringLiteral("email/from"), QStringLiteral("nfse@empresa.example"));
        options.serverSettings.insert(QStringLiteral("email/outbox"), outbox->path());
        options.serverSettings.insert(QStringLiteral("deadline/days"), QStringLiteral("3"));
        options.serverSettings.insert(QStringLiteral("deadline/4113700"), QStringLiteral("5"));
        backend = std::make_unique<nfse_test::Backend>(options);
    }
    void TearDown() override
    {
        backend.reset();
        outbox.reset();
    }
};
const auto *registered = ::testing::AddGlobalTestEnvironment(new ClerkBackend);

void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

class Clerk : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend && backend->Ready()) << (backend ? backend->Problem().toStdString() : "");
        nfse_test::UseServerAt(backend->ServerPort());
        HostSession().SetCompany(QStringLiteral("01"));
        // Tuesday: entry 1 (issued Tuesday 1st) is on its fifth business day, entry 2
        // (issued Friday 27 November) is past it, entry 3 (issued Monday 7th) in time.
        HostSession().SetProcessingDate(QDate(2026, 12, 8));
        filtro.editados.saidIni = QDate(2026, 11, 1);
        SetFiltroNotaFiscal(&filtro);
        tela = AbreTela(Variant::array({Variant(QStringLiteral("01"))}));
        ASSERT_TRUE(tela);
        QTest::keyClick(tela->medCdEmpresa, Qt::Key_Tab);
        ASSERT_EQ(tela->cdsNotaFiscal->RecordCount(), 5);
        ASSERT_TRUE(tela->prazoRps.Carregado()) << "the server's calendar came with the first list";
        mensagens.Limpa();
    }
    void TearDown() override
    {
        FechaTela();
        SetFiltroNotaFiscal(nullptr);
        vParametro = Variant();
    }

    // The grid's row of the invoice with entry `lancamento`; -1 when none.
    int Linha(const char *lancamento) const
    {
        for (int row = 0; row < tela->cdsNotaFiscal->RecordCount(); ++row) {
            TDataSet::DisplayRecordScope scope(tela->cdsNotaFiscal, row);
            if (tela->cdsNotaFiscal->FieldByName(QStringLiteral("NRLANCTONF"))->AsString() == QLatin1String(lancamento))
                return row;
        }
        return -1;
    }
    void VaiPara(const char *lancamento)
    {
        const int row = Linha(lancamento);
        ASSERT_GE(row, 0) << lancamento;
        Clica(tela->dbgPadrao, row, 3);
        ASSERT_EQ(tela->cdsNotaFiscal->FieldByName(QStringLiteral("NRLANCTONF"))->AsString(), QLatin1String(lancamento));
    }
    // Opens "Manutenção" with a click on the bar and clicks `item` in it.
    void ClicaNoMenu(QAction *item)
    {
        QTest::mouseClick(tela->mnuMenu, Qt::LeftButton, Qt::NoModifier,
                          tela->mnuMenu->actionGeometry(tela->mnuManutencao->menuAction()).center());
        Settle();
        ASSERT_EQ(QApplication::activePopupWidget(), tela->mnuManutencao);
        QTest::mouseClick(tela->mnuManutencao, Qt::LeftButton, Qt::NoModifier,
                          tela->mnuManutencao->actionGeometry(item).center());
    }
    // The colour of a cell's background, away from its text.
    QColor Fundo(const QImage &shot, int row, int column) const
    {
        const QRect cell = tela->dbgPadrao->visualRect(tela->dbgPadrao->model()->index(row, column));
        const QPoint at = tela->dbgPadrao->viewport()->mapTo(tela, cell.topRight() + QPoint(-2, 2));
        return shot.pixelColor(at * shot.devicePixelRatio());
    }
    QString Dica(int row, int column)
    {
        QToolTip::hideText();
        QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000);
        QWidget *viewport = tela->dbgPadrao->viewport();
        const QPoint at = CentroDaCelula(tela->dbgPadrao, row, column);
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }

    FiltroDeTeste filtro;
    Mensagens mensagens;
    Tfrm4113700_01 *tela = nullptr;
};

TEST_F(Clerk, BusinessDaysSkipWeekendsAndTheHolidaysOfBrazilParanaAndLondrina)
{
    struct Case {
        QDate emissao;
        QDate ultimo;
        const char *why;
    };
    const Case cases[] = {
        {{2026, 2, 13}, {2026, 2, 23}, "Friday before Carnival: Tuesday is Londrina's holiday, Wednesday counts"},
        {{2026, 6, 3}, {2026, 6, 11}, "Corpus Christi on Thursday 4 June"},
        {{2026, 6, 8}, {2026, 6, 16}, "Sagrado Coração de Jesus, Londrina's patron, Friday 12 June"},
        {{2026, 4, 1}, {2026, 4, 9}, "Good Friday 3 April"},
        {{2026, 12, 22}, {2026, 12, 30}, "Christmas"},
        {{2026, 12, 29}, {2027, 1, 6}, "the year's turn: 1 January, then the weekend"},
        {{2026, 12, 7}, {2026, 12, 15}, "Londrina's anniversary, 10 December"},
        {{2025, 12, 16}, {2025, 12, 24}, "Paraná's emancipation, Friday 19 December"},
        {{2025, 11, 17}, {2025, 11, 25}, "20 November, national from 2024"},
        {{2023, 11, 17}, {2023, 11, 24}, "20 November 2023 was a business day"},
        {{2026, 12, 5}, {2026, 12, 14}, "issued on a Saturday, before Londrina's anniversary"},
    };
    EXPECT_EQ(tela->prazoRps.Dias(), 5);
    for (const Case &c : cases)
        EXPECT_EQ(tela->prazoRps.UltimoDia(c.emissao), c.ultimo) << c.why;

    EXPECT_EQ(tela->prazoRps.Situacao({2026, 12, 1}, {2026, 12, 7}), TPrazoRps::TSituacao::NoPrazo);
    EXPECT_EQ(tela->prazoRps.Situacao({2026, 12, 1}, {2026, 12, 8}), TPrazoRps::TSituacao::UltimoDia);
    EXPECT_EQ(tela->prazoRps.Situacao({2026, 12, 1}, {2026, 12, 9}), TPrazoRps::TSituacao::Vencido);
    // On a day off no working day is left before a last day that is the next business
    // day: the weekend before it, and Londrina's anniversary before the weekend.
    EXPECT_EQ(tela->prazoRps.Situacao({2026, 12, 5}, {2026, 12, 12}), TPrazoRps::TSituacao::UltimoDia);
    EXPECT_EQ(tela->prazoRps.Situacao({2026, 12, 5}, {2026, 12, 10}), TPrazoRps::TSituacao::NoPrazo);
    EXPECT_EQ(tela->prazoRps.Situacao({2026, 12, 3}, {2026, 12, 10}), TPrazoRps::TSituacao::UltimoDia);
}

TEST_F(Clerk, PendingAndRejectedRowsShowTheirDeadlineInAmberAndRedWithTheTickPicturesUnchanged)
{
    VaiPara("0000000003"); // the selected row keeps the selection's colours
    const QImage shot = tela->grab().toImage();
    const int amber = Linha("0000000001");
    const int red = Linha("0000000002");
    const int accepted = Linha("0000000004");
    for (int column : {1, 3, 9, 12}) {
        SCOPED_TRACE(column);
        EXPECT_EQ(Fundo(shot, amber, column), QColor(255, 191, 0));
        EXPECT_EQ(Fundo(shot, red, column), QColor(204, 32, 32));
        EXPECT_NE(Fundo(shot, accepted, column), QColor(255, 191, 0));
        EXPECT_NE(Fundo(shot, accepted, column), QColor(204, 32, 32));
    }
    // The tick column keeps the grid's background and its picture.
    EXPECT_EQ(Fundo(shot, amber, 0), Fundo(shot, accepted, 0));
    EXPECT_EQ(tela->dbgPadrao->CellText(red, 9), QStringLiteral("Rejeitada")) << "texts stay";
    EXPECT_EQ(Dica(red, 3), QStringLiteral("Fora do prazo: o último dia útil para a emissão da NFS-e foi 04/12/2026."));
    EXPECT_EQ(Dica(amber, 3), QStringLiteral("Último dia útil para a emissão da NFS-e: 08/12/2026."));
}

// "Sim", the default, is the transmission as ever (the screen suites' road).
TEST_F(Clerk, ALateRpsInTheBatchIsConfirmedFirstAndNaoSendsNothing)
{
    mensagens->confirmationAnswer = false;
    DuploClique(tela->dbgPadrao, Linha("0000000002"), 0);
    ASSERT_EQ(CampoDaLinha(tela, "0000000002", "IDCHECK"), QStringLiteral("S"));
    QTest::keyClick(tela, Qt::Key_T, Qt::ControlModifier);
    ASSERT_EQ(mensagens->messages.size(), 1) << mensagens.Textos().join('|').toStdString();
    EXPECT_EQ(mensagens->messages[0].kind, MessageKind::Confirmation);
    EXPECT_EQ(mensagens->messages[0].text,
              QStringLiteral("1 RPS do lote está fora do prazo de 5 dias úteis para a emissão da NFS-e. "
                             "Transmitir assim mesmo?"));
    EXPECT_EQ(CampoDaLinha(tela, "0000000002", "IDTRANSMISRPS"), QStringLiteral("3")) << "nothing sent";
    EXPECT_EQ(CampoDaLinha(tela, "0000000002", "IDCHECK"), QStringLiteral("S")) << "ticks kept";
    EXPECT_FALSE(tela->cdsNotaFiscal->Filtered());
    EXPECT_EQ(QApplication::focusWidget(), tela->dbgPadrao);
}

TEST_F(Clerk, StoredErrorsAndWarningsReopenFromTheMenuAndEscapeClosesTheirWindow)
{
    VaiPara("0000000001");
    EXPECT_FALSE(tela->mnuErrosNFSe->isEnabled()) << "no stored errors";
    VaiPara("0000000002");
    ASSERT_TRUE(tela->mnuErrosNFSe->isEnabled());

    QStringList mostrados;
    bool esgotado = false;
    bool visivelAposEscape = true;
    When(QStringLiteral("errors window"),
         [] { return nfse_test::ActiveModal<Tfrm4113700_04>() != nullptr; },
         [&] {
             auto *janela = nfse_test::ActiveModal<Tfrm4113700_04>();
             for (int row = 0; row < janela->dbgErrosNF->model()->rowCount(); ++row)
                 mostrados << janela->dbgErrosNF->CellText(row, 2);
             QTest::keyClick(janela->dbgErrosNF, Qt::Key_Escape);
             visivelAposEscape = janela->isVisible();
             if (janela->isVisible())
                 janela->close();
         },
         5000, &esgotado);
    ClicaNoMenu(tela->mnuErrosNFSe);
    ASSERT_FALSE(esgotado) << "the errors window did not show";
    EXPECT_FALSE(visivelAposEscape) << "Escape closes it";
    EXPECT_EQ(mostrados, (QStringList{"Erro: Valor dos serviços deve ser maior que zero.",
                                      "Aviso: Discriminação do serviço muito curta."}));
    EXPECT_TRUE(tela->cdsErrosNF->IsEmpty() || !tela->cdsErrosNF->Active()) << "the last operation's list is apart";
    EXPECT_TRUE(mensagens->messages.isEmpty()) << mensagens.Textos().join('|').toStdString();
    if (frm4113700_04)
        frm4113700_04->Free();
}

TEST_F(Clerk, ACancelledNfseIsGreyedWithItsCancellationInTheHint)
{
    VaiPara("0000000003");
    const int cancelled = Linha("0000000005");
    const int accepted = Linha("0000000004");
    const QImage shot = tela->grab().toImage();
    EXPECT_EQ(Fundo(shot, cancelled, 3), QColor(224, 224, 224));
    EXPECT_NE(Fundo(shot, accepted, 3), QColor(224, 224, 224));
    EXPECT_EQ(tela->dbgPadrao->CellText(cancelled, 9), QStringLiteral("Aceita")) << "texts stay";
    EXPECT_EQ(Dica(cancelled, 4), QStringLiteral("NFS-e cancelada em 07/12/2026 14:30. Motivo: 02 - Serviço não Prestado."));
    EXPECT_EQ(Dica(accepted, 4), QString());
}

TEST_F(Clerk, TheDeliveryLogListsEveryAttemptWithTheSmtpServersReply)
{
    VaiPara("0000000001");
    EXPECT_FALSE(tela->mnuEmailLogNFSe->isEnabled()) << "an RPS has no e-mail";
    VaiPara("0000000004");
    ASSERT_TRUE(tela->mnuEmailLogNFSe->isEnabled());

    QList<QStringList> linhas;
    QString titulo;
    bool esgotado = false;
    When(QStringLiteral("delivery log"),
         [] { return nfse_test::ActiveModal<Tfrm4113700_05>() != nullptr; },
         [&] {
             auto *janela = nfse_test::ActiveModal<Tfrm4113700_05>();
             titulo = janela->windowTitle();
             for (int row = 0; row < janela->dbgEmailLog->model()->rowCount(); ++row) {
                 QStringList cells;
                 for (int column = 0; column < 4; ++column)
                     cells << janela->dbgEmailLog->CellText(row, column);
                 linhas << cells;
             }
             QTest::keyClick(janela->dbgEmailLog, Qt::Key_Escape);
         },
         5000, &esgotado);
    ClicaNoMenu(tela->mnuEmailLogNFSe);
    ASSERT_FALSE(esgotado) << "the log did not show";
    EXPECT_TRUE(titulo.endsWith(QStringLiteral("NFS-e 10"))) << titulo.toStdString();
    ASSERT_EQ(linhas.size(), 2);
    EXPECT_EQ(linhas[0], (QStringList{"04/12/2026 09:00:00", "compras@padaria.example", "Falhou",
                                      "o servidor SMTP recusou o destinatário: 550 mailbox unavailable"}));
    EXPECT_EQ(linhas[1], (QStringList{"04/12/2026 10:00:00", "compras@padaria.example", "Enviado",
                                      "250 2.0.0 Ok: queued as 4F2A"}));
    Settle();
    EXPECT_EQ(nfse_test::ActiveModal<Tfrm4113700_05>(), nullptr) << "Escape closed it";
}

TEST_F(Clerk, ThePdfOfTheAcceptedNfseIsSavedWhereTheClerkSaysWhenNobodyWatches)
{
    VaiPara("0000000001");
    EXPECT_FALSE(tela->mnuPdfNFSe->isEnabled()) << "an RPS has no NFS-e yet";
    VaiPara("0000000004");
    ASSERT_TRUE(tela->mnuPdfNFSe->isEnabled());
    QTemporaryDir pasta;
    const QString arquivo = pasta.filePath(QStringLiteral("nota 10.pdf"));
    QString proposto;
    bool esgotado = false;
    When(QStringLiteral("file name"), [] { return nfse_test::ActiveModal<Tfrm4113700_06>() != nullptr; },
         [&] {
             auto *dialogo = nfse_test::ActiveModal<Tfrm4113700_06>();
             proposto = dialogo->edtTexto->text();
             dialogo->edtTexto->clear();
             QTest::keyClicks(dialogo->edtTexto, arquivo);
             QTest::keyClick(dialogo->edtTexto, Qt::Key_Return);
         },
         5000, &esgotado);
    ClicaNoMenu(tela->mnuPdfNFSe);
    ASSERT_FALSE(esgotado);
    EXPECT_TRUE(proposto.endsWith(QStringLiteral(".pdf"))) << proposto.toStdString();
    QFile pdf(arquivo);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
    EXPECT_EQ(mensagens.Textos(), QStringList{QStringLiteral("PDF da NFS-e gravado em %1.").arg(arquivo)});
}

TEST_F(Clerk, AResentEmailGoesToTheTypedAddressAfterTheServersCheckOfIt)
{
    VaiPara("0000000004");
    ASSERT_TRUE(tela->mnuReenviaEmailNFSe->isEnabled());
    QStringList recusas;
    bool esgotado = false;
    When(QStringLiteral("address"), [] { return nfse_test::ActiveModal<Tfrm4113700_06>() != nullptr; },
         [&] {
             auto *dialogo = nfse_test::ActiveModal<Tfrm4113700_06>();
             QTest::keyClicks(dialogo->edtTexto, QStringLiteral("joao@"));
             QTest::keyClick(dialogo->edtTexto, Qt::Key_Return);
             recusas = mensagens.Textos();
             mensagens.Limpa();
             EXPECT_TRUE(dialogo->isVisible()) << "a refused address keeps the dialog";
             dialogo->edtTexto->clear();
             QTest::keyClicks(dialogo->edtTexto, QStringLiteral(" financeiro@padaria.example "));
             QTest::keyClick(dialogo->edtTexto, Qt::Key_Return);
         },
         5000, &esgotado);
    ClicaNoMenu(tela->mnuReenviaEmailNFSe);
    ASSERT_FALSE(esgotado);
    EXPECT_EQ(recusas, QStringList{QStringLiteral("Endereço de e-mail inválido: \"joao@\".")});
    EXPECT_EQ(mensagens.Textos(), QStringList{QStringLiteral("O e-mail foi enviado com sucesso.")});
    int mensagensParaODigitado = 0;
    for (QDirIterator it(outbox->path(), {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        QFile eml(it.next());
        ASSERT_TRUE(eml.open(QIODevice::ReadOnly));
        const QByteArray text = eml.readAll();
        if (text.contains("To: <financeiro@padaria.example>"))
            ++mensagensParaODigitado;
    }
    EXPECT_EQ(mensagensParaODigitado, 1);
}

} // namespace
