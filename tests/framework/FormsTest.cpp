// The base form's by-name binding, focus Enter/Exit (edits and containers, an
// aborting Exit), key preview, failures shown as error boxes, the modal dialog and
// the application object's list, driven with real key and mouse events.
#include "contracts/HostRoutines.h"
#include "platform/framework/gui/base/Abort.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/forms/TApplication.h"
#include "platform/framework/gui/forms/TForm.h"
#include "platform/framework/gui/forms/TfrmRotiGeral.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// A company panel with two edits, an edit and buttons outside it.
class TfrmTeste : public TForm {
    Q_OBJECT
public:
    explicit TfrmTeste(TApplication *owner = Application()) : TForm(owner)
    {
        setObjectName("frmTeste");
        auto *layout = new QVBoxLayout(this);
        panFilial = new QFrame(this);
        panFilial->setObjectName("panFilial");
        auto *panel = new QVBoxLayout(panFilial);
        medCdEmpresa = Edit(panFilial, "medCdEmpresa", panel);
        edtNome = Edit(panFilial, "edtNome", panel);
        layout->addWidget(panFilial);
        edtFora = Edit(this, "edtFora", layout);
        btnOk = new QPushButton("Ok", this);
        btnOk->setObjectName("btnOk");
        layout->addWidget(btnOk);
        btnFalha = new QPushButton("Falha", this);
        btnFalha->setObjectName("btnFalha");
        layout->addWidget(btnFalha);
        chbAceita = new QCheckBox("Aceita", this);
        chbAceita->setObjectName("chbAceita");
        layout->addWidget(chbAceita);
        rdgTodos = new QRadioButton("Todos", this);
        rdgTodos->setObjectName("rdgTodos");
        rdgLista = new QRadioButton("Lista", this);
        rdgLista->setObjectName("rdgLista");
        rdgLista->setProperty("OnClick", "rdgOpcaoClick");
        layout->addWidget(rdgTodos);
        layout->addWidget(rdgLista);
        cbbOperacao = new QComboBox(this);
        cbbOperacao->setObjectName("cbbOperacao");
        cbbOperacao->addItems({"Saída", "Entrada"});
        layout->addWidget(cbbOperacao);
    }

    QFrame *panFilial;
    QLineEdit *medCdEmpresa, *edtNome, *edtFora;
    QPushButton *btnOk, *btnFalha;
    QCheckBox *chbAceita;
    QRadioButton *rdgTodos, *rdgLista;
    QComboBox *cbbOperacao;
    QStringList log;
    bool recusarPainel = false;
    std::function<void()> aoSairDoPainel;

