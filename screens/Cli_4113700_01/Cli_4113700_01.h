#pragma once
// Unit Cli_4113700_01: the transmission screen DFS61000 (Tfrm4113700_01), the module
// state that records whether the screen exists and keeps the host's parameter until
// the screen reads it, the creation routine behind IniProc, and the test by which the
// screen's destruction asks the host to unload the module.
#include "platform/framework/core/variant/Variant.h"
#include "platform/framework/gui/forms/TForm.h"

#include <QPointer>

class QLineEdit;
class QWidget;
class TMaskEdit;

class Tfrm4113700_01 : public TForm {
    Q_OBJECT
    Q_CLASSINFO("UnitName", "Cli_4113700_01")
public:
    explicit Tfrm4113700_01(TApplication *AOwner);

    QWidget *panFilial = nullptr;
    TMaskEdit *medCdEmpresa = nullptr;
    QLineEdit *edtNmEmpresa = nullptr;

    Q_INVOKABLE void FormCreate(QObject *Sender);
    Q_INVOKABLE void FormClose(QObject *Sender, TCloseAction &Action);
    Q_INVOKABLE void FormDestroy(QObject *Sender);

    // When `AForm` is the module's last live main screen (the module's file name and
    // the unit of `AClass` carry the same code), releases the module's other windows
    // and appends the module's handle to UnLoadingBPLs; otherwise does nothing.
    // Reports no failure.
    void SetUnloadBPL(const QMetaObject *AClass, TForm *AForm);
};

// Module state, from the loading of the module to its unloading.
extern QPointer<Tfrm4113700_01> frm4113700_01;
extern bool boTelaCriada;
extern Variant vParametro;

// Stores a non-Null `Param`, creates the screen unless it exists, and shows it in
// front. A failure while creating or showing it propagates to the caller (IniProc).
// Exported by the unit; IniProc is its only caller.
__attribute__((visibility("default"))) void Cria4113700_01(Variant Param);

// Start-up and shut-down steps of the unit.
void Cli_4113700_01_Initialization();
void Cli_4113700_01_Finalization();
