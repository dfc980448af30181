#pragma once
// Unit Cli_4113700_04: the errors-and-warnings window of a transmission or a
// cancellation. It shows the screen's errors list through the data source it is
// given, ordered as that list is (by entry number), and has no code of its own.
// Each showing makes a new window owned by the application; closing it only hides
// it, and the hidden windows go with the module's other windows when the module is
// unloaded (the screen's unload test releases them). Escape closes it, as a reader
// of a list of errors expects.
#include "platform/framework/gui/forms/TForm.h"

#include <QPointer>

class TDBGrid;
class TDataSource;

class Tfrm4113700_04 : public TForm {
    Q_OBJECT
    Q_CLASSINFO("UnitName", "Cli_4113700_04")
public:
    Tfrm4113700_04(TApplication *AOwner, TDataSource *dtsErrosNF);

    TDBGrid *dbgErrosNF = nullptr;

    Q_INVOKABLE void FormCreate(QObject *Sender);
    Q_INVOKABLE void FormKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);
};

// The window created last; earlier ones stay hidden in the application's list.
extern QPointer<Tfrm4113700_04> frm4113700_04;

// Creates a new errors window on `dtsErrosNF` (the screen's errors list), keeps it
// in frm4113700_04 and shows it modally; returns once the user closed it.
void Mostra4113700_04(TDataSource *dtsErrosNF);