    Q_INVOKABLE void FormCreate(QObject *) { log << "FormCreate"; }
    Q_INVOKABLE void FormShow(QObject *) { log << "FormShow"; }
    Q_INVOKABLE void FormDestroy(QObject *) { log << "FormDestroy"; }
    Q_INVOKABLE void FormKeyDown(QObject *, int &Key, Qt::KeyboardModifiers)
    {
        if (Key == Qt::Key_F2)
            log << "FormKeyDown F2";
        if (Key == Qt::Key_Asterisk)
            Key = 0; // never typed
    }
    Q_INVOKABLE void medCdEmpresaEnter(QObject *) { log << "medCdEmpresaEnter"; }
    Q_INVOKABLE void medCdEmpresaExit(QObject *)
    {
        log << "medCdEmpresaExit";
        if (medCdEmpresa->text() == "99") {
            medCdEmpresa->setFocus();
            MensErro("Empresa não cadastrada.", true);
        }
        if (medCdEmpresa->text() == "98")
            MensErro("Empresa deve ser informada.", true); // focus left as it was
    }
    Q_INVOKABLE void medCdEmpresaChange(QObject *) { log << "Change " + medCdEmpresa->text(); }
    Q_INVOKABLE void edtNomeEnter(QObject *) { log << "edtNomeEnter"; }
    Q_INVOKABLE void edtNomeExit(QObject *) { log << "edtNomeExit"; }
    Q_INVOKABLE void edtNomeKeyDown(QObject *, int &Key, Qt::KeyboardModifiers)
    {
        if (Key == Qt::Key_Return)
            Key = Qt::Key_Tab; // Enter moves on
    }
    Q_INVOKABLE void panFilialEnter(QObject *) { log << "panFilialEnter"; }
    Q_INVOKABLE void panFilialExit(QObject *)
    {
        log << "panFilialExit";
        if (aoSairDoPainel)
            aoSairDoPainel();
        if (recusarPainel) {
            medCdEmpresa->setFocus();
            Abort();
        }
    }
    Q_INVOKABLE void edtForaEnter(QObject *) { log << "edtForaEnter"; }
    Q_INVOKABLE void edtForaExit(QObject *) { log << "edtForaExit"; }
    Q_INVOKABLE void btnOkClick(QObject *) { log << "base btnOkClick"; }
    Q_INVOKABLE void btnFalhaClick(QObject *) { throw std::runtime_error("Falha de teste."); }
    Q_INVOKABLE void chbAceitaClick(QObject *) { log << QString("chbAceita %1").arg(chbAceita->isChecked()); }
    Q_INVOKABLE void rdgTodosClick(QObject *) { log << "rdgTodosClick"; }
    Q_INVOKABLE void rdgOpcaoClick(QObject *) { log << "rdgOpcaoClick"; }
    Q_INVOKABLE void cbbOperacaoChange(QObject *) { log << "cbbOperacaoChange"; }

private:
    static QLineEdit *Edit(QWidget *parent, const char *name, QLayout *layout)
    {
        auto *edit = new QLineEdit(parent);
        edit->setObjectName(name);
        layout->addWidget(edit);
        return edit;
    }
};

class TfrmTesteDerivado : public TfrmTeste {
    Q_OBJECT
public:
    using TfrmTeste::TfrmTeste;
    Q_INVOKABLE void btnOkClick(QObject *Sender)
    {
        TfrmTeste::btnOkClick(Sender);
        log << "derived btnOkClick";
    }
};

class FormsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto recorder = std::make_unique<RecordingPresenter>();
        presenter = recorder.get();
        previous = SetPresenter(std::move(recorder));
    }
    void TearDown() override
    {
        delete form;
        SetPresenter(std::move(previous));
    }
    template <typename T = TfrmTeste>
    T *Open()
    {
        T *created = TForm::Create<T>();
        form = created;
        created->Show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(created));
        created->medCdEmpresa->setFocus();
        QCoreApplication::processEvents();
        created->log.clear();
        return created;
    }

    RecordingPresenter *presenter = nullptr;
    std::unique_ptr<MessagePresenter> previous;
    QPointer<TfrmTeste> form;
};

TEST_F(FormsTest, CreateAndShowAreBoundAndDerivedHandlerReplacesBase)
{
    auto *f = TForm::Create<TfrmTesteDerivado>();
    form = f;
    EXPECT_EQ(f->log, QStringList{"FormCreate"});
    f->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f));
    EXPECT_TRUE(f->log.contains("FormShow"));
    f->log.clear();
    QTest::mouseClick(f->btnOk, Qt::LeftButton);
    EXPECT_EQ(f->log.filter("btnOkClick"), (QStringList{"base btnOkClick", "derived btnOkClick"}));
}

TEST_F(FormsTest, ChangeAndClickFollowTheHostRules)
{
    TfrmTeste *f = Open();
    QTest::keyClicks(f->medCdEmpresa, "01");
    f->medCdEmpresa->setText("02"); // by code too
    // Check boxes and radio buttons fire on a change by code; combos only on a choice.
    f->chbAceita->setChecked(true);
    f->rdgTodos->setChecked(true);
    f->rdgLista->setChecked(true); // handler named by the OnClick property
    f->cbbOperacao->setCurrentIndex(1);
    EXPECT_EQ(f->log, (QStringList{"Change 0", "Change 01", "Change 02", "chbAceita 1",
                                   "rdgTodosClick", "rdgOpcaoClick"}));
    f->log.clear();
    f->cbbOperacao->setFocus();
    QTest::keyClick(f->cbbOperacao, Qt::Key_Up);
    EXPECT_EQ(f->cbbOperacao->currentIndex(), 0);
    EXPECT_TRUE(f->log.contains("cbbOperacaoChange"));
}

