// Unit Cli_4113700_04: the errors-and-warnings window; see Cli_4113700_04.h.
#include "screens/Cli_4113700_04/Cli_4113700_04.h"

#include "platform/framework/core/data/DataSource.h"
#include "platform/framework/gui/data/DBGrid.h"
#include "platform/framework/gui/forms/TApplication.h"

#include <QGuiApplication>
#include <QScreen>

#include "ui_Cli_4113700_04.h"

QPointer<Tfrm4113700_04> frm4113700_04;

Tfrm4113700_04::Tfrm4113700_04(TApplication *AOwner, TDataSource *dtsErrosNF) : TForm(AOwner)
{
    setObjectName(QStringLiteral("frm4113700_04"));
    // The window's definition: Cli_4113700_04.ui.
    Ui::Tfrm4113700_04 ui;
    ui.setupUi(this);
    PlaceDefinition();
    dbgErrosNF = ui.dbgErrosNF;
    // System menu and maximize only: no minimize button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    dbgErrosNF->SetDataSource(dtsErrosNF);
    dbgErrosNF->AddColumn(QStringLiteral("CDFILIAL"))->SetWidth(32);
    dbgErrosNF->AddColumn(QStringLiteral("NRLANCTONF"));
    dbgErrosNF->AddColumn(QStringLiteral("DSERRO"))->SetWidth(445);
    dbgErrosNF->ColumnsChanged();
}

void Tfrm4113700_04::FormCreate(QObject *)
{
    // Centred on the screen.
    if (QScreen *target = screen() ? screen() : QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(target->availableGeometry().center());
        move(frame.topLeft());
    }
}

void Mostra4113700_04(TDataSource *dtsErrosNF)
{
    frm4113700_04 = TForm::Create<Tfrm4113700_04>(Application(), dtsErrosNF);
    frm4113700_04->ShowModal();
}
