#pragma once
// libxml2 and libxmlsec1 set up once per process, and the parsing every part of the
// library shares: documents from outside are read without network access, DTD
// loading or entity expansion, and the parser's messages are collected instead of
// printed on stderr.
#include <QByteArray>
#include <QStringList>

#include <libxml/tree.h>

#include <memory>

namespace nfse::nacional::detail {

void InitXml();

struct DocFree {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Collects libxml2's messages on this thread while it lives (the handlers are per
// thread), each as "linha N: text".
class ErrorCollector {
public:
    ErrorCollector();
    ~ErrorCollector();
    ErrorCollector(const ErrorCollector &) = delete;
    ErrorCollector &operator=(const ErrorCollector &) = delete;
    QStringList messages;
};

// The document, or null with the reasons in `errors`.
DocPtr ParseXml(const QByteArray &xml, QStringList *errors);

} // namespace nfse::nacional::detail
