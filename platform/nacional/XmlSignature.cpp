// XMLDSig with libxmlsec1 (OpenSSL back end).
#include "platform/nacional/XmlSignature.h"

#include "platform/nacional/NacionalError.h"
#include "platform/nacional/XmlRuntime.h"

#include <libxml/tree.h>
#include <libxml/valid.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmltree.h>

#include <memory>
#include <mutex>

namespace nfse::nacional {

namespace {

using detail::DocPtr;

// Signs one element of an XML document by its Id and verifies such signatures. Both ways parse the
// text, register the Id attributes so that "#Id" resolves, and hand the work to an xmlsec context,
// while XmlSecMessages catches the library's messages for the error text. SignEnveloped builds a
// signature template beside the element, has it filled in, and passes the finished bytes through
// VerifyEnveloped before returning them. Signing throws on failure; verifying gives the reason in
// its result.
const xmlChar *X(const char *text) { return reinterpret_cast<const xmlChar *>(text); }

// xmlsec's messages on this thread while a signature is made or checked.
thread_local QStringList *tCollected = nullptr;

void CollectXmlSec(const char *, int, const char *, const char *errorObject, const char *errorSubject, int,
                   const char *msg)
{
    // No XmlSecMessages lives on this thread, so there is no list to write to.
    if (!tCollected)
        return;
    QString text = QString::fromUtf8(msg ? msg : "");
    if (errorSubject && *errorSubject)
        text = QStringLiteral("%1: %2").arg(QString::fromUtf8(errorSubject), text);
    // xmlsec passes "unknown" where it has no name. Object a, subject b and message c come out as
    // "a b: c".
    if (errorObject && *errorObject && qstrcmp(errorObject, "unknown") != 0)
        text = QStringLiteral("%1 %2").arg(QString::fromUtf8(errorObject), text);
    *tCollected << text.trimmed();
}

// Points tCollected at its own list while it lives. Objects of this type do not nest: the
// destructor leaves null, not an outer object's list.
struct XmlSecMessages {
    QStringList messages;
    XmlSecMessages()
    {
        // xmlsec's callback is one for the process; what it collects is per thread.
        static std::once_flag once;
        // InitXml sets a null callback in its own one-time step, so it must have run before this
        // or it would undo it; SignEnveloped and VerifyEnveloped both call it first.
        std::call_once(once, [] { xmlSecErrorsSetCallback(&CollectXmlSec); });
        tCollected = &messages;
    }
    ~XmlSecMessages() { tCollected = nullptr; }
    QString Joined() const { return messages.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(messages.last()); }
};

struct DSigCtxFree {
    // Destroying the context also destroys the key in signKey, so the keys loaded below need no
    // release of their own.
    void operator()(xmlSecDSigCtx *ctx) const { xmlSecDSigCtxDestroy(ctx); }
};
using DSigCtxPtr = std::unique_ptr<xmlSecDSigCtx, DSigCtxFree>;

// Every element of the tree under `node` whose attribute Id has `id` (all when id is null).
void CollectIds(xmlNode *node, std::vector<xmlAttr *> &out)
{
    for (xmlNode *n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        for (xmlAttr *a = n->properties; a; a = a->next)
            if (a->ns == nullptr && xmlStrEqual(a->name, X("Id")))
                out.push_back(a);
        CollectIds(n->children, out);
    }
}

QByteArray AttrValue(xmlAttr *attr)
{
    xmlChar *value = xmlNodeListGetString(attr->doc, attr->children, 1);
    const QByteArray out(reinterpret_cast<const char *>(value));
    xmlFree(value);
    return out;
}

// Registers every Id as an XML ID (what "#id" references resolve to); false when two
// elements share one.
bool RegisterIds(xmlDoc *doc, std::vector<xmlAttr *> &ids, QString *why)
{
    CollectIds(xmlDocGetRootElement(doc), ids);
    for (xmlAttr *attr : ids) {
        const QByteArray value = AttrValue(attr);
        // An Id already registered belongs to an earlier element; a "#Id" reference could then
        // mean either one, so both signing and verifying stop.
        if (xmlGetID(doc, X(value.constData()))) {
            if (why)
                *why = QStringLiteral("Id \"%1\" repetido no documento.").arg(QString::fromUtf8(value));
            return false;
        }
        // Without a DTD libxml2 does not take a plain Id attribute for an ID, and xmlGetID would
        // not find the element.
        xmlAddID(nullptr, doc, X(value.constData()), attr);
    }
    return true;
}

QByteArray Dump(xmlDoc *doc)
{
    xmlChar *buffer = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &buffer, &size, "UTF-8");
    const QByteArray out(reinterpret_cast<const char *>(buffer), size);
    xmlFree(buffer);
    return out;
}

xmlNode *Child(xmlNode *parent, const char *name, const xmlChar *ns)
{
    // A null parent gives null, so lookups can be chained and tested once at the end.
    return parent ? xmlSecFindChild(parent, X(name), ns) : nullptr;
}

} // namespace

