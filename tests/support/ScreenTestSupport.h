#pragma once
// Helpers of the suites that drive the module's windows in the test process (library
// nfse_screen_test_support, which brings the module's units with it): opening and
// closing the real screen through the unit's creation routine, a filter dialog that
// fills the screen's seam the way the dialog's contract says (it keeps the last
// confirmed criteria, restores them and confirms through the screen's GetNotaFiscal, a
// real server call), data packets for the scripted server, grid and click helpers, and
// a message recorder that also notes the wait animation at each message.
#include "screens/Cli_4113700_01/Cli_4113700_01.h"
#include "screens/Cli_4113700_01/FiltroNotaFiscal.h"

#include "platform/framework/core/variant/Variant.h"
#include "platform/framework/gui/base/MessagePresenter.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

class TDBGrid;

namespace screens {

// The twelve criteria but the company, which the screen's edit gives.
struct Criterios {
    QString filial;
    QString tipoOper = QStringLiteral("T");
    QString inscEsta = QStringLiteral("9012345601");
    QString inscMuni = QStringLiteral("1020304");
    QString serie = QStringLiteral("1");
    QString reservado;
    QString cliente = QStringLiteral("T");
    QDate saidIni{2026, 12, 1};
    QDate saidFim{2026, 12, 31};
    QString operacao = QStringLiteral("S");
    QString situacao = QStringLiteral("1_4");
    QString listaTipoOper; // what the dialog keeps of sListaTipoOper
};

class FiltroDeTeste : public IFiltroNotaFiscal {
public:
    // What the user does when the dialog shows: confirm what is in `editados`, or cancel.
    bool confirmar = true;
    Criterios editados;
    Criterios confirmados;
    int aberturas = 0;
    int criacoes = 0;
    int restauracoes = 0;
    int confirmacoes = 0;
    int liberacoes = 0;

    bool Cria4113700_02() override;
    bool Existe() const override { return m_existe; }
    void Restaura() override;
    void Confirma() override;
    void Libera() override;
    // The municipality of the dialog's state registration, read when asked.
    QString municipio = QStringLiteral("4113700");
    QString MunicipioInscrEstad() const override { return municipio; }

private:
    bool m_existe = false;
};

// A packet of the invoice list: one row per map of field values (fields not named
// are null).
Variant PacoteNotas(const QList<QMap<QString, QString>> &rows);
// The same fields but `omitido`.
Variant PacoteSemCampo(const QString &omitido);

// Opens the screen through Cria4113700_01 and waits until it is active; nullptr when
// it did not open.
Tfrm4113700_01 *AbreTela(const Variant &parametro);
// Closes it as its close box does and waits until it is gone.
void FechaTela();

// A field of the list's row with entry `lancamento`, as text; "<ausente>" when no row
// has that entry.
QString CampoDaLinha(Tfrm4113700_01 *tela, const QString &lancamento, const char *campo);

// The cell's centre and the title's centre, in viewport coordinates.
QPoint CentroDaCelula(TDBGrid *grid, int row, int column);
void ClicaTitulo(TDBGrid *grid, int column);
void DuploClique(TDBGrid *grid, int row, int column);
void Clica(TDBGrid *grid, int row, int column);

// A recorder that also notes, for each message, the wait animation as the message
// box met it: how many ActiveShowAvi calls were still open and whether one showed.
class GravadorDeTela : public RecordingPresenter {
public:
    struct Animacao {
        int abertas = 0;
        bool visivel = false;
    };
    bool present(MessageKind kind, const QString &text, const QString &title) override;
    // One per message; in step with `messages` when both are cleared by Mensagens::Limpa.
    QList<Animacao> animacoes;
};

// Installs a recorder for the test's lifetime.
class Mensagens {
public:
    Mensagens();
    ~Mensagens();
    GravadorDeTela &operator*() { return *m_recorder; }
    GravadorDeTela *operator->() { return m_recorder; }
    QStringList Textos() const;
    // Forgets the messages recorded so far.
    void Limpa();

private:
    GravadorDeTela *m_recorder;
    std::unique_ptr<MessagePresenter> m_previous;
};

// A test on the transmission screen with the test filter installed: SetUp points the
// session at the real server as company 01, TearDown closes the screen and removes the
// filter and the host's parameter.
class NaTela : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Opens the screen for company 01 and leaves the company panel with Tab, which
    // confirms the filter and loads the list; nullptr when it did not open.
    Tfrm4113700_01 *AbreComLista();

    FiltroDeTeste filtro;
    Mensagens mensagens;
};

} // namespace screens
