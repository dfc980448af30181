// The script runner in-process on a form with a tool button that opens a pop-up menu,
// as the e-mail button does: `click` on an item of the open menu clicks it where it
// shows, so the menu closes and the item's command runs once; a disabled item does
// nothing and leaves the menu open; a hidden menu's item is triggered as before. The
// form's menu bar opens by Alt and its underlined letter, and gives the focus back. A
// modal window that has just opened takes what is typed. And `expect checked` on a
// check box, failing on the other state and on a widget that cannot be ticked. `clear`
// empties a filled date edit, which typing after `focus` alone cannot change.
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/components/TDateEditPlus.h"
#include "platform/framework/gui/forms/TApplication.h"
#include "platform/framework/gui/forms/MenuBarFocus.h"
#include "platform/framework/gui/forms/TForm.h"
#include "platform/host/HostWindow.h"
#include "platform/host/ScriptHost.h"
#include "platform/scripting/ScriptRunner.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A modal window of the framework with one edit, as the filter dialog is.
class TfrmDialogo : public TForm {
    Q_OBJECT
public:
    TfrmDialogo() : TForm(Application())
    {
        setObjectName(QStringLiteral("frmDialogo"));
        auto *layout = new QVBoxLayout(this);
        edtDialogo = new QLineEdit(this);
        edtDialogo->setObjectName(QStringLiteral("edtDialogo"));
        layout->addWidget(edtDialogo);
        edtDialogo->setFocus();
    }
    QLineEdit *edtDialogo;
};

class TfrmMenu : public TForm {
    Q_OBJECT
public:
    TfrmMenu() : TForm(Application())
    {
        setObjectName(QStringLiteral("frmMenu"));
        SetFormStyle(TFormStyle::fsMDIChild);
        auto *layout = new QVBoxLayout(this);
        sbtEnvia = new QToolButton(this);
        sbtEnvia->setObjectName(QStringLiteral("sbtEnvia"));
        edtLog = new QLineEdit(this);
        edtLog->setObjectName(QStringLiteral("edtLog"));
        chbTodas = new QCheckBox(QStringLiteral("Todas"), this);
        chbTodas->setObjectName(QStringLiteral("chbTodas"));
        layout->addWidget(sbtEnvia);
        layout->addWidget(edtLog);
        layout->addWidget(chbTodas, 0, Qt::AlignLeft);
        depData = new TDateEditPlus(this);
        depData->setObjectName(QStringLiteral("depData"));
        depData->SetDate(QDate(2026, 12, 18));
        edtFixo = new QLineEdit(QStringLiteral("fixo"), this);
        edtFixo->setObjectName(QStringLiteral("edtFixo"));
        edtFixo->setReadOnly(true);
        layout->addWidget(depData);
        layout->addWidget(edtFixo);
        pmnEnvia = new QMenu(this);
        pmnEnvia->setObjectName(QStringLiteral("pmnEnvia"));
        mnuUma = pmnEnvia->addAction(QStringLiteral("Uma"));
        mnuUma->setObjectName(QStringLiteral("mnuUma"));
        mnuTodas = pmnEnvia->addAction(QStringLiteral("Todas"));
        mnuTodas->setObjectName(QStringLiteral("mnuTodas"));
        mnuTodas->setEnabled(false);
        // A screen's own menu bar, whose sub-menu holds the same two commands.
        mnuBarra = new QMenuBar(this);
        layout->setMenuBar(mnuBarra);
        KeepFocusAcrossMenuBar(mnuBarra);
        mnuManut = mnuBarra->addMenu(QStringLiteral("&Manutenção"));
        mnuManut->setObjectName(QStringLiteral("mnuManut"));
        mnuManut->addAction(QStringLiteral("Incluir"))->setEnabled(false);
        mnuManut->addSeparator();
        mnuEnvio = mnuManut->addMenu(QStringLiteral("Envio"));
        mnuEnvio->setObjectName(QStringLiteral("mnuEnvio"));
        mnuEnvio->addAction(mnuUma);
        mnuEnvio->addAction(mnuTodas);
        btnDialogo = new QToolButton(this);
        btnDialogo->setObjectName(QStringLiteral("btnDialogo"));
        layout->addWidget(btnDialogo);
        connect(btnDialogo, &QToolButton::clicked, this, [] {
            auto *dialog = TForm::Create<TfrmDialogo>();
            dialog->ShowModal();
            dialog->deleteLater();
        });
        connect(sbtEnvia, &QToolButton::clicked, this,
                [this] { pmnEnvia->popup(sbtEnvia->mapToGlobal(QPoint(0, sbtEnvia->height()))); });
        // What ran, and whether the menu was already closed when it ran.
        for (QAction *item : {mnuUma, mnuTodas})
            connect(item, &QAction::triggered, this, [this, item] {
                edtLog->setText(edtLog->text() + item->text()
                                + (pmnEnvia->isVisible() ? QStringLiteral("(aberto)") : QString())
                                + QLatin1Char(';'));
            });
    }

    QToolButton *sbtEnvia, *btnDialogo;
    QLineEdit *edtLog, *edtFixo;
    TDateEditPlus *depData;
    QCheckBox *chbTodas;
    QMenu *pmnEnvia, *mnuManut, *mnuEnvio;
    QMenuBar *mnuBarra;
    QAction *mnuUma, *mnuTodas;
};

struct FormRun {
    int code = -1;
    int failures = -1;
    QString err;
};

