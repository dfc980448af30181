// The deadline of an RPS in business days; see PrazoRps.h.
#include "screens/Cli_4113700_01/PrazoRps.h"

#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DatabaseError.h"

void TPrazoRps::Carrega(const Variant &calendario)
{
    if (!calendario.isArray() || calendario.count() != 2)
        throw EDatabaseError(QStringLiteral("Calendário de prazos inválido."));
    const int dias = int(calendario[0].toInt());
    if (dias < 1)
        throw EDatabaseError(QStringLiteral("Calendário de prazos inválido."));
    TClientDataSet feriados;
    feriados.SetData(calendario[1]);
    TPrazoRps novo;
    novo.Define(dias);
    TField *data = feriados.FieldByName(QStringLiteral("DTFERIADO"));
    TField *anual = feriados.FieldByName(QStringLiteral("IDANUAL"));
    TField *inicio = feriados.FieldByName(QStringLiteral("NRANOINICIO"));
    for (feriados.First(); !feriados.Eof(); feriados.Next())
        novo.AdicionaFeriado(data->AsDateTime().date(), anual->AsString() == QLatin1String("S"),
                             inicio->IsNull() ? 0 : int(inicio->AsInteger()));
    *this = novo;
}

void TPrazoRps::AdicionaFeriado(const QDate &dia, bool anual, int anoInicio)
{
    if (!dia.isValid())
        return;
    if (anual)
        m_anuais.append({dia.month(), dia.day(), anoInicio});
    else
        m_datas.insert(dia);
}

bool TPrazoRps::DiaUtil(const QDate &dia) const
{
    if (dia.dayOfWeek() >= 6 || m_datas.contains(dia))
        return false;
    for (const TFeriadoAnual &f : m_anuais)
        if (f.mes == dia.month() && f.dia == dia.day() && dia.year() >= f.anoInicio)
            return false;
    return true;
}

QDate TPrazoRps::UltimoDia(const QDate &emissao) const
{
    QDate dia = emissao;
    for (int contados = 0; contados < m_dias;) {
        dia = dia.addDays(1);
        if (DiaUtil(dia))
            ++contados;
    }
    return dia;
}

TPrazoRps::TSituacao TPrazoRps::Situacao(const QDate &emissao, const QDate &hoje) const
{
    if (!Carregado() || !emissao.isValid() || !hoje.isValid())
        return TSituacao::NoPrazo;
    const QDate ultimo = UltimoDia(emissao);
    if (hoje > ultimo)
        return TSituacao::Vencido;
    return hoje == ultimo ? TSituacao::UltimoDia : TSituacao::NoPrazo;
}
