// Check digits of CNPJ and CPF by the Receita Federal's modulo-11 rules.
#include "platform/framework/core/base/TaxId.h"

namespace TaxId {
namespace {

bool AllDigits(const QString &text, int length)
{
    if (text.size() != length)
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

bool AllSame(const QString &text)
{
    for (QChar c : text)
        if (c != text.front())
            return false;
    return true;
}

// Modulo-11 digit over the first `count` digits with the given weights.
int CheckDigit(const QString &digits, int count, const int *weights)
{
    int sum = 0;
    for (int i = 0; i < count; ++i)
        sum += (digits[i].unicode() - u'0') * weights[i];
    const int rest = sum % 11;
    return rest < 2 ? 0 : 11 - rest;
}

} // namespace

QString CnpjWithCheckDigits(const QString &first12)
{
    static const int first[12] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    static const int second[13] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    QString d = first12;
    d += QChar(u'0' + CheckDigit(d, 12, first));
    d += QChar(u'0' + CheckDigit(d, 13, second));
    return d;
}

QString CpfWithCheckDigits(const QString &first9)
{
    static const int first[9] = {10, 9, 8, 7, 6, 5, 4, 3, 2};
    static const int second[10] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
    QString d = first9;
    d += QChar(u'0' + CheckDigit(d, 9, first));
    d += QChar(u'0' + CheckDigit(d, 10, second));
    return d;
}

bool IsValidCnpj(const QString &digits)
{
    if (!AllDigits(digits, 14) || AllSame(digits))
        return false;
    return CnpjWithCheckDigits(digits.left(12)) == digits;
}

bool IsValidCpf(const QString &digits)
{
    if (!AllDigits(digits, 11) || AllSame(digits))
        return false;
    return CpfWithCheckDigits(digits.left(9)) == digits;
}

Kind Classify(const QString &digits)
{
    if (IsValidCnpj(digits))
        return Kind::Cnpj;
    if (IsValidCpf(digits))
        return Kind::Cpf;
    return Kind::Invalid;
}

QString DigitsOnly(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (c >= u'0' && c <= u'9')
            out.append(c);
        else if (c != u'.' && c != u'/' && c != u'-' && !c.isSpace())
            return text; // not a masked number: leave it for the check to refuse
    return out;
}

} // namespace TaxId
