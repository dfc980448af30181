// Helpers of the transmission-screen suites; see ScreenTestSupport.h.
#include "tests/support/ScreenTestSupport.h"

#include "tests/support/ScreenEnvironment.h"

#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/base/Abort.h"
#include "platform/framework/gui/components/TMaskEdit.h"
#include "platform/framework/gui/data/DBGrid.h"
#include "platform/framework/gui/routines/WaitAnimation.h"
#include "screens/Cli_4113700_01/NotaFiscalRecordSets.h"

#include <QApplication>
#include <QHeaderView>
#include <QTest>

#include <exception>

namespace screens {

bool FiltroDeTeste::Cria4113700_02()
{
    if (!m_existe) {
        m_existe = true;
        ++criacoes;
    }
    ++aberturas;
    if (!confirmar)
        return false;
    // The dialog stays open after a failed confirmation; the user then cancels it.
    try {
        Confirma();
    } catch (const EAbort &) {
        return false;
    } catch (const std::exception &error) {
        ShowError(ExceptionText(error));
        return false;
    }
    return true;
}

void FiltroDeTeste::Restaura()
{
    ++restauracoes;
    editados = confirmados;
    if (!confirmados.listaTipoOper.isEmpty())
        frm4113700_01->sListaTipoOper = confirmados.listaTipoOper;
}

void FiltroDeTeste::Confirma()
{
    ++confirmacoes;
    Tfrm4113700_01 *tela = frm4113700_01.data();
    tela->sSituacao = editados.situacao;
    tela->GetNotaFiscal(editados.filial, editados.tipoOper, tela->medCdEmpresa->Text(), editados.inscEsta,
                        editados.inscMuni, editados.serie, editados.reservado, editados.cliente,
                        editados.saidIni, editados.saidFim, editados.operacao, editados.situacao);
    confirmados = editados;
    confirmados.listaTipoOper = tela->sListaTipoOper;
}

void FiltroDeTeste::Libera()
{
    ++liberacoes;
    m_existe = false;
    confirmados = Criterios();
}

namespace {

void DefineFields(TClientDataSet &cds, const QString &omitido)
{
    TClientDataSet modelo;
    NotaFiscalRecordSets::DefineNotaFiscal(modelo);
    for (TField *field : modelo.Fields())
        if (field->FieldName() != omitido)
            cds.AddField(field->Def());
}

} // namespace

Variant PacoteNotas(const QList<QMap<QString, QString>> &rows)
{
    TClientDataSet cds;
    DefineFields(cds, QString());
    cds.CreateDataSet();
    for (const auto &row : rows) {
        cds.Append();
        for (auto it = row.begin(); it != row.end(); ++it)
            cds.FieldByName(it.key())->SetAsString(it.value());
        cds.Post();
    }
    return cds.Data();
}

Variant PacoteSemCampo(const QString &omitido)
{
    TClientDataSet cds;
    DefineFields(cds, omitido);
    cds.CreateDataSet();
    cds.Append();
    cds.FieldByName(QStringLiteral("NRLANCTONF"))->SetAsString(QStringLiteral("0000000099"));
    cds.Post();
    return cds.Data();
}

Tfrm4113700_01 *AbreTela(const Variant &parametro)
{
    Cria4113700_01(parametro);
    Tfrm4113700_01 *tela = frm4113700_01.data();
    if (!tela)
        return nullptr;
    tela->activateWindow();
    if (!QTest::qWaitForWindowActive(tela))
        return nullptr;
    QCoreApplication::processEvents();
    return tela;
}

void FechaTela()
{
    if (!frm4113700_01)
        return;
    frm4113700_01->Close();
    for (int i = 0; i < 200 && frm4113700_01; ++i)
        QTest::qWait(10);
}

QString CampoDaLinha(Tfrm4113700_01 *tela, const QString &lancamento, const char *campo)
{
    TClientDataSet *cds = tela->cdsNotaFiscal;
    for (int row = 0; cds->Active() && row < cds->RecordCount(); ++row) {
        TDataSet::DisplayRecordScope scope(cds, row);
        if (cds->FieldByName(QStringLiteral("NRLANCTONF"))->AsString() == lancamento)
            return cds->FieldByName(QLatin1String(campo))->AsString();
    }
    return QStringLiteral("<ausente>");
}

QPoint CentroDaCelula(TDBGrid *grid, int row, int column)
{
    return grid->visualRect(grid->model()->index(row, column)).center();
}

void ClicaTitulo(TDBGrid *grid, int column)
{
    QHeaderView *header = grid->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void DuploClique(TDBGrid *grid, int row, int column)
{
    const QPoint at = CentroDaCelula(grid, row, column);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void Clica(TDBGrid *grid, int row, int column)
{
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, CentroDaCelula(grid, row, column));
}

bool GravadorDeTela::present(MessageKind kind, const QString &text, const QString &title)
{
    const TWaitAnimation *shown = CurrentWaitAnimation();
    animacoes << Animacao{WaitAnimationDepth(), shown && shown->isVisible()};
    return RecordingPresenter::present(kind, text, title);
}

Mensagens::Mensagens()
{
    auto recorder = std::make_unique<GravadorDeTela>();
    m_recorder = recorder.get();
    m_previous = SetPresenter(std::move(recorder));
}

Mensagens::~Mensagens() { SetPresenter(std::move(m_previous)); }

void Mensagens::Limpa()
{
    m_recorder->messages.clear();
    m_recorder->animacoes.clear();
}

QStringList Mensagens::Textos() const
{
    QStringList texts;
    for (const RecordedMessage &message : m_recorder->messages)
        texts << message.text;
    return texts;
}

void NaTela::SetUp()
{
    Environment &environment = Environment::Get();
    ASSERT_TRUE(environment.Ready()) << environment.Problem().toStdString();
    environment.UseRealServer();
    HostSession().SetCompany(QStringLiteral("01"));
    SetFiltroNotaFiscal(&filtro);
}

void NaTela::TearDown()
{
    FechaTela();
    SetFiltroNotaFiscal(nullptr);
    vParametro = Variant();
}

Tfrm4113700_01 *NaTela::AbreComLista()
{
    Tfrm4113700_01 *tela = AbreTela(Variant::array({Variant(QStringLiteral("01"))}));
    if (!tela)
        return nullptr;
    QTest::keyClick(tela->medCdEmpresa, Qt::Key_Tab);
    return tela;
}

} // namespace screens
