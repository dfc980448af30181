#pragma once
// Unit Cli_4113700_05: the e-mail delivery log of one NFS-e: every attempt the server
// recorded, oldest first, with its recipients, time, outcome and the SMTP server's
// reply (or why it failed). The window holds its own copy of the log; each showing
// makes a new window, released when it closes. Escape closes it.
#include "platform/framework/core/variant/Variant.h"
#include "platform/framework/gui/forms/TForm.h"

class TClientDataSet;
class TDBGrid;
class TDataSource;
class TField;

class Tfrm4113700_05 : public TForm {
    Q_OBJECT
    Q_CLASSINFO("UnitName", "Cli_4113700_05")
public:
    // `log`: the packet of GetEmailLogNF (contracts/InvoiceHistory.h); `nota`: the
    // invoice as the caption names it.
    Tfrm4113700_05(TApplication *AOwner, const Variant &log, const QString &nota);

    TDBGrid *dbgEmailLog = nullptr;
    TClientDataSet *cdsEmailLog = nullptr;
    TDataSource *dtsEmailLog = nullptr;

    Q_INVOKABLE void FormCreate(QObject *Sender);
    Q_INVOKABLE void FormClose(QObject *Sender, TCloseAction &Action);
    Q_INVOKABLE void FormKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);
    Q_INVOKABLE void cdsEmailLogIDSITUACAOGetText(TField *Sender, QString &Text, bool DisplayText);
};

// The text of an attempt's outcome code: "E" Enviado, "F" Falhou, "N" Não confirmado,
// "A" Em andamento; any other code as it is.
QString SituacaoEmailText(const QString &code);

// Shows the log modally; returns once the user closed it. A packet that does not
// load raises before anything shows.
void Mostra4113700_05(const Variant &log, const QString &nota);
