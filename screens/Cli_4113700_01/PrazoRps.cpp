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

TPrazoRps::TSituacao TPrazoRps::Situacao(const QDate &emissao, const QDate &hoje) const
{
    if (!Carregado() || !emissao.isValid() || !hoje.isValid())
        return TSituacao::NoPrazo;
    const QDate ultimo = UltimoDia(emissao);
    if (hoje > ultimo)
        return TSituacao::Vencido;
    return m_calendario.BusinessDayOnOrAfter(hoje) == ultimo ? TSituacao::UltimoDia : TSituacao::NoPrazo;
}
