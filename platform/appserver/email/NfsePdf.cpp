// Layout of the NFS-e page. Coordinates are in points (1/72 inch) on A4.
#include "platform/appserver/email/NfsePdf.h"

#include <QBuffer>
#include <QDataStream>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPen>
#include <QPdfWriter>

#include <csignal>
#include <pthread.h>

namespace {

constexpr int kResolution = 72;
// Changes with the document's fields, so a helper of another build refuses it.
constexpr quint32 kMagic = 0x4e465346;
constexpr qreal kPageWidth = 595 - 2 * 36; // A4 minus margins

struct Cursor {
    QPainter &p;
    qreal y = 0;

    void Text(const QString &text, int size, bool bold = false, Qt::Alignment align = Qt::AlignLeft)
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(size);
        font.setBold(bold);
        p.setFont(font);
        const QRectF box(0, y, kPageWidth, 1000);
        const QRectF used = p.boundingRect(box, int(align) | Qt::TextWordWrap, text);
        p.drawText(box, int(align) | Qt::TextWordWrap, text);
        y += used.height() + 2;
    }
    // The no-fiscal-value warning: large, red, framed, across the page.
    void Warning(const NfseDocument &doc)
    {
        p.save();
        p.setPen(QPen(QColor(200, 0, 0), 2));
        const qreal top = y;
        y += 6;
        Text(QStringLiteral("SEM VALOR FISCAL"), 30, true, Qt::AlignHCenter);
        Text(NfseText::EnvironmentName(doc), 24, true, Qt::AlignHCenter);
        y += 4;
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(0, top, kPageWidth, y - top));
        p.restore();
        y += 8;
    }
    void Field(const QString &label, const QString &value)
    {
        Text(label + QStringLiteral(": ") + value, 10);
    }
    void Section(const QString &title)
    {
        y += 8;
        p.drawLine(QPointF(0, y), QPointF(kPageWidth, y));
        y += 4;
        Text(title, 11, true);
    }
};

} // namespace

namespace NfsePdf {

QByteArray Serialize(const NfseDocument &d)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << kMagic << d.nfseNumber << d.verificationCode << d.issued << d.competence << d.rpsSeries
        << d.rpsNumber << d.amountCents << d.serviceText << d.providerName << d.providerCnpj
        << d.providerMunicipalReg << d.providerAddress << d.providerCity << d.clientName << d.clientTaxId
        << d.clientEmail << d.environment << d.printLink << d.notice;
    return bytes;
}

NfseDocument Deserialize(const QByteArray &bytes, bool *ok)
{
    NfseDocument d;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    in >> magic >> d.nfseNumber >> d.verificationCode >> d.issued >> d.competence >> d.rpsSeries >> d.rpsNumber
       >> d.amountCents >> d.serviceText >> d.providerName >> d.providerCnpj >> d.providerMunicipalReg
       >> d.providerAddress >> d.providerCity >> d.clientName >> d.clientTaxId >> d.clientEmail >> d.environment
       >> d.printLink >> d.notice;
    *ok = magic == kMagic && in.status() == QDataStream::Ok;
    return d;
}

QByteArray Render(const NfseDocument &doc)
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return RenderHere(doc);
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/nfse-pdf");
    if (!QFileInfo(program).isExecutable())
        throw EPdfFailure("Não foi possível gerar o PDF da NFS-e: o programa nfse-pdf não está instalado "
                          "junto ao servidor.");
    QProcess pdf;
    // The server blocks its stop signals in every thread; the helper must not inherit that.
    pdf.setChildProcessModifier([] {
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
    });
    pdf.start(program, {});
    if (!pdf.waitForStarted(10000))
        throw EPdfFailure("Não foi possível gerar o PDF da NFS-e: o programa nfse-pdf não iniciou.");
    pdf.write(Serialize(doc));
    pdf.closeWriteChannel();
    if (!pdf.waitForFinished(60000)) {
        pdf.kill();
        pdf.waitForFinished(5000);
        throw EPdfFailure("Não foi possível gerar o PDF da NFS-e: o programa nfse-pdf não respondeu.");
    }
    const QByteArray bytes = pdf.readAllStandardOutput();
    if (pdf.exitStatus() != QProcess::NormalExit || pdf.exitCode() != 0 || !bytes.startsWith("%PDF-"))
        throw EPdfFailure(QStringLiteral("Não foi possível gerar o PDF da NFS-e: %1")
                              .arg(QString::fromUtf8(pdf.readAllStandardError()).trimmed().left(300))
                              .toStdString());
    return bytes;
}

