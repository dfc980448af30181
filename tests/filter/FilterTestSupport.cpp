// Helpers of the filter suites; see FilterTestSupport.h.
#include "tests/filter/FilterTestSupport.h"

#include "tests/filter/FilterEnvironment.h"
#include "tests/support/ScreenTestSupport.h"

#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/components/TBtnPesquisa.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace filtro {

// A modal window blocks the call that opens it, so QuandoModal answers it from a timer that fires
// while that call waits. NoDialogo, EscolheNaLista and MarcaNaLista each hand it a finder, an
// action and the blocking call, and return whether the action ran. NaTela opens the screen before
// a test and closes it afterwards. Mensagens empties the shared recorder, so a later check sees
// only newer messages.
Tfrm4113700_01 *AbreTela(const QString &empresa) { return screens::AbreTela(Variant::array({Variant(empresa)})); }

void FechaTela() { screens::FechaTela(); }

void NaTela::SetUp()
{
    Ambiente &ambiente = Ambiente::Get();
    ASSERT_TRUE(ambiente.Pronto()) << ambiente.Problema().toStdString();
    ambiente.SessaoPadrao();
    AntesDeAbrir();
    // An ASSERT that fails inside AntesDeAbrir returns from that function only, so the failure is
    // tested here before the screen is opened.
    if (HasFatalFailure())
        return;
    tela = AbreTela();
    ASSERT_NE(tela, nullptr);
    Mensagens();
}

void NaTela::TearDown()
{
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so this may be called with no
    // screen open. The session is reset last, so the screen closes under the session it was opened
    // with.
    FechaTela();
    Mensagens();
    HostSession().Reset();
}

namespace {

// Calls `quando` once `achou` finds a modal window, polling while `bloqueia` waits.
void QuandoModal(const std::function<QWidget *()> &achou, const std::function<void(QWidget *)> &quando,
                 const std::function<void()> &bloqueia)
{
    QTimer poll;
    poll.setInterval(10);
    // The ten seconds limit only the wait for the window: once it is found the timer stops, and
    // `quando` may take longer.
    QDeadlineTimer prazo(10000);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (prazo.hasExpired()) {
            poll.stop();
            // Never hang: whatever modal window stands in the way is closed.
            QWidget *modal = QApplication::activeModalWidget();
            ADD_FAILURE() << "a janela esperada não apareceu; modal: "
                          << (modal ? modal->objectName().toStdString() : std::string("nenhuma"))
                          << (modal && modal->isActiveWindow() ? " (ativa)" : "") << " ativa: "
                          << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : std::string("nenhuma"));
            if (modal)
                modal->close();
            return;
        }
        if (QWidget *w = achou()) {
            // Stopped before `quando` runs, because the keys and clicks it sends can process
            // events; another tick would find the same window and start the action a second time.
            poll.stop();
            quando(w);
        }
    });
    poll.start();
    bloqueia();
    poll.stop();
}

// Reads the model and not the view, so columns hidden in the grid are included. A row with the
// cells 01 and Ana becomes one string with a tab between them.
QStringList Linhas(QTableView *grid)
{
    QStringList linhas;
    const QAbstractItemModel *model = grid->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells << model->index(r, c).data(Qt::DisplayRole).toString();
        linhas << cells.join(QLatin1Char('\t'));
    }
    return linhas;
}

QWidget *ModalChamada(const char *name)
{
    // Null for a window with another name or not yet visible, which makes QuandoModal try again at
    // the next tick.
    QWidget *w = QApplication::activeModalWidget();
    return w && w->objectName() == QLatin1String(name) && w->isVisible() ? w : nullptr;
}

} // namespace

bool NoDialogo(const std::function<void()> &abre, const std::function<void(Tfrm4113700_02 &)> &corpo)
{
    bool rodou = false;
    QuandoModal(
        [] {
            Tfrm4113700_02 *d = frm4113700_02.data();
            if (!d || QApplication::activeModalWidget() != d)
                return static_cast<Tfrm4113700_02 *>(nullptr);
            // Activation may only take effect after further events, so a dialog that is still
            // inactive gives null here and is looked at again on the next tick.
            if (!d->isActiveWindow())
                d->activateWindow();
            return d->isActiveWindow() ? d : nullptr;
        },
        [&](QWidget *w) {
            auto *dialogo = static_cast<Tfrm4113700_02 *>(w);
            // `corpo` may close and destroy the dialog. The QPointer then reads null, and the
            // check below does not touch a deleted object.
            QPointer<Tfrm4113700_02> guard(dialogo);
            rodou = true;
            corpo(*dialogo);
            if (guard && guard->IsModal())
                guard->sbtCancel->click();
        },
        abre);
    return rodou;
}

