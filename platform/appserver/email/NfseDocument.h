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
    // IDAMBIENTENFSE: "1" production; "2" homologation, "3" the simulator, "4" a
    // stand-in of the municipality; anything else (or empty) is unknown. Only "1"
    // has fiscal value.
    QString environment;
    QString printLink;           // DSLINKNFSE: the municipality's print link, may be empty
    QString standard;            // IDPADRAONFSE: "N" an NFS-e of the national standard
    // Said on our own PDF when it stands in for the provider's official document (the
    // national standard's DANFSe could not be had); empty otherwise.
    QString notice;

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
// True only for an NFS-e issued by the municipality's production service.
bool HasFiscalValue(const NfseDocument &doc);
// "HOMOLOGAÇÃO", "SIMULADOR", "SERVIÇO SUBSTITUTO" or "AMBIENTE DESCONHECIDO"; empty
// for production.
QString EnvironmentName(const NfseDocument &doc);
// "SEM VALOR FISCAL - <environment>", empty for production.
QString NoFiscalValueBanner(const NfseDocument &doc);
// Subject and plain-text body of the e-mail; without fiscal value both say so first.
QString Subject(const NfseDocument &doc);
QString Body(const NfseDocument &doc);
} // namespace NfseText