TEST_F(FormsTest, EnterAndExitOfEditsAndContainersInOrder)
{
    TfrmTeste *f = Open();
    QTest::keyClick(f->medCdEmpresa, Qt::Key_Tab);
    EXPECT_EQ(f->log, (QStringList{"medCdEmpresaExit", "edtNomeEnter"}));
    f->log.clear();
    QTest::keyClick(f->edtNome, Qt::Key_Tab); // leaves the panel
    EXPECT_EQ(f->log, (QStringList{"edtNomeExit", "panFilialExit", "edtForaEnter"}));
    f->log.clear();
    QTest::mouseClick(f->medCdEmpresa, Qt::LeftButton); // back into the panel
    EXPECT_EQ(f->log, (QStringList{"edtForaExit", "panFilialEnter", "medCdEmpresaEnter"}));
    EXPECT_EQ(QApplication::focusWidget(), f->medCdEmpresa);
}

TEST_F(FormsTest, AbortingExitKeepsTheFocusAndStopsTheMove)
{
    TfrmTeste *f = Open();
    // The handler puts the focus back itself and aborts: one message, no panel Exit.
    f->medCdEmpresa->setText("99");
    f->log.clear();
    QTest::keyClick(f->medCdEmpresa, Qt::Key_Tab);
    EXPECT_EQ(f->log, QStringList{"medCdEmpresaExit"});
    EXPECT_EQ(QApplication::focusWidget(), f->medCdEmpresa);
    ASSERT_EQ(presenter->messages.size(), 1);
    EXPECT_EQ(presenter->messages[0].kind, MessageKind::Error);
    EXPECT_EQ(presenter->messages[0].text, "Empresa não cadastrada.");

    // A click elsewhere is refused the same way and does not reach the button.
    presenter->messages.clear();
    f->log.clear();
    f->btnOk->setFocusPolicy(Qt::StrongFocus);
    QTest::mouseClick(f->btnOk, Qt::LeftButton);
    EXPECT_EQ(f->log, QStringList{"medCdEmpresaExit"});
    EXPECT_EQ(QApplication::focusWidget(), f->medCdEmpresa);
    EXPECT_EQ(presenter->messages.size(), 1);

    // An abort without moving the focus also leaves it in the edit.
    f->medCdEmpresa->setText("98");
    f->log.clear();
    QTest::mouseClick(f->edtFora, Qt::LeftButton);
    EXPECT_EQ(f->log, QStringList{"medCdEmpresaExit"});
    EXPECT_EQ(QApplication::focusWidget(), f->medCdEmpresa);

    // Once the value is right the same move goes through.
    f->medCdEmpresa->setText("01");
    f->log.clear();
    QTest::mouseClick(f->edtFora, Qt::LeftButton);
    EXPECT_EQ(f->log, (QStringList{"medCdEmpresaExit", "panFilialExit", "edtForaEnter"}));
    EXPECT_EQ(QApplication::focusWidget(), f->edtFora);
}

TEST_F(FormsTest, AbortingContainerExitKeepsTheFocusInThePanel)
{
    TfrmTeste *f = Open();
    f->recusarPainel = true;
    QTest::keyClick(f->medCdEmpresa, Qt::Key_Tab);
    f->log.clear();
    QTest::keyClick(f->edtNome, Qt::Key_Tab);
    EXPECT_EQ(f->log, (QStringList{"edtNomeExit", "panFilialExit"}));
    EXPECT_EQ(QApplication::focusWidget(), f->medCdEmpresa);
    EXPECT_TRUE(presenter->messages.isEmpty()); // silent abort
    // The focus is in the panel again: entering the edit there runs no Enter.
    f->log.clear();
    QTest::keyClick(f->medCdEmpresa, Qt::Key_Tab);
    EXPECT_EQ(f->log, (QStringList{"medCdEmpresaExit", "edtNomeEnter"}));
}

