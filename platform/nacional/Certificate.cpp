// Reading PKCS#12 files and X.509 certificates with OpenSSL.
#include "platform/nacional/Certificate.h"

#include "platform/nacional/NacionalError.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace nfse::nacional {

namespace {

// Loads a PKCS#12 file into a Credential of PEM texts, dates, subject and CNPJ, and examines
// certificates that arrive as DER. LoadPkcs12 reports failure by throwing ENacionalError;
// ValidityProblem and CertificateProblem return a Portuguese text instead, empty when they find
// nothing. OpenSSL objects sit in the unique_ptr aliases below, so the early returns and throws
// release them. OpenSSL's error queue is shared by all calls on a thread, which is why failure
// paths clear it before leaving.
template <typename T, void (*Free)(T *)> struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using P12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;

// Frees the certificates along with the stack; sk_X509_free alone would release only the
// container.
void FreeChain(STACK_OF(X509) *chain) { sk_X509_pop_free(chain, X509_free); }
using ChainPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeChain>>;

// Copies the bytes, because the pointer refers to memory the BIO owns and frees.
QByteArray FromBio(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, qsizetype(size));
}

// A missing or unparsable time gives an invalid QDateTime, which ValidityProblem turns into its
// own message.
QDateTime FromAsn1(const ASN1_TIME *time)
{
    struct tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    // struct tm counts years from 1900 and months from 0, so tm_year 125 with tm_mon 0 is January
    // 2025. The parts are in UTC.
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), QTimeZone::utc());
}

QString Subject(X509 *certificate)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Without the ESC_MSB flag accented letters stay as UTF-8 bytes, which fromUtf8 then decodes;
    // with it they would come out as backslash escapes.
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    return QString::fromUtf8(FromBio(bio.get()));
}

// Looks first in the subject alternative name for an otherName with the CNPJ's identifier, then at
// the end of the common name. Either way only 14 digits count; the check digits are not verified.
// Empty when neither place has one.
QString Cnpj(X509 *certificate)
{
    static const QRegularExpression digits14(QStringLiteral("^[0-9]{14}$"));
    auto *names = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    QString found;
    if (names) {
        // The 1 makes OpenSSL read the text as a dotted number only. The object is allocated here
        // and freed after the loop.
        const ASN1_OBJECT *cnpjOid = OBJ_txt2obj("2.16.76.1.3.3", 1);
        for (int i = 0; i < sk_GENERAL_NAME_num(names) && found.isEmpty(); ++i) {
            const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, i);
            if (name->type != GEN_OTHERNAME || OBJ_cmp(name->d.otherName->type_id, cnpjOid) != 0)
                continue;
            const ASN1_TYPE *value = name->d.otherName->value;
            // These types keep their content in the asn1_string member of the union; for another
            // type that member could be the wrong one to read.
            if (value && (value->type == V_ASN1_PRINTABLESTRING || value->type == V_ASN1_UTF8STRING ||
                          value->type == V_ASN1_OCTET_STRING || value->type == V_ASN1_IA5STRING)) {
                const ASN1_STRING *text = value->value.asn1_string;
                const QString candidate = QString::fromLatin1(reinterpret_cast<const char *>(ASN1_STRING_get0_data(text)),
                                                              ASN1_STRING_length(text)).trimmed();
                if (digits14.match(candidate).hasMatch())
                    found = candidate;
            }
        }
        ASN1_OBJECT_free(const_cast<ASN1_OBJECT *>(cnpjOid));
        GENERAL_NAMES_free(names);
    }
    if (!found.isEmpty())
        return found;
    char common[512] = {};
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, common, sizeof common) > 0) {
        const QString cn = QString::fromUtf8(common);
        const QString tail = cn.mid(cn.lastIndexOf(u':') + 1).trimmed();
        // Without a colon, lastIndexOf gives -1 and tail is the whole name, so the colon is
        // checked separately. "EMPRESA:12345678000195" yields "12345678000195"; the bare digits as
        // a common name yield nothing.
        if (cn.contains(u':') && digits14.match(tail).hasMatch())
            return tail;
    }
    return {};
}