QByteArray RenderHere(const NfseDocument &doc)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        throw EPdfFailure("Não foi possível gerar o PDF da NFS-e: processo sem o subsistema gráfico.");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(kResolution);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(36, 36, 36, 36), QPageLayout::Point));
        writer.setTitle(QStringLiteral("NFS-e %1").arg(doc.nfseNumber));
        writer.setCreator(QStringLiteral("nfse-appserver"));
        QPainter painter;
        if (!painter.begin(&writer))
            throw EPdfFailure("Não foi possível gerar o PDF da NFS-e.");
        Cursor c{painter};
        const bool fiscal = NfseText::HasFiscalValue(doc);
        if (!fiscal)
            c.Warning(doc);
        c.Text(QStringLiteral("PREFEITURA DO MUNICÍPIO DE LONDRINA"), 14, true, Qt::AlignHCenter);
        c.Text(QStringLiteral("NOTA FISCAL DE SERVIÇOS ELETRÔNICA - NFS-e"), 13, true, Qt::AlignHCenter);
        if (!doc.notice.trimmed().isEmpty())
            c.Text(doc.notice.trimmed(), 10, true, Qt::AlignHCenter);
        c.y += 6;
        c.Field(QStringLiteral("Número da NFS-e"), doc.nfseNumber);
        c.Field(QStringLiteral("Código de verificação"), doc.verificationCode);
        if (fiscal && !doc.printLink.trimmed().isEmpty())
            c.Field(QStringLiteral("Impressão no portal da Prefeitura"), doc.printLink.trimmed());
        c.Field(QStringLiteral("Data e hora de emissão"), doc.issued.toString(u"dd/MM/yyyy HH:mm:ss"));
        if (doc.competence.isValid())
            c.Field(QStringLiteral("Competência"), doc.competence.toString(u"MM/yyyy"));
        c.Field(QStringLiteral("RPS"), QStringLiteral("série %1, número %2").arg(doc.rpsSeries, doc.rpsNumber));

        c.Section(QStringLiteral("PRESTADOR DE SERVIÇOS"));
        c.Field(QStringLiteral("Razão social"), doc.providerName);
        c.Field(QStringLiteral("CNPJ"), NfseText::FormatTaxId(doc.providerCnpj));
        c.Field(QStringLiteral("Inscrição municipal"), doc.providerMunicipalReg);
        if (!doc.providerAddress.trimmed().isEmpty())
            c.Field(QStringLiteral("Endereço"), doc.providerAddress.trimmed());
        if (!doc.providerCity.trimmed().isEmpty())
            c.Field(QStringLiteral("Município"), doc.providerCity.trimmed());

        c.Section(QStringLiteral("TOMADOR DE SERVIÇOS"));
        c.Field(QStringLiteral("Razão social"), doc.clientName);
        c.Field(QStringLiteral("CNPJ/CPF"), NfseText::FormatTaxId(doc.clientTaxId));
        c.Field(QStringLiteral("E-mail"), doc.clientEmail);

        c.Section(QStringLiteral("DISCRIMINAÇÃO DOS SERVIÇOS"));
        c.Text(doc.serviceText, 10);

        c.Section(QStringLiteral("VALOR DOS SERVIÇOS"));
        c.Text(NfseText::FormatMoney(doc.amountCents), 13, true);
        if (!fiscal) {
            c.y += 12;
            c.Warning(doc);
        }
        if (!painter.end())
            throw EPdfFailure("Não foi possível gerar o PDF da NFS-e.");
    }
    if (!bytes.startsWith("%PDF-"))
        throw EPdfFailure("Não foi possível gerar o PDF da NFS-e.");
    return bytes;
}

QString FileName(const NfseDocument &doc)
{
    QString safe;
    for (QChar c : doc.nfseNumber)
        if (c.isLetterOrNumber() && c.unicode() < 128)
            safe.append(c);
        else if (c == u'-')
            safe.append(c);
    return QStringLiteral("NFSe-%1.pdf").arg(safe.isEmpty() ? QStringLiteral("sem-numero") : safe);
}

} // namespace NfsePdf