TEST_F(FormsTest, HandlerFailureIsShownAsErrorBox)
{
    TfrmTeste *f = Open();
    QTest::mouseClick(f->btnFalha, Qt::LeftButton);
    ASSERT_EQ(presenter->messages.size(), 1);
    EXPECT_EQ(presenter->messages[0].kind, MessageKind::Error);
    EXPECT_EQ(presenter->messages[0].text, "Falha de teste.");
    // The form goes on working.
    QTest::mouseClick(f->btnOk, Qt::LeftButton);
    EXPECT_TRUE(f->log.contains("base btnOkClick"));
}

TEST_F(FormsTest, KeyPreviewAndKeyHandlers)
{
    TfrmTeste *f = Open();
    QTest::keyClick(f->medCdEmpresa, Qt::Key_F2);
    EXPECT_EQ(f->log.count("FormKeyDown F2"), 1); // once, though the edit ignores F2
    QTest::keyClicks(f->medCdEmpresa, "1*2");
    EXPECT_EQ(f->medCdEmpresa->text(), "12");
    // A key handler that turns Enter into Tab moves the focus on.
    f->edtNome->setFocus();
    QTest::keyClick(f->edtNome, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), f->edtFora);
}

TEST_F(FormsTest, ApplicationListsFormsInOrderAndFreeFiresDestroy)
{
    TApplication *app = Application();
    const int before = app->ComponentCount();
    QPointer<TfrmTeste> first = TForm::Create<TfrmTeste>();
    QPointer<TfrmTeste> second = TForm::Create<TfrmTesteDerivado>();
    ASSERT_EQ(app->ComponentCount(), before + 2);
    EXPECT_EQ(app->Components(before), first.data());
    EXPECT_EQ(app->Components(before + 1), second.data());
    EXPECT_EQ(app->Components(before + 2), nullptr);

    QStringList *log = &first->log;
    bool destroyRan = false;
    QObject::connect(first, &QObject::destroyed, [&] { destroyRan = true; });
    log->clear();
    first->Free();
    EXPECT_TRUE(destroyRan);
    EXPECT_EQ(app->Components(before), second.data()); // the list closed up

    second->log.clear();
    second->Release();
    EXPECT_FALSE(second.isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(app->ComponentCount(), before);
}

// A dialog of the kind the module derives, recording its events.
class TfrmDialogo : public TfrmRotiGeral {
    Q_OBJECT
public:
    explicit TfrmDialogo(TApplication *owner = Application()) : TfrmRotiGeral(owner)
    {
        edtCodigo = new QLineEdit(grbDadosRel);
        edtCodigo->setObjectName("edtCodigo");
        edtCodigo->setGeometry(10, 20, 100, 21);
    }
    QLineEdit *edtCodigo;
    QStringList log;
    TCloseAction acao = caFree;
    Q_INVOKABLE void FormShow(QObject *Sender)
    {
        TfrmRotiGeral::FormShow(Sender);
        log << "FormShow";
    }
    Q_INVOKABLE void FormActivate(QObject *) { log << "FormActivate"; }
    Q_INVOKABLE void edtCodigoEnter(QObject *) { log << "edtCodigoEnter"; }
    Q_INVOKABLE void edtCodigoExit(QObject *) { log << "edtCodigoExit"; }
    Q_INVOKABLE void FormClose(QObject *Sender, TCloseAction &Action)
    {
        TfrmRotiGeral::FormClose(Sender, Action);
        Action = acao;
        log << "FormClose";
    }
    Q_INVOKABLE void sbtConfirmaClick(QObject *)
    {
        if (edtCodigo->text().isEmpty())
            MensErro("Código deve ser informado.", true);
        SetModalResult(mrOk);
    }
};

// Runs `steps` once the modal loop is running.
void WhenModal(std::function<void()> steps)
{
    QTimer::singleShot(0, [steps] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(modal));
        }
        steps();
    });
}