// Empties the queue after reading it, so it must run before any ERR_clear_error and gives the
// reason only once.
QString OpenSslReason()
{
    const unsigned long code = ERR_peek_last_error();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return QString::fromLatin1(text);
}

} // namespace

// Checks the file step by step so that each failure gets its own message. The validity period is
// only copied, not judged: an expired certificate loads, and ValidityProblem is the check for it.
Credential LoadPkcs12(const QString &path, const QByteArray &passphrase)
{
    if (path.isEmpty())
        throw ENacionalError(QStringLiteral("Arquivo do certificado digital não informado."));
    QFile file(path);
    if (!QFileInfo(path).isFile())
        throw ENacionalError(QStringLiteral("Arquivo do certificado digital não encontrado: %1").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        throw ENacionalError(QStringLiteral("Não foi possível ler o certificado digital %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();

    // Drops errors left by earlier calls, so that OpenSslReason below reports one from this file.
    ERR_clear_error();
    BioPtr in(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
    P12Ptr p12(d2i_PKCS12_bio(in.get(), nullptr));
    if (!p12) {
        ERR_clear_error();
        throw ENacionalError(QStringLiteral("O arquivo %1 não é um certificado PKCS#12 (.pfx/.p12).").arg(path));
    }
    const QByteArray pass = passphrase; // a null passphrase and an empty one differ in PKCS#12
    // Checking the MAC first separates a wrong password from a damaged file. A file without a MAC
    // skips this, and a wrong password then shows only in PKCS12_parse, whose message names both
    // causes.
    if (PKCS12_mac_present(p12.get()) && !PKCS12_verify_mac(p12.get(), pass.constData(), int(pass.size()))) {
        ERR_clear_error();
        throw ENacionalError(QStringLiteral("Senha do certificado digital incorreta: %1").arg(path));
    }
    EVP_PKEY *rawKey = nullptr;
    X509 *rawCert = nullptr;
    STACK_OF(X509) *rawChain = nullptr;
    if (!PKCS12_parse(p12.get(), pass.constData(), &rawKey, &rawCert, &rawChain)) {
        const QString reason = OpenSslReason();
        throw ENacionalError(QStringLiteral("Não foi possível abrir o certificado digital %1 (senha incorreta ou arquivo "
                                            "danificado): %2").arg(path, reason));
    }
    // PKCS12_parse hands over ownership of the three objects, so they go into owners before the
    // next throw can happen.
    KeyPtr key(rawKey);
    X509Ptr certificate(rawCert);
    ChainPtr chain(rawChain);
    // PKCS12_parse also succeeds on a file that lacks the key or the certificate and leaves that
    // pointer null.
    if (!key || !certificate)
        throw ENacionalError(QStringLiteral("O arquivo %1 não contém um certificado com a sua chave privada.").arg(path));
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        ERR_clear_error();
        throw ENacionalError(QStringLiteral("A chave privada do arquivo %1 não é a do certificado.").arg(path));
    }

    Credential c;
    BioPtr certOut(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(certOut.get(), certificate.get());
    c.certificatePem = FromBio(certOut.get());
    BioPtr keyOut(BIO_new(BIO_s_mem()));
    // With no cipher given the key is written as unencrypted PEM, so whoever uses keyPem needs no
    // passphrase.
    PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    c.keyPem = FromBio(keyOut.get());
    BioPtr chainOut(BIO_new(BIO_s_mem()));
    // The chain may be null when the file has no further certificates; chainPem is then empty.
    for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i)
        PEM_write_bio_X509(chainOut.get(), sk_X509_value(chain.get(), i));
    c.chainPem = FromBio(chainOut.get());
    c.notBefore = FromAsn1(X509_get0_notBefore(certificate.get()));
    c.notAfter = FromAsn1(X509_get0_notAfter(certificate.get()));
    c.subject = Subject(certificate.get());
    c.cnpj = Cnpj(certificate.get());
    return c;
}

// Both limits belong to the period: at equal to notAfter is still valid. Days are printed in UTC,
// so an expiry at 22:00 on 31/12/2025 in UTC-3 reads 01/01/2026.
QString ValidityProblem(const Credential &credential, const QDateTime &at)
{
    const auto day = [](const QDateTime &t) { return t.toUTC().toString(QStringLiteral("dd/MM/yyyy")); };
    const QString period = QStringLiteral("válido de %1 a %2").arg(day(credential.notBefore), day(credential.notAfter));
    if (!credential.notAfter.isValid() || !credential.notBefore.isValid())
        return QStringLiteral("Certificado digital sem período de validade legível.");
    if (at > credential.notAfter)
        return QStringLiteral("Certificado digital vencido em %1 (%2).").arg(day(credential.notAfter), period);
    if (at < credential.notBefore)
        return QStringLiteral("Certificado digital ainda não é válido (%1).").arg(period);
    return {};
}

qint64 DaysLeft(const Credential &credential, const QDateTime &at)
{
    // Whole days with the fraction dropped: 36 hours ahead is 129600 seconds and gives 1; an
    // expiry two days ago gives -2.
    return at.secsTo(credential.notAfter) / 86400;
}

// Verifies the certificate against the given authorities alone, never the system's, and at the
// instant passed in instead of the current time.
QString CertificateProblem(const QByteArray &der, const QByteArray &authoritiesPem, const QDateTime &at)
{
    // d2i_X509 moves the pointer it is given, so it gets a local one.
    const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
    X509Ptr certificate(d2i_X509(nullptr, &data, long(der.size())));
    if (!certificate) {
        ERR_clear_error();
        return QStringLiteral("Certificado do signatário ilegível.");
    }
    std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>> store(X509_STORE_new());
    BioPtr in(BIO_new_mem_buf(authoritiesPem.constData(), int(authoritiesPem.size())));
    int loaded = 0;
    while (X509 *authority = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store.get(), authority);
        // The store holds its own reference, so the one from PEM_read_bio_X509 must be released
        // here.
        X509_free(authority);
        ++loaded;
    }
    // The loop ends by failing to find another PEM block, which leaves an error in the queue even
    // when all went well.
    ERR_clear_error();
    if (loaded == 0)
        return QStringLiteral("Nenhuma autoridade certificadora confiável configurada.");
    std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>> context(X509_STORE_CTX_new());
    // The null argument means no extra untrusted certificates are supplied, so intermediates as
    // well as the root must be in authoritiesPem for the chain to complete.
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), certificate.get(), nullptr) != 1)
        return QStringLiteral("Não foi possível verificar o certificado do signatário.");
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(context.get()), time_t(at.toSecsSinceEpoch()));
    if (X509_verify_cert(context.get()) == 1)
        return {};
    const int code = X509_STORE_CTX_get_error(context.get());
    ERR_clear_error();
    if (code == X509_V_ERR_CERT_HAS_EXPIRED || code == X509_V_ERR_CERT_NOT_YET_VALID) {
        Credential dates;
        dates.notBefore = FromAsn1(X509_get0_notBefore(certificate.get()));
        dates.notAfter = FromAsn1(X509_get0_notAfter(certificate.get()));
        return ValidityProblem(dates, at);
    }
    return QStringLiteral("Certificado do signatário não emitido por autoridade confiável (%1).")
        .arg(QString::fromLatin1(X509_verify_cert_error_string(code)));
}

// Only reads the number; issuer and dates are left to CertificateProblem. Unreadable DER and a
// certificate without a CNPJ both give an empty string.
QString CnpjOfCertificate(const QByteArray &der)
{
    const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
    X509Ptr certificate(d2i_X509(nullptr, &data, long(der.size())));
    if (!certificate) {
        ERR_clear_error();
        return {};
    }
    return Cnpj(certificate.get());
}

} // namespace nfse::nacional
