// The one slot through which the filter dialog's unit offers itself to the screen.
#include "screens/Cli_4113700_01/FiltroNotaFiscal.h"

namespace {
IFiltroNotaFiscal *installedFiltro = nullptr;
}

IFiltroNotaFiscal *FiltroNotaFiscal() { return installedFiltro; }

void SetFiltroNotaFiscal(IFiltroNotaFiscal *filtro) { installedFiltro = filtro; }

QString FiltroIndisponivelText()
{
    return QStringLiteral("O filtro de lançamentos não está disponível neste módulo.");
}
