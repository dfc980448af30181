#pragma once
// How the transmission screen reaches its filter dialog (screen DFS61100, unit
// Cli_4113700_02): open it modally and learn whether the user confirmed, repeat the
// last confirmed filter on the hidden dialog (its restore, then its confirmation),
// and release it when the screen closes. The seam runs one way: the screen knows its
// dialog only through this interface (the tests put a stand-in behind it), while the
// dialog, a part of the screen, uses the screen itself (frm4113700_01: the company,
// sListaTipoOper, sSituacao, GetNotaFiscal). The dialog's unit installs its
// implementation at the module's start-up, before the screen's unit starts, so there
// is always one while the screen exists.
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

// The installed dialog, or nullptr while none is installed (before the module's
// start-up, after its shut-down). Installing does not take ownership; installing
// nullptr removes it.
IFiltroNotaFiscal *FiltroNotaFiscal();
void SetFiltroNotaFiscal(IFiltroNotaFiscal *filtro);

// The installed dialog, for a command of the screen. None installed is a fault of the
// module's start-up order, not a user's situation: std::logic_error.
IFiltroNotaFiscal &FiltroInstalado();
