#pragma once
// The deadline of an RPS: it must become an NFS-e within a number of business days
// of its issue, counted on the municipality's calendar (weekends and the holidays the
// server gives: national, the state's, the municipality's). The screen colours the
// pending and rejected rows by it and warns before it transmits late ones.
#include "contracts/BusinessCalendar.h"
#include "platform/framework/core/variant/Variant.h"

#include <QDate>

class TPrazoRps {
public:
    enum class TSituacao { NoPrazo, UltimoDia, Vencido };

    // Empty: no calendar, every RPS in time (a server without one colours nothing).
    bool Carregado() const { return m_dias > 0; }
    int Dias() const { return m_dias; }
    // The payload of GetCalendario: [days, holidays packet]. Raises EDatabaseError or
    // EVariantError when it is not of that shape; the calendar is then unchanged.
    void Carrega(const Variant &calendario);
    void Define(int dias) { m_dias = dias; }
    // A holiday on `dia`; `anual` repeats its day and month from `anoInicio` (0: always).
    void AdicionaFeriado(const QDate &dia, bool anual, int anoInicio = 0)
    {
        m_calendario.AddHoliday(dia, anual, anoInicio);
    }

    bool DiaUtil(const QDate &dia) const { return m_calendario.IsBusinessDay(dia); }
    // The last business day of an RPS issued on `emissao`: the Dias()-th business day
    // after it.
    QDate UltimoDia(const QDate &emissao) const { return m_calendario.BusinessDayAfter(emissao, m_dias); }
    // On a day off, an RPS whose last day is the next business day is on its last day
    // too: no working day is left before it.
    TSituacao Situacao(const QDate &emissao, const QDate &hoje) const;

private:
    int m_dias = 0;
    InvoiceHistory::BusinessCalendar m_calendario;
};
