// Unit Cli_4113700_04: the errors-and-warnings window; see Cli_4113700_04.h.
#include "screens/Cli_4113700_04/Cli_4113700_04.h"

#include "platform/framework/core/data/DataSource.h"
#include "platform/framework/gui/data/DBGrid.h"
#include "platform/framework/gui/forms/TApplication.h"

#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QVBoxLayout>

QPointer<Tfrm4113700_04> frm4113700_04;

Tfrm4113700_04::Tfrm4113700_04(TApplication *AOwner, TDataSource *dtsErrosNF) : TForm(AOwner)
{
    setObjectName(QStringLiteral("frm4113700_04"));
    SetCaption(QStringLiteral("Erros e Avisos da Nota Fiscal de Serviço Eletrônica (Londrina - PR)"));
    // System menu and maximize only: no minimize button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    resize(594, 245);
    QFont windowFont(QStringLiteral("MS Sans Serif"));
    windowFont.setPixelSize(11);
    windowFont.setStyleHint(QFont::SansSerif);
    setFont(windowFont);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    dbgErrosNF = new TDBGrid(this);
    dbgErrosNF->setObjectName(QStringLiteral("dbgErrosNF"));
    // The info (tooltip) colour, with its own text colour so the text stays legible.
    QPalette palette = dbgErrosNF->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::ToolTipBase));
    palette.setColor(QPalette::Text, palette.color(QPalette::ToolTipText));
    dbgErrosNF->setPalette(palette);
    dbgErrosNF->SetDataSource(dtsErrosNF);
    dbgErrosNF->AddColumn(QStringLiteral("CDFILIAL"))->SetWidth(32);
    dbgErrosNF->AddColumn(QStringLiteral("NRLANCTONF"));
    dbgErrosNF->AddColumn(QStringLiteral("DSERRO"))->SetWidth(445);
    dbgErrosNF->ColumnsChanged();
    layout->addWidget(dbgErrosNF);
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
