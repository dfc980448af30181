#pragma once
// Unit Cli_4113700_03: the NFS-e cancellation dialog (Tfrm4113700_03) of the
// transmission screen. It shows the current accepted invoice of the screen's list
// read-only, lets the user pick one of the three reason codes and, on confirmation,
// has the application server cancel the NFS-e. A success without errors closes the
// dialog; a success with errors shows them in the errors window and leaves the dialog
// open; a failure is shown and leaves it open. Closing releases the dialog, so the
// next cancellation starts with no reason chosen.
#include "platform/framework/gui/forms/TfrmRotiGeral.h"

#include <QPointer>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class TDateEditPlus;
class TNumberEdit;

class Tfrm4113700_03 : public TfrmRotiGeral {
    Q_OBJECT
    Q_CLASSINFO("UnitName", "Cli_4113700_03")
public:
    explicit Tfrm4113700_03(TApplication *AOwner);

    QFrame *panGeral = nullptr;
    QLabel *lblCliente = nullptr;
    QLineEdit *edtCliente = nullptr;
    QLineEdit *edtNmCliente = nullptr;
    QLabel *lblDocumento = nullptr;
    TDateEditPlus *depDtEmissao = nullptr;
    QLabel *lblNrRPS = nullptr;
    QLineEdit *edtNumRps = nullptr;
    QLabel *lblNrNotaFiscSE = nullptr;
    QLineEdit *edtNrNfse = nullptr;
    QLabel *lblVrNota = nullptr;
    TNumberEdit *nedValor = nullptr;
    QLabel *lblSerieRPS = nullptr;
    QLineEdit *edtSerie = nullptr;
    QLabel *lblCodCancela = nullptr;
    QComboBox *cbbCodCancela = nullptr;

    // The host's help for this dialog.
    QString HelpFile;
    int HelpContext = 0;

    Q_INVOKABLE void FormCreate(QObject *Sender);
    Q_INVOKABLE void FormActivate(QObject *Sender);
    Q_INVOKABLE void FormKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);
    Q_INVOKABLE void FormClose(QObject *Sender, TCloseAction &Action);
    // Sends the cancellation of the current invoice with the chosen reason. Without a
    // reason nothing is sent. A server failure or a refusal is shown (then the abort)
    // and the dialog stays open; the wait animation is closed on every path.
    Q_INVOKABLE void sbtConfirmaClick(QObject *Sender);
};

// True while the cancellation dialog exists.
extern bool boIdCriado;
// The dialog while it exists.
extern QPointer<Tfrm4113700_03> frm4113700_03;

// Creates the dialog unless it exists and shows it modally over the current row of
// the transmission screen's list; returns once it closed, confirmed or not. The
// application's cursor is the hourglass until the dialog shows and the default
// again once it closed.
void Cria4113700_03();

// Start-up step of the unit: the dialog does not exist yet.
void Cli_4113700_03_Initialization();
