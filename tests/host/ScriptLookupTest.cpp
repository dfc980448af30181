// The script runner in-process on a form of the host with the framework's lookup
// button and multiple-choice list: `pick` picks a row, leaves a list, and ticks exactly
// the rows named (pre-ticked rows included), each inside the list's own modal loop.
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DataSource.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/components/PesquisaLista.h"
#include "platform/framework/gui/components/TBtnPesquisa.h"
#include "platform/framework/gui/forms/TApplication.h"
#include "platform/framework/gui/forms/TForm.h"
#include "platform/host/HostWindow.h"
#include "platform/host/ScriptHost.h"
#include "platform/scripting/ScriptRunner.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

class TfrmEscolha : public TForm {
    Q_OBJECT
public:
    TfrmEscolha() : TForm(Application())
    {
        setObjectName(QStringLiteral("frmEscolha"));
        SetFormStyle(TFormStyle::fsMDIChild);
        auto *layout = new QVBoxLayout(this);
        medCdEmpresa = new QLineEdit(this);
        medCdEmpresa->setObjectName(QStringLiteral("medCdEmpresa"));
        btpEmpresa = new TBtnPesquisa(this);
        btpEmpresa->setObjectName(QStringLiteral("btpEmpresa"));
        edtChaves = new QLineEdit(this);
        edtChaves->setObjectName(QStringLiteral("edtChaves"));
        btnTipos = new QPushButton(QStringLiteral("Tipos"), this);
        btnTipos->setObjectName(QStringLiteral("btnTipos"));
        for (QWidget *widget : std::initializer_list<QWidget *>{medCdEmpresa, btpEmpresa, edtChaves, btnTipos})
            layout->addWidget(widget);

        cdsEmpresa = new TClientDataSet(this);
        cdsEmpresa->setObjectName(QStringLiteral("cdsEmpresa"));
        cdsEmpresa->AddStringField(QStringLiteral("CDEMPRESA"), 2)->SetDisplayLabel(QStringLiteral("Código"));
        cdsEmpresa->AddStringField(QStringLiteral("NMRAZSOCEMPR"), 80)->SetDisplayLabel(QStringLiteral("Razão Social"));
        cdsEmpresa->CreateDataSet();
        const char *rows[][2] = {{"01", "Alfa Serviços"}, {"02", "Beta Ltda"}, {"03", "Gama S.A."}};
        for (const auto &row : rows) {
            cdsEmpresa->Append();
            cdsEmpresa->FieldByName(QStringLiteral("CDEMPRESA"))->SetAsString(QString::fromUtf8(row[0]));
            cdsEmpresa->FieldByName(QStringLiteral("NMRAZSOCEMPR"))->SetAsString(QString::fromUtf8(row[1]));
            cdsEmpresa->Post();
        }
        cdsEmpresa->First();
        dtsEmpresa = new TDataSource(this);
        dtsEmpresa->setObjectName(QStringLiteral("dtsEmpresa"));
        dtsEmpresa->SetDataSet(cdsEmpresa);
        btpEmpresa->SetDataSource(dtsEmpresa);
        btpEmpresa->SetTitle(QStringLiteral("Empresa"));
    }

    Q_INVOKABLE void btpEmpresaAfterPesq(QObject *)
    {
        medCdEmpresa->setText(cdsEmpresa->FieldByName(QStringLiteral("CDEMPRESA"))->AsString());
    }
    Q_INVOKABLE void btnTiposClick(QObject *)
    {
        QString keys = edtChaves->text();
        if (PesquisaLista(dtsEmpresa, QStringLiteral("CDEMPRESA"), QStringLiteral("Empresas"), false, keys))
            edtChaves->setText(keys);
    }

    QLineEdit *medCdEmpresa, *edtChaves;
    TBtnPesquisa *btpEmpresa;
    QPushButton *btnTipos;
    TClientDataSet *cdsEmpresa;
    TDataSource *dtsEmpresa;
};

TEST(ScriptLookup, PickActsInsideTheLookupAndTheMultipleChoiceList)
{
    auto recorder = std::make_unique<RecordingPresenter>();
    RecordingPresenter *messages = recorder.get();
    SetPresenter(std::move(recorder));
    TPackageLoader loader;
    THostWindow host(loader, QString());
    host.show();
    auto *form = TForm::Create<TfrmEscolha>();
    form->edtChaves->setText(QStringLiteral("'02'")); // row 1 starts ticked
    form->Show();

    const ScriptParseResult script = ParseScript(QStringLiteral(
        "click btpEmpresa\n"
        "expect visible frmPesquisa yes\n"
        "pick 2\n"
        "expect text medCdEmpresa \"03\"\n"
        "click btpEmpresa\n"
        "pick none\n"
        "expect text medCdEmpresa \"03\"\n"
        "click btnTipos\n"
        "expect rows grdPesquisa 3\n"
        "pick 0,2\n"
        "expect text edtChaves \"'01','03'\"\n"
        "click btnTipos\n"
        "pick none\n"
        "expect text edtChaves \"\"\n"
        "click btnTipos\n"
        "pick 1\n"
        "expect text edtChaves \"'02'\"\n"
        "expect no-message\n"));
    ASSERT_TRUE(script.ok()) << script.error.toStdString();
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    TScriptHost scriptHost(host);
    TScriptRunner runner(scriptHost, *messages, QStringLiteral("escolha.txt"), script.commands, QString(),
                         outStream, errStream);
    runner.setBusyTimeoutMs(20000);
    runner.start();
    const int code = QApplication::exec();
    errStream.flush();
    EXPECT_EQ(code, 0) << err.toStdString();
    EXPECT_EQ(runner.failureCount(), 0);
    host.Shutdown();
    SetPresenter(nullptr);
}

} // namespace

#include "ScriptLookupTest.moc"
