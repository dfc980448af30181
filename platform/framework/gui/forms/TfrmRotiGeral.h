#pragma once
// The base of the module's dialogs: a modal window with the group of criteria
// `grbDadosRel` on the left and the button column `panMenu` on the right, whose
// panel `panBotoes` holds the confirm button `sbtConfirma` and the cancel button
// `sbtCancel`; `lblCodTela` shows the screen code under them, `msgPadrao` is the
// message table. A derived dialog puts its controls into grbDadosRel (absolute
// positions, as its definition gives them) and declares sbtConfirmaClick.
//
// Bound handlers of the base, each replaceable by a method of the same name:
//   FormCreate   centres the dialog over the active window.
//   FormShow     gives the focus to the first control when none has it.
//   FormClose    frees the dialog (Action := caFree).
//   FormKeyDown  Escape acts as a click on the cancel button.
//   sbtCancelClick  ends the dialog with mrCancel (closes it when not modal).
#include "platform/framework/gui/forms/TForm.h"

#include "platform/framework/gui/components/TMessages.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QToolButton>

class TfrmRotiGeral : public TForm {
    Q_OBJECT
public:
    explicit TfrmRotiGeral(TApplication *AOwner);

    QGroupBox *grbDadosRel;
    QFrame *panMenu;
    QFrame *panBotoes;
    QToolButton *sbtConfirma;
    QToolButton *sbtCancel;
    QLabel *lblCodTela;
    TMessages *msgPadrao;

    Q_INVOKABLE void FormCreate(QObject *Sender);
    Q_INVOKABLE void FormShow(QObject *Sender);
    Q_INVOKABLE void FormClose(QObject *Sender, TCloseAction &Action);
    Q_INVOKABLE void FormKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);
    Q_INVOKABLE void sbtCancelClick(QObject *Sender);
};
