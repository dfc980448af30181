// Unit Cli_4113700_05: the e-mail delivery log window; see Cli_4113700_05.h.
#include "screens/Cli_4113700_05/Cli_4113700_05.h"

#include "contracts/InvoiceHistory.h"
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DataSource.h"
#include "platform/framework/gui/data/DBGrid.h"
#include "platform/framework/gui/forms/TApplication.h"

#include <QGuiApplication>
#include <QScreen>

#include "ui_Cli_4113700_05.h"

Tfrm4113700_05::Tfrm4113700_05(TApplication *AOwner, const Variant &log, const QString &nota) : TForm(AOwner)
{
    setObjectName(QStringLiteral("frm4113700_05"));
    Ui::Tfrm4113700_05 ui;
    ui.setupUi(this);
    PlaceDefinition();
    dbgEmailLog = ui.dbgEmailLog;
    setWindowTitle(windowTitle() + QStringLiteral(" - ") + nota);

    cdsEmailLog = new TClientDataSet(this);
    cdsEmailLog->setObjectName(QStringLiteral("cdsEmailLog"));
    struct Label {
        const char *field;
        const char *label;
    };
    const Label labels[] = {{"DTENVIO", "Data e Hora"}, {"DSDESTINO", "Destinatários"}, {"IDSITUACAO", "Situação"},
                            {"DSRETORNO", "Resposta do Servidor"}, {"CDOPERADOR", "Operador"}};
    for (const TFieldDef &def : InvoiceHistory::EmailLogFields())
        cdsEmailLog->AddField(def);
    for (const Label &l : labels)
        cdsEmailLog->FieldByName(QLatin1String(l.field))->SetDisplayLabel(QString::fromUtf8(l.label));
    cdsEmailLog->FieldByName(QStringLiteral("DTENVIO"))->SetDisplayFormat(QStringLiteral("dd/mm/yyyy hh:nn:ss"));
    cdsEmailLog->SetData(log);
    dtsEmailLog = new TDataSource(this);
    dtsEmailLog->SetDataSet(cdsEmailLog);

    dbgEmailLog->SetDataSource(dtsEmailLog);
    dbgEmailLog->AddColumn(QStringLiteral("DTENVIO"))->SetWidth(120);
    dbgEmailLog->AddColumn(QStringLiteral("DSDESTINO"))->SetWidth(180);
    dbgEmailLog->AddColumn(QStringLiteral("IDSITUACAO"))->SetWidth(90);
    dbgEmailLog->AddColumn(QStringLiteral("DSRETORNO"))->SetWidth(330);
    dbgEmailLog->AddColumn(QStringLiteral("CDOPERADOR"))->SetWidth(90);
    dbgEmailLog->ColumnsChanged();
}

void Tfrm4113700_05::FormCreate(QObject *)
{
    if (QScreen *target = screen() ? screen() : QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(target->availableGeometry().center());
        move(frame.topLeft());
    }
}

void Tfrm4113700_05::FormClose(QObject *, TCloseAction &Action) { Action = caFree; }

void Tfrm4113700_05::FormKeyDown(QObject *, int &Key, Qt::KeyboardModifiers Shift)
{
    if (Key == Qt::Key_Escape && Shift == Qt::NoModifier) {
        Key = 0;
        Close();
    }
}

QString SituacaoEmailText(const QString &code)
{
    if (code == QLatin1String("E"))
        return QStringLiteral("Enviado");
    if (code == QLatin1String("F"))
        return QStringLiteral("Falhou");
    if (code == QLatin1String("N"))
        return QStringLiteral("Não confirmado");
    if (code == QLatin1String("A"))
        return QStringLiteral("Em andamento");
    return code;
}

void Tfrm4113700_05::cdsEmailLogIDSITUACAOGetText(TField *Sender, QString &Text, bool)
{
    Text = SituacaoEmailText(Sender->AsString());
}

void Mostra4113700_05(const Variant &log, const QString &nota)
{
    TForm::Create<Tfrm4113700_05>(Application(), log, nota)->ShowModal();
}
