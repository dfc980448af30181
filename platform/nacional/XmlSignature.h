#pragma once
// XMLDSig enveloped signatures as the national standard makes them (the official
// xmldsig-core-schema of version 1.00 fixes every algorithm): canonical XML 1.0
// (inclusive, without comments), RSA-SHA1, one Reference to "#Id" of the signed
// element with the transforms enveloped-signature and C14N 1.0, SHA-1 digest, and
// KeyInfo/X509Data/X509Certificate with the signer's certificate. The Signature is
// the signed element's next sibling, last child of its parent (DPS > infDPS,
// Signature; pedRegEvento > infPedReg, Signature; NFSe > infNFSe, Signature), which
// is where the schemas put it.
#include "platform/nacional/Certificate.h"

#include <QByteArray>
#include <QString>

namespace nfse::nacional {

// Signs the element whose Id attribute is referenceId and returns the document with
// its Signature (UTF-8, with an XML declaration). Throws ENacionalError when the
// document does not parse, no single element has that Id, it already carries a
// signature there, or the credential's key cannot sign (not RSA, unreadable).
QByteArray SignEnveloped(const QByteArray &xml, const QByteArray &referenceId, const Credential &credential);

struct Verification {
    bool valid = false;
    QString why;                     // when not valid, in Portuguese
    QByteArray signerCertificateDer; // the certificate of KeyInfo (also when not valid, if present)
    QByteArray referenceId;          // the Id the signature covers, without '#'
};

// Checks the Signature that is a child of the root element (one only; signatures
// nested deeper are content it covers) against the certificate it carries (whether
// that certificate is trusted, current or the right company's is the caller's
// question). Valid only when the Reference covers a sibling element of the Signature
// by its Id, every Id is unique, and digest and signature values match. Never throws
// for bad input: it answers not valid with the reason.
Verification VerifyEnveloped(const QByteArray &xml);

} // namespace nfse::nacional
