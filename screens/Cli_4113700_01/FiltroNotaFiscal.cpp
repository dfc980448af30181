// The one slot through which the filter dialog's unit offers itself to the screen.
#include "screens/Cli_4113700_01/FiltroNotaFiscal.h"

#include <stdexcept>

namespace {
IFiltroNotaFiscal *installedFiltro = nullptr;
}

IFiltroNotaFiscal *FiltroNotaFiscal() { return installedFiltro; }

void SetFiltroNotaFiscal(IFiltroNotaFiscal *filtro) { installedFiltro = filtro; }

IFiltroNotaFiscal &FiltroInstalado()
{
    if (!installedFiltro)
        throw std::logic_error("O diálogo de filtro DFS61100 não foi instalado na inicialização do módulo.");
    return *installedFiltro;
}
