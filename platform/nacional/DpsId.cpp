// The identifiers of the national layout.
#include "platform/nacional/DpsId.h"

#include "platform/nacional/NacionalError.h"

#include <QRegularExpression>

namespace nfse::nacional {

namespace {

// Builds, recognises and splits the fixed-width identifiers of a DPS and the access key of an
// NFS-e. The two builders check their fields first and pad them to their widths, so the parts can
// later be found by position alone. Registration turns a CNPJ or CPF into the kind and the 14
// digits both builders use. On the way back SplitDpsId cuts only what IsDpsId accepts, and
// IsAccessKey recomputes the Modulo11 digit that AccessKey appended.
QString Digits(const QString &text)
{
    QString out;
    for (const QChar c : text)
        if (c.isDigit() && c.unicode() < 128)
            out += c;
        else if (c != u'.' && c != u'-' && c != u'/' && c != u' ')
            return QStringLiteral("x"); // something other than punctuation: never a valid number
    return out;
}

// "1" CPF or "2" CNPJ, and the registration padded to 14.
std::pair<QChar, QString> Registration(const QString &cnpjOrCpf)
{
    // "12.345.678/0001-95" becomes 12345678000195; a letter turns the whole text into "x", which
    // fits neither length below and so ends in the exception.
    const QString digits = Digits(cnpjOrCpf);
    if (AllDigits(digits, 14))
        return {u'2', digits};
    // Three zeros bring the 11 digits of a CPF to the 14 of the field; IsDpsId tests for them and
    // SplitDpsId skips them.
    if (AllDigits(digits, 11))
        return {u'1', QStringLiteral("000") + digits};
    throw ENacionalError(QStringLiteral("CNPJ ou CPF inválido para o identificador: \"%1\".").arg(cnpjOrCpf));
}

void RequireMunicipio(const QString &municipio)
{
    if (!AllDigits(municipio, 7))
        throw ENacionalError(QStringLiteral("Código IBGE do município deve ter 7 dígitos: \"%1\".").arg(municipio));
}

} // namespace

bool AllDigits(const QString &text, qsizetype size)
{
    if (text.size() != size)
        return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}


QString DpsId(const QString &municipioIbge7, const QString &cnpjOrCpf, const QString &serie, qint64 numero)
{
    RequireMunicipio(municipioIbge7);
    const auto [kind, registration] = Registration(cnpjOrCpf);
    const QString series = serie.trimmed();
    // AllDigits gets the text's own size here, so it tests the characters alone; an empty series
    // would pass it and needs its own test.
    if (series.isEmpty() || series.size() > 5 || !AllDigits(series, series.size()))
        throw ENacionalError(QStringLiteral("Série da DPS deve ter de 1 a 5 dígitos: \"%1\".").arg(serie));
    if (numero < 1 || numero > 999999999999999LL)
        throw ENacionalError(QStringLiteral("Número da DPS fora do intervalo de 1 a 15 dígitos: %1.").arg(numero));
    // Municipality 3550308, CNPJ 12345678000195, series 1 and number 42 give DPS, 3550308, 2,
    // 12345678000195, 00001 and 000000000000042 joined: 45 characters.
    return QStringLiteral("DPS") + municipioIbge7 + kind + registration + series.rightJustified(5, u'0') +
           QString::number(numero).rightJustified(15, u'0');
}

bool IsDpsId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^DPS[0-9]{7}[12][0-9]{14}[0-9]{5}[0-9]{15}$"));
    if (!pattern.match(id).hasMatch())
        return false;
    // A CPF is padded with exactly three zeros; a number of zero is no DPS.
    return (id[10] == u'2' || id.mid(11, 3) == QLatin1String("000")) && id.right(15).toLongLong() > 0;
}

DpsIdParts SplitDpsId(const QString &id)
{
    if (!IsDpsId(id))
        throw ENacionalError(QStringLiteral("Identificador de DPS inválido: \"%1\".").arg(id));
    DpsIdParts parts;
    parts.municipio = id.mid(3, 7);
    // Position 10 holds the kind and 11 to 24 the registration, so a CPF starts at 14, after its
    // padding.
    parts.taxId = id[10] == u'2' ? id.mid(11, 14) : id.mid(14, 11);
    parts.serie = id.mid(25, 5);
    parts.numero = id.right(15).toLongLong();
    return parts;
}

int Modulo11(const QString &digits)
{
    // For 12345 the sum is 5*2 + 4*3 + 3*4 + 2*5 + 1*6 = 50, the remainder 6 and the digit 5.
    int sum = 0;
    int weight = 2;
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        sum += (digits[i].unicode() - '0') * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    const int remainder = sum % 11;
    return remainder < 2 ? 0 : 11 - remainder;
}

QString AccessKey(const QString &municipioIbge7, int ambiente, const QString &cnpjOrCpf, qint64 nfseNumber,
                  const QDate &issued, quint32 numericCode)
{
    RequireMunicipio(municipioIbge7);
    if (ambiente != 1 && ambiente != 2)
        throw ENacionalError(QStringLiteral("Ambiente gerador da NFS-e deve ser 1 ou 2: %1.").arg(ambiente));
    const auto [kind, registration] = Registration(cnpjOrCpf);
    if (nfseNumber < 1 || nfseNumber > 9999999999999LL)
        throw ENacionalError(QStringLiteral("Número da NFS-e fora do intervalo de 1 a 13 dígitos: %1.").arg(nfseNumber));
    if (!issued.isValid())
        throw ENacionalError(QStringLiteral("Data de emissão da NFS-e inválida."));
    if (numericCode > 999999999u)
        throw ENacionalError(QStringLiteral("Código numérico da chave deve ter até 9 dígitos."));
    const QString body = municipioIbge7 + QString::number(ambiente) + kind + registration +
                         QString::number(nfseNumber).rightJustified(13, u'0') + issued.toString(QStringLiteral("yyMM")) +
                         QString::number(numericCode).rightJustified(9, u'0');
    return body + QString::number(Modulo11(body));
}

bool IsAccessKey(const QString &key)
{
    // The length test comes first, since key[49] and the digit arithmetic rely on 50 plain digits.
    return AllDigits(key, 50) && Modulo11(key.left(49)) == key[49].unicode() - '0';
}

} // namespace nfse::nacional