QByteArray SignEnveloped(const QByteArray &xml, const QByteArray &referenceId, const Credential &credential)
{
    detail::InitXml();
    QStringList parseErrors;
    DocPtr doc = detail::ParseXml(xml, &parseErrors);
    if (!doc)
        throw ENacionalError(QStringLiteral("Documento a assinar não é XML válido: %1").arg(parseErrors.join(QStringLiteral("; "))));
    std::vector<xmlAttr *> ids;
    QString why;
    if (!RegisterIds(doc.get(), ids, &why))
        throw ENacionalError(QStringLiteral("Não foi possível assinar: %1").arg(why));
    // The signature goes beside the signed element, so that element needs a parent element: the
    // root, whose parent is the document node, cannot be signed.
    xmlAttr *target = xmlGetID(doc.get(), X(referenceId.constData()));
    if (referenceId.isEmpty() || !target || !target->parent || !target->parent->parent ||
        target->parent->parent->type != XML_ELEMENT_NODE)
        throw ENacionalError(QStringLiteral("Não foi possível assinar: nenhum elemento com Id \"%1\" dentro de outro.")
                                 .arg(QString::fromUtf8(referenceId)));
    xmlNode *signedElement = target->parent;
    xmlNode *parent = signedElement->parent;
    // VerifyEnveloped refuses two signatures under the root, so a document signed there is turned
    // away before any work.
    if (Child(parent, "Signature", xmlSecDSigNs))
        throw ENacionalError(QStringLiteral("O documento já está assinado."));

    XmlSecMessages messages;
    // Only a template with the algorithms: digest, signature value and certificate stay empty
    // until xmlSecDSigCtxSign fills them in.
    xmlNode *signature = xmlSecTmplSignatureCreate(doc.get(), xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id, nullptr);
    if (!signature)
        throw ENacionalError(QStringLiteral("Não foi possível montar a assinatura%1.").arg(messages.Joined()));
    // Right after the signed element, so that what the schema puts after it stays after.
    xmlAddNextSibling(signedElement, signature);
    const QByteArray uri = '#' + referenceId;
    xmlNode *reference = xmlSecTmplSignatureAddReference(signature, xmlSecTransformSha1Id, nullptr, X(uri.constData()), nullptr);
    // Order counts: the enveloped transform works on nodes, and canonicalization then turns them
    // into the bytes that are digested.
    if (!reference || !xmlSecTmplReferenceAddTransform(reference, xmlSecTransformEnvelopedId) ||
        !xmlSecTmplReferenceAddTransform(reference, xmlSecTransformInclC14NId))
        throw ENacionalError(QStringLiteral("Não foi possível montar a assinatura%1.").arg(messages.Joined()));
    xmlNode *keyInfo = xmlSecTmplSignatureEnsureKeyInfo(signature, nullptr);
    xmlNode *x509 = keyInfo ? xmlSecTmplKeyInfoAddX509Data(keyInfo) : nullptr;
    if (!x509 || !xmlSecTmplX509DataAddCertificate(x509))
        throw ENacionalError(QStringLiteral("Não foi possível montar a assinatura%1.").arg(messages.Joined()));

    DSigCtxPtr context(xmlSecDSigCtxCreate(nullptr));
    if (!context)
        throw ENacionalError(QStringLiteral("Não foi possível criar o contexto de assinatura."));
    // No passphrase or callback is given, since keyPem is in the clear.
    context->signKey = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte *>(credential.keyPem.constData()),
                                                    static_cast<xmlSecSize>(credential.keyPem.size()), xmlSecKeyDataFormatPem,
                                                    nullptr, nullptr, nullptr);
    if (!context->signKey)
        throw ENacionalError(QStringLiteral("Chave privada do certificado ilegível%1.").arg(messages.Joined()));
    // The certificate is attached to the key because the empty X509Certificate of the template is
    // filled from it.
    if (xmlSecCryptoAppKeyCertLoadMemory(context->signKey,
                                         reinterpret_cast<const xmlSecByte *>(credential.certificatePem.constData()),
                                         static_cast<xmlSecSize>(credential.certificatePem.size()), xmlSecKeyDataFormatPem) < 0)
        throw ENacionalError(QStringLiteral("Certificado ilegível%1.").arg(messages.Joined()));
    if (xmlSecDSigCtxSign(context.get(), signature) < 0)
        throw ENacionalError(QStringLiteral("Não foi possível assinar o documento (a chave do certificado deve ser RSA)%1.")
                                 .arg(messages.Joined()));
    // These exact bytes are verified and returned. A later change to the signed element's content,
    // even to the white space in it, would break the digest.
    QByteArray out = Dump(doc.get());
    // A key that is not the certificate's signs without complaint; the peer would then
    // refuse the document, so it is checked here, where the cause is known.
    if (const Verification check = VerifyEnveloped(out); !check.valid)
        throw ENacionalError(QStringLiteral("A assinatura gerada não confere com o certificado (a chave privada é de "
                                            "outro certificado?): %1").arg(check.why));
    return out;
}

