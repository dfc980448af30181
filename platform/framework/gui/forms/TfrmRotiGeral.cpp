#include "platform/framework/gui/forms/TfrmRotiGeral.h"

#include "platform/framework/gui/components/TButtonFlat.h"
#include "platform/framework/gui/components/TMessages.h"

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace {
QToolButton *CommandButton(QWidget *parent, const char *name, const QString &text,
                           QStyle::StandardPixmap icon)
{
    auto *button = new TButtonFlat(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(text);
    button->setToolTip(text);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Command buttons never take the focus, so the focused edit keeps it (and its
    // Exit does not run) when one is pressed.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}
} // namespace

TfrmRotiGeral::TfrmRotiGeral(TApplication *AOwner) : TForm(AOwner)
{
    setObjectName(QStringLiteral("frmRotiGeral"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(694, 215);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    grbDadosRel = new QGroupBox(this);
    grbDadosRel->setObjectName(QStringLiteral("grbDadosRel"));
    layout->addWidget(grbDadosRel, 1);

    panMenu = new QFrame(this);
    panMenu->setObjectName(QStringLiteral("panMenu"));
    panMenu->setFrameShape(QFrame::StyledPanel);
    panMenu->setFixedWidth(55);
    layout->addWidget(panMenu);

    auto *column = new QVBoxLayout(panMenu);
    column->setContentsMargins(2, 2, 2, 2);
    panBotoes = new QFrame(panMenu);
    panBotoes->setObjectName(QStringLiteral("panBotoes"));
    auto *buttons = new QVBoxLayout(panBotoes);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(2);
    sbtConfirma = CommandButton(panBotoes, "sbtConfirma", QStringLiteral("Confirmar"),
                                QStyle::SP_DialogApplyButton);
    sbtCancel = CommandButton(panBotoes, "sbtCancel", QStringLiteral("Cancelar"),
                              QStyle::SP_DialogCancelButton);
    for (QToolButton *button : {sbtConfirma, sbtCancel}) {
        button->setFixedSize(49, 23);
        buttons->addWidget(button);
    }
    column->addWidget(panBotoes);
    column->addStretch(1);
    lblCodTela = new QLabel(panMenu);
    lblCodTela->setObjectName(QStringLiteral("lblCodTela"));
    lblCodTela->setAlignment(Qt::AlignCenter);
    column->addWidget(lblCodTela);

    msgPadrao = new TMessages(this);
    msgPadrao->setObjectName(QStringLiteral("msgPadrao"));
}

void TfrmRotiGeral::FormCreate(QObject *)
{
    QWidget *over = QApplication::activeWindow();
    const QRect area = over ? over->frameGeometry()
                            : (screen() ? screen()->availableGeometry() : QRect());
    if (area.isValid()) {
        QRect frame = frameGeometry();
        frame.moveCenter(area.center());
        move(frame.topLeft());
    }
}

void TfrmRotiGeral::FormShow(QObject *)
{
    QWidget *focus = focusWidget();
    if (!focus || focus == this)
        focusNextChild();
}

void TfrmRotiGeral::FormClose(QObject *, TCloseAction &Action) { Action = caFree; }

void TfrmRotiGeral::FormKeyDown(QObject *, int &Key, Qt::KeyboardModifiers Shift)
{
    if (Key == Qt::Key_Escape && Shift == Qt::NoModifier && sbtCancel->isEnabled()
        && sbtCancel->isVisible()) {
        Key = 0;
        sbtCancel->click();
    }
}

void TfrmRotiGeral::sbtCancelClick(QObject *)
{
    if (IsModal())
        SetModalResult(mrCancel);
    else
        Close();
}
