// Texts of an NFS-e e-mail in Brazilian Portuguese.
#include "platform/appserver/email/NfseDocument.h"

namespace NfseText {

QString FormatTaxId(const QString &digits)
{
    if (digits.size() == 14)
        return QStringLiteral("%1.%2.%3/%4-%5").arg(digits.mid(0, 2), digits.mid(2, 3), digits.mid(5, 3),
                                                    digits.mid(8, 4), digits.mid(12, 2));
    if (digits.size() == 11)
        return QStringLiteral("%1.%2.%3-%4").arg(digits.mid(0, 3), digits.mid(3, 3), digits.mid(6, 3),
                                                 digits.mid(9, 2));
    return digits;
}

QString FormatMoney(qint64 cents)
{
    const bool negative = cents < 0;
    const qint64 value = negative ? -cents : cents;
    QString units = QString::number(value / 100);
    for (qsizetype i = units.size() - 3; i > 0; i -= 3)
        units.insert(i, u'.');
    return QStringLiteral("R$ %1%2,%3").arg(negative ? QStringLiteral("-") : QString(), units)
        .arg(value % 100, 2, 10, QChar(u'0'));
}

bool HasFiscalValue(const NfseDocument &doc)
{
    return doc.environment == u"1";
}

QString EnvironmentName(const NfseDocument &doc)
{
    if (HasFiscalValue(doc))
        return {};
    if (doc.environment == u"2")
        return QStringLiteral("HOMOLOGAÇÃO");
    if (doc.environment == u"3")
        return QStringLiteral("SIMULADOR");
    if (doc.environment == u"4")
        return QStringLiteral("SERVIÇO SUBSTITUTO");
    return QStringLiteral("AMBIENTE DESCONHECIDO");
}

QString NoFiscalValueBanner(const NfseDocument &doc)
{
    return HasFiscalValue(doc) ? QString() : QStringLiteral("SEM VALOR FISCAL - %1").arg(EnvironmentName(doc));
}

QString Subject(const NfseDocument &doc)
{
    const QString subject = QStringLiteral("NFS-e nº %1 - %2").arg(doc.nfseNumber, doc.providerName);
    return HasFiscalValue(doc) ? subject : QStringLiteral("%1 - %2").arg(NoFiscalValueBanner(doc), subject);
}

QString Body(const NfseDocument &doc)
{
    QString text;
    const bool fiscal = HasFiscalValue(doc);
    if (!fiscal) {
        const QString banner = NoFiscalValueBanner(doc);
        const QString rule(banner.size(), u'=');
        text += rule + u'\n' + banner + u'\n' + rule + QStringLiteral("\n\n");
        text += QStringLiteral("Este documento não é uma NFS-e válida: foi emitido fora do ambiente de produção "
                               "da Prefeitura (%1) e não tem valor fiscal.\n\n").arg(EnvironmentName(doc));
    }
    text += QStringLiteral("Prezado(a) %1,\n\n").arg(doc.clientName);
    text += QStringLiteral("Segue anexa a Nota Fiscal de Serviços Eletrônica (NFS-e) emitida por %1.\n\n")
                .arg(doc.providerName);
    text += QStringLiteral("Número da NFS-e: %1\n").arg(doc.nfseNumber);
    text += QStringLiteral("Código de verificação: %1\n").arg(doc.verificationCode);
    text += QStringLiteral("Data de emissão: %1\n").arg(doc.issued.toString(u"dd/MM/yyyy HH:mm:ss"));
    if (doc.competence.isValid())
        text += QStringLiteral("Competência: %1\n").arg(doc.competence.toString(u"MM/yyyy"));
    text += QStringLiteral("RPS: série %1, número %2\n").arg(doc.rpsSeries, doc.rpsNumber);
    text += QStringLiteral("Valor dos serviços: %1\n\n").arg(FormatMoney(doc.amountCents));
    text += QStringLiteral("Prestador dos serviços:\n");
    text += QStringLiteral("  %1\n").arg(doc.providerName);
    text += QStringLiteral("  CNPJ: %1\n").arg(FormatTaxId(doc.providerCnpj));
    text += QStringLiteral("  Inscrição municipal: %1\n").arg(doc.providerMunicipalReg);
    if (!doc.providerAddress.trimmed().isEmpty())
        text += QStringLiteral("  %1\n").arg(doc.providerAddress.trimmed());
    if (!doc.providerCity.trimmed().isEmpty())
        text += QStringLiteral("  %1\n").arg(doc.providerCity.trimmed());
    text += QStringLiteral("\nTomador dos serviços: %1 (%2)\n\n")
                .arg(doc.clientName, FormatTaxId(doc.clientTaxId));
    if (fiscal) {
        text += QStringLiteral("A autenticidade desta NFS-e pode ser confirmada no portal da Prefeitura do "
                               "Município de Londrina com o número e o código de verificação acima.\n");
        if (!doc.printLink.trimmed().isEmpty())
            text += QStringLiteral("Impressão da NFS-e no portal da Prefeitura: %1\n").arg(doc.printLink.trimmed());
    } else {
        text += QStringLiteral("\n%1\n").arg(NoFiscalValueBanner(doc));
    }
    return text;
}

} // namespace NfseText