TEST_F(FormsTest, ModalDialogCancelsWithEscapeAndIsFreed)
{
    QPointer<TfrmDialogo> dialog = TForm::Create<TfrmDialogo>();
    WhenModal([&] {
        ASSERT_EQ(QApplication::activeModalWidget(), dialog.data());
        QTest::keyClick(dialog->edtCodigo, Qt::Key_Escape);
    });
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
    EXPECT_EQ(dialog->log, (QStringList{"FormShow", "FormActivate", "edtCodigoEnter", "FormClose"}));
    EXPECT_FALSE(dialog->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull()); // FormClose of the base frees it
}

TEST_F(FormsTest, ModalDialogConfirmsOnlyWhenItsCheckPasses)
{
    QPointer<TfrmDialogo> dialog = TForm::Create<TfrmDialogo>();
    dialog->acao = caHide;
    WhenModal([&] {
        QTest::mouseClick(dialog->sbtConfirma, Qt::LeftButton); // empty: refused
        EXPECT_TRUE(dialog->isVisible());
        QTest::keyClicks(dialog->edtCodigo, "7");
        QTest::mouseClick(dialog->sbtConfirma, Qt::LeftButton);
    });
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    ASSERT_EQ(presenter->messages.size(), 1);
    EXPECT_EQ(presenter->messages[0].text, "Código deve ser informado.");

    // Hidden, kept, and shown again: activation runs once per showing, not again
    // when the focus comes back from a window that is not a form (a message box).
    dialog->log.clear();
    WhenModal([&] {
        QWidget box;
        box.setWindowModality(Qt::ApplicationModal);
        auto *edit = new QLineEdit(&box);
        box.show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&box));
        edit->setFocus();
        box.hide();
        dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
        dialog->edtCodigo->setFocus();
        QCoreApplication::processEvents();
        dialog->Close();
    });
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
    EXPECT_EQ(dialog->log.count("FormActivate"), 1);
    // Shown again, its control is entered anew; nothing was exited on the way.
    EXPECT_EQ(dialog->log.count("edtCodigoEnter"), 1);
    EXPECT_EQ(dialog->log.count("edtCodigoExit"), 0);
    ASSERT_FALSE(dialog.isNull());
    dialog->Free();
}

TEST_F(FormsTest, ExitHandlerOpeningAModalDialogDecidesWhereTheFocusGoes)
{
    TfrmTeste *f = Open();
    int answer = mrNone;
    f->aoSairDoPainel = [&] {
        QPointer<TfrmDialogo> dialog = TForm::Create<TfrmDialogo>();
        WhenModal([&] {
            if (answer == mrCancel)
                QTest::keyClick(dialog->edtCodigo, Qt::Key_Escape);
            else {
                QTest::keyClicks(dialog->edtCodigo, "5");
                QTest::mouseClick(dialog->sbtConfirma, Qt::LeftButton);
            }
        });
        const int result = dialog->ShowModal();
        if (result != mrOk) {
            f->medCdEmpresa->setFocus();
            Abort();
        }
    };
    // Cancelled: the focus stays in the panel and the edit outside is not entered.
    answer = mrCancel;
    QTest::mouseClick(f->edtFora, Qt::LeftButton);
    EXPECT_EQ(f->log, (QStringList{"medCdEmpresaExit", "panFilialExit"}));
    EXPECT_EQ(f->focusWidget(), f->medCdEmpresa);
    EXPECT_EQ(f->ActiveControl(), f->medCdEmpresa);

    // Confirmed: the move goes on once the dialog has closed.
    answer = mrOk;
    QApplication::setActiveWindow(f); // the offscreen platform does not do it on its own
    ASSERT_EQ(QApplication::focusWidget(), f->medCdEmpresa);
    f->log.clear();
    QTest::mouseClick(f->edtFora, Qt::LeftButton);
    EXPECT_EQ(f->log, (QStringList{"medCdEmpresaExit", "panFilialExit", "edtForaEnter"}));
    EXPECT_EQ(f->ActiveControl(), f->edtFora);
    EXPECT_TRUE(presenter->messages.isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

#include "FormsTest.moc"
