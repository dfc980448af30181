#pragma once
// What an e-mail of an NFS-e says: the NFS-e itself, its provider and its client.
// Filled by the e-mail operation from the database; read by the PDF and the body.
#include <QDate>
#include <QDateTime>
#include <QString>

struct NfseDocument {
    QString nfseNumber;
    QString verificationCode;
    QDateTime issued;
    QDate competence;
    QString rpsSeries;
    QString rpsNumber;
    qint64 amountCents = 0;
    QString serviceText;

    QString providerName;
    QString providerCnpj;        // digits
    QString providerMunicipalReg;
    QString providerAddress;     // one line, may be empty
    QString providerCity;        // "Londrina - PR"

    QString clientName;
    QString clientTaxId;         // digits of a CNPJ or CPF
    QString clientEmail;         // one address or several separated by ';' or ','
};

namespace NfseText {
// "11.222.333/0001-81" or "529.982.247-25"; other input unchanged.
QString FormatTaxId(const QString &digits);
// "R$ 1.234,56"
QString FormatMoney(qint64 cents);
// Subject and plain-text body of the e-mail.
QString Subject(const NfseDocument &doc);
QString Body(const NfseDocument &doc);
} // namespace NfseText