// Runs `text` on a fresh host with the form open.
FormRun RunOnForm(const QString &text)
{
    auto recorder = std::make_unique<RecordingPresenter>();
    RecordingPresenter *messages = recorder.get();
    SetPresenter(std::move(recorder));
    TPackageLoader loader;
    THostWindow host(loader, QString());
    host.show();
    auto *form = TForm::Create<TfrmMenu>();
    form->Show();

    FormRun run;
    const ScriptParseResult script = ParseScript(text, QDate(2028, 2, 29));
    EXPECT_TRUE(script.ok()) << script.error.toStdString();
    QString out;
    QTextStream outStream(&out), errStream(&run.err);
    TScriptHost scriptHost(host);
    TScriptRunner runner(scriptHost, *messages, QStringLiteral("menu.txt"), script.commands, QString(),
                         outStream, errStream);
    runner.setBusyTimeoutMs(20000);
    runner.start();
    run.code = QApplication::exec();
    errStream.flush();
    run.failures = runner.failureCount();
    host.Shutdown();
    SetPresenter(nullptr);
    return run;
}

TEST(ScriptMenu, ClickOnAnItemOfTheOpenPopupMenuClosesItAndRunsTheItemOnce)
{
    const FormRun run = RunOnForm(QStringLiteral(
        "expect visible pmnEnvia no\n"
        "click sbtEnvia\n"
        "expect visible pmnEnvia yes\n"
        "click mnuUma\n"
        "expect visible pmnEnvia no\n"
        "expect text edtLog \"Uma;\"\n"
        "click sbtEnvia\n"
        "click mnuTodas\n"
        "expect visible pmnEnvia yes\n"
        "expect text edtLog \"Uma;\"\n"
        "key Escape\n"
        "expect visible pmnEnvia no\n"
        "# with the menu closed the item is triggered as a menu command\n"
        "click mnuUma\n"
        "expect text edtLog \"Uma;Uma;\"\n"));
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(run.failures, 0);
}

// Alt and the underlined letter open the screen's menu; arrows and Return pick from it.
// Afterwards the focus is back where it was, whether an item ran or the user left.
TEST(ScriptMenu, AltAndTheUnderlinedLetterOpenTheScreensMenuAndTheFocusComesBack)
{
    const FormRun run = RunOnForm(QStringLiteral(
        "focus edtLog\n"
        "key Alt+M\n"
        "expect visible mnuManut yes\n"
        "key Up\n"
        "key Right\n"
        "expect visible mnuEnvio yes\n"
        "key Escape\n"
        "expect visible mnuEnvio no\n"
        "key Escape\n"
        "expect visible mnuManut no\n"
        "# the bar stays highlighted, as on a desktop, until one more Escape\n"
        "key Escape\n"
        "expect focus edtLog\n"
        "key Alt+M\n"
        "key Up\n"
        "key Right\n"
        "key Return\n"
        "expect visible mnuManut no\n"
        "expect text edtLog \"Uma;\"\n"
        "expect focus edtLog\n"));
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
}

TEST(ScriptModal, AModalWindowThatHasJustOpenedHasTheFocus)
{
    const FormRun run = RunOnForm(QStringLiteral("focus edtLog\n"
                                                 "click btnDialogo\n"
                                                 "expect focus edtDialogo\n"
                                                 "type \"abc\"\n"
                                                 "expect text edtDialogo \"abc\"\n"
                                                 "close\n"
                                                 "expect focus edtLog\n"
                                                 "expect text edtLog \"\"\n"));
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
}

TEST(ScriptChecked, TellsWhetherACheckBoxIsTicked)
{
    const FormRun good = RunOnForm(QStringLiteral("expect checked chbTodas no\n"
                                              "check chbTodas on\n"
                                              "expect checked chbTodas yes\n"));
    EXPECT_EQ(good.code, 0) << good.err.toStdString();

    const FormRun bad = RunOnForm(QStringLiteral("expect checked chbTodas yes\n"
                                             "expect checked edtLog no\n"));
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.failures, 2);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("menu.txt:1: expect checked chbTodas yes: obtido no")))
        << bad.err.toStdString();
    EXPECT_TRUE(bad.err.contains(QStringLiteral("menu.txt:2: expect checked edtLog no: edtLog não é marcável")))
        << bad.err.toStdString();
}

TEST(ScriptClear, EmptiesAFilledEditSoThatTypingReplacesItsText)
{
    const FormRun good = RunOnForm(QStringLiteral("focus depData\n"
                                                  "type \"01122026\"\n"
                                                  "expect text depData \"18/12/2026\"\n"
                                                  "clear depData\n"
                                                  "expect focus depData\n"
                                                  "type date-17\n"
                                                  "expect text depData \"12/02/2028\"\n"
                                                  "clear edtLog\n"
                                                  "type \"novo\"\n"
                                                  "expect text edtLog \"novo\"\n"));
    EXPECT_EQ(good.code, 0) << good.err.toStdString();

    for (const char *line : {"clear edtFixo", "clear chbTodas"}) {
        SCOPED_TRACE(line);
        const FormRun bad = RunOnForm(QString::fromLatin1(line) + QStringLiteral("\nexpect no-message\n"));
        EXPECT_EQ(bad.code, 1);
        EXPECT_EQ(bad.failures, 1) << bad.err.toStdString();
    }
}

} // namespace

#include "ScriptWidgetsTest.moc"
