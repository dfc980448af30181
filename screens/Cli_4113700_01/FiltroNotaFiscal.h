#pragma once
// How the transmission screen reaches its filter dialog (screen DFS61100, unit
// Cli_4113700_02): open it modally and learn whether the user confirmed, repeat the
// last confirmed filter on the hidden dialog (its restore, then its confirmation),
// and release it when the screen closes. The dialog's unit installs its
// implementation at start-up; the screen only talks to this interface.
#include <QString>

class IFiltroNotaFiscal {
public:
    virtual ~IFiltroNotaFiscal() = default;
    // Cria4113700_02: creates the dialog when it is absent, shows it modally and
    // returns whether it was confirmed (the confirmation has then loaded the list).
    virtual bool Cria4113700_02() = 0;
    // Whether the dialog exists (its reference is not empty).
    virtual bool Existe() const = 0;
    // The dialog's restore (FormActivate) on the hidden dialog: the last confirmed
    // criteria back into its controls and into the screen's sListaTipoOper.
    virtual void Restaura() = 0;
    // The dialog's confirmation (sbtConfirmaClick) on the hidden dialog. Raises as
    // the confirmation does (a check's message has been shown, then the abort).
    virtual void Confirma() = 0;
    // Releases the dialog and empties its reference, so the next request makes a
    // new one with new defaults.
    virtual void Libera() = 0;
    // CDMUNICIBGE of the current row of the dialog's state-registration query, as it
    // stands now (the registration checked or picked last): the municipality the
    // transmission is for. Empty while the dialog, the query or its row is absent.
    virtual QString MunicipioInscrEstad() const = 0;
};

// The installed dialog, or nullptr while none is installed. Installing does not take
// ownership; installing nullptr removes it.
IFiltroNotaFiscal *FiltroNotaFiscal();
void SetFiltroNotaFiscal(IFiltroNotaFiscal *filtro);

// Shown when the filter is asked for and no dialog is installed.
QString FiltroIndisponivelText();
