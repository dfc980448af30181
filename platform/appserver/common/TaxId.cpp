// Check digits of CNPJ and CPF by the Receita Federal's modulo-11 rules.
#include "platform/appserver/common/TaxId.h"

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

bool IsValidCnpj(const QString &digits)
{
    if (!AllDigits(digits, 14) || AllSame(digits))
        return false;
    static const int first[12] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    static const int second[13] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    return CheckDigit(digits, 12, first) == digits[12].unicode() - u'0'
           && CheckDigit(digits, 13, second) == digits[13].unicode() - u'0';
}

bool IsValidCpf(const QString &digits)
{
    if (!AllDigits(digits, 11) || AllSame(digits))
        return false;
    static const int first[9] = {10, 9, 8, 7, 6, 5, 4, 3, 2};
    static const int second[10] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
    return CheckDigit(digits, 9, first) == digits[9].unicode() - u'0'
           && CheckDigit(digits, 10, second) == digits[10].unicode() - u'0';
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
