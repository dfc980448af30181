#pragma once
// The identifiers of the national layout.
//
// DPS (45 characters, TSIdDPS): "DPS" + the issuing municipality's IBGE code (7) +
// the kind of federal registration (1: CPF, 2: CNPJ) + the registration (14, a CPF
// with zeros on the left) + the DPS series (5, zeros on the left) + the DPS number
// (15, zeros on the left).
//
// Access key of an NFS-e (50 digits, TSChaveNFSe; the NFS-e's Id is "NFS" + key):
// municipality (7) + generating environment (1) + kind of registration (1) +
// registration (14) + NFS-e number (13) + year and month of issue (4, YYMM) + a
// numeric code (9) + a check digit (1, modulo 11 over the 49 before it).
#include <QDate>
#include <QString>

namespace nfse::nacional {

// Throws ENacionalError when a field does not fit: the municipality is not 7 digits,
// the CNPJ/CPF not 14/11 digits (punctuation is ignored), the series not 1 to 5
// digits, the number outside 1..999999999999999.
QString DpsId(const QString &municipioIbge7, const QString &cnpjOrCpf, const QString &serie, qint64 numero);
bool IsDpsId(const QString &id);

// The parts of a DPS identifier (IsDpsId first).
struct DpsIdParts {
    QString municipio;
    QString taxId; // 14 digits for a CNPJ, 11 for a CPF
    QString serie; // as in the identifier, 5 digits
    qint64 numero = 0;
};
DpsIdParts SplitDpsId(const QString &id);

// ambiente: the generating environment (1 the municipality's, 2 the national system's).
QString AccessKey(const QString &municipioIbge7, int ambiente, const QString &cnpjOrCpf, qint64 nfseNumber,
                  const QDate &issued, quint32 numericCode);
bool IsAccessKey(const QString &key); // 50 digits with the right check digit
// Exactly `size` characters, every one of them 0 to 9.
bool AllDigits(const QString &text, qsizetype size);
// The modulo 11 check digit of the digits given (weights 2..9 from the right; a
// remainder of 0 or 1 gives 0).
int Modulo11(const QString &digits);

} // namespace nfse::nacional