Verification VerifyEnveloped(const QByteArray &xml)
{
    Verification result;
    // Failures are reported in why here, not thrown, so the error of InitXml is turned into a
    // result.
    try {
        detail::InitXml();
    } catch (const ENacionalError &e) {
        result.why = e.Message();
        return result;
    }
    QStringList parseErrors;
    DocPtr doc = detail::ParseXml(xml, &parseErrors);
    if (!doc) {
        result.why = QStringLiteral("XML mal formado: %1").arg(parseErrors.join(QStringLiteral("; ")));
        return result;
    }
    // The document's signature is its root's child; signatures further in (the DPS
    // inside an NFS-e, the request inside an event) are part of what it signs.
    xmlNode *root = xmlDocGetRootElement(doc.get());
    xmlNode *signature = nullptr;
    for (xmlNode *n = root->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE || !xmlSecCheckNodeName(n, xmlSecNodeSignature, xmlSecDSigNs))
            continue;
        // With two it would be unclear which one counts, so neither is checked.
        if (signature) {
            result.why = QStringLiteral("Documento com mais de uma assinatura.");
            return result;
        }
        signature = n;
    }
    if (!signature) {
        result.why = QStringLiteral("Documento sem assinatura.");
        return result;
    }

    xmlNode *certificateNode = Child(Child(Child(signature, "KeyInfo", xmlSecDSigNs), "X509Data", xmlSecDSigNs),
                                     "X509Certificate", xmlSecDSigNs);
    if (certificateNode) {
        xmlChar *content = xmlNodeGetContent(certificateNode);
        // The Base64 text may be broken over lines: simplified turns line breaks into spaces and
        // replace takes them out, so AB, a newline and CD decode as ABCD.
        result.signerCertificateDer = QByteArray::fromBase64(QByteArray(reinterpret_cast<const char *>(content)).simplified().replace(' ', ""));
        xmlFree(content);
    }
    if (result.signerCertificateDer.isEmpty()) {
        result.why = QStringLiteral("Assinatura sem o certificado do signatário (KeyInfo/X509Data/X509Certificate).");
        return result;
    }

    xmlNode *signedInfo = Child(signature, "SignedInfo", xmlSecDSigNs);
    xmlNode *reference = Child(signedInfo, "Reference", xmlSecDSigNs);
    // SignedInfo may list several references, but the result names one element in referenceId, so
    // a second is refused.
    if (!reference || xmlSecFindSibling(reference->next, X("Reference"), xmlSecDSigNs)) {
        result.why = QStringLiteral("A assinatura deve ter exatamente uma referência.");
        return result;
    }
    xmlChar *uriValue = xmlGetProp(reference, X("URI"));
    const QByteArray uri(reinterpret_cast<const char *>(uriValue));
    xmlFree(uriValue);
    // A missing URI becomes an empty array and fails here, and so does a bare "#"; "#A1" gives the
    // referenceId A1.
    if (!uri.startsWith('#') || uri.size() < 2) {
        result.why = QStringLiteral("Referência da assinatura deve ser \"#Id\" de um elemento do documento.");
        return result;
    }
    result.referenceId = uri.mid(1);
    std::vector<xmlAttr *> ids;
    if (!RegisterIds(doc.get(), ids, &result.why))
        return result;
    xmlAttr *target = xmlGetID(doc.get(), X(result.referenceId.constData()));
    // target->parent is the element with the Id. It must share the signature's parent, the root,
    // so a signature over an element deeper down does not pass for one over the document's
    // content.
    if (!target || target->parent->parent != signature->parent) {
        result.why = QStringLiteral("A assinatura não cobre o elemento \"%1\" ao seu lado.").arg(QString::fromUtf8(result.referenceId));
        return result;
    }

    XmlSecMessages messages;
    DSigCtxPtr context(xmlSecDSigCtxCreate(nullptr));
    if (!context) {
        result.why = QStringLiteral("Não foi possível criar o contexto de verificação.");
        return result;
    }
    // The reference may point only into this document, so resolving it fetches nothing.
    context->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
    // Once a transform is enabled, xmlsec refuses those not in the list. The list is wider than
    // what SignEnveloped uses: exclusive canonicalization and SHA-256 are accepted too.
    for (const xmlSecTransformId id : {xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId,
                                       xmlSecTransformExclC14NId, xmlSecTransformEnvelopedId, xmlSecTransformSha1Id,
                                       xmlSecTransformSha256Id})
        xmlSecDSigCtxEnableReferenceTransform(context.get(), id);
    for (const xmlSecTransformId id : {xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId,
                                       xmlSecTransformExclC14NId, xmlSecTransformRsaSha1Id, xmlSecTransformRsaSha256Id})
        xmlSecDSigCtxEnableSignatureTransform(context.get(), id);
    // The key is that of the enclosed certificate, so success shows that the signature matches
    // this certificate, not that its authority is known; CertificateProblem answers that from the
    // DER.
    context->signKey = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte *>(result.signerCertificateDer.constData()),
                                                    static_cast<xmlSecSize>(result.signerCertificateDer.size()),
                                                    xmlSecKeyDataFormatCertDer, nullptr, nullptr, nullptr);
    if (!context->signKey) {
        result.why = QStringLiteral("Certificado da assinatura ilegível%1.").arg(messages.Joined());
        return result;
    }
    // Negative means the signature could not be processed. A wrong digest or signature value still
    // returns zero and shows in status, so both tests are needed.
    if (xmlSecDSigCtxVerify(context.get(), signature) < 0) {
        result.why = QStringLiteral("Assinatura malformada%1.").arg(messages.Joined());
        return result;
    }
    if (context->status != xmlSecDSigStatusSucceeded) {
        result.why = QStringLiteral("Assinatura inválida: o documento foi alterado depois de assinado ou a assinatura não "
                                    "é deste certificado.");
        return result;
    }
    result.valid = true;
    return result;
}

} // namespace nfse::nacional