bool AbreFiltro(const std::function<void(Tfrm4113700_02 &)> &corpo, bool *resposta)
{
    bool r = false;
    // The offscreen platform has no window manager to give the screen back its
    // activation once a dialog closed; the user would click on it.
    if (frm4113700_01 && !QApplication::activeWindow()) {
        frm4113700_01->activateWindow();
        static_cast<void>(QTest::qWaitForWindowActive(frm4113700_01.data(), 2000));
    }
    // `r` is set when Cria4113700_02 returns, which is after `corpo` has finished, so `resposta`
    // holds the answer only once AbreFiltro returns.
    const bool rodou = NoDialogo([&] { r = Cria4113700_02(); }, corpo);
    if (resposta)
        *resposta = r;
    return rodou;
}

bool EscolheNaLista(QAbstractButton *botao, int linha, QStringList *linhas)
{
    bool mostrou = false;
    QuandoModal([] { return ModalChamada("frmPesquisa"); },
                [&](QWidget *w) {
                    mostrou = true;
                    auto *grid = w->findChild<QTableView *>(QStringLiteral("grdPesquisa"));
                    // The rows are copied before any key is sent, since the last key may close the
                    // list.
                    if (linhas)
                        *linhas = Linhas(grid);
                    QTest::keyClick(grid, Qt::Key_Home);
                    for (int i = 0; i < linha; ++i)
                        QTest::keyClick(grid, Qt::Key_Down);
                    // A negative `linha` sends no Down and leaves with Escape, so -1 declines the
                    // list; 2 sends two Downs and then Return.
                    QTest::keyClick(grid, linha < 0 ? Qt::Key_Escape : Qt::Key_Return);
                },
                [&] { QTest::mouseClick(botao, Qt::LeftButton); });
    return mostrou;
}

bool MarcaNaLista(QAbstractButton *botao, const QList<int> &marcar, QStringList *linhas)
{
    bool mostrou = false;
    QuandoModal([] { return ModalChamada("frmPesquisaLista"); },
                [&](QWidget *w) {
                    mostrou = true;
                    auto *grid = w->findChild<QTableView *>(QStringLiteral("grdPesquisa"));
                    if (linhas)
                        *linhas = Linhas(grid);
                    // The keys start over from Home for each entry, so the numbers are not
                    // relative to the previous tick: {0, 2} sends Home, Space, Home, Down, Down,
                    // Space. An empty list goes straight to Return.
                    for (int linha : marcar) {
                        QTest::keyClick(grid, Qt::Key_Home);
                        for (int i = 0; i < linha; ++i)
                            QTest::keyClick(grid, Qt::Key_Down);
                        QTest::keyClick(grid, Qt::Key_Space);
                    }
                    QTest::keyClick(grid, Qt::Key_Return);
                },
                [&] { QTest::mouseClick(botao, Qt::LeftButton); });
    return mostrou;
}

// A user's next click comes after the events of the last key were handled.
void Assenta() { QCoreApplication::processEvents(); }

void Preenche(QWidget *edit, const QString &texto)
{
    Assenta();
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    // keyClicks sends nothing for an empty text, which would leave the selected content in place,
    // hence the Delete.
    if (texto.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, texto);
}

void Tab()
{
    // With no focused widget no key is sent and no failure is raised; the test notices only
    // through its later checks.
    QWidget *focus = QApplication::focusWidget();
    if (focus)
        QTest::keyClick(focus, Qt::Key_Tab);
}

void Clica(QAbstractButton *botao)
{
    Assenta();
    QTest::mouseClick(botao, Qt::LeftButton);
}

QStringList Mensagens()
{
    QStringList textos;
    for (const RecordedMessage &m : Gravador().messages)
        textos << m.text;
    Gravador().messages.clear();
    return textos;
}

} // namespace filtro
