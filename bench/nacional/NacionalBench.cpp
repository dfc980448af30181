// What one DPS costs the national library, each beside its peer in the same run:
//   Validate (official XSD)   ~ ParsePeer (libxml2 reading the same bytes, no schema)
//   Sign (XMLDSig enveloped)  ~ RsaSignPeer (OpenSSL RSA-SHA1 over the same bytes)
//   Verify                    ~ RsaVerifyPeer
// The key is made in memory (RSA 2048, as an A1 certificate's), the DPS is the
// golden fixture of tests/nacional.
#include "platform/nacional/Certificate.h"
#include "platform/nacional/Schemas.h"
#include "platform/nacional/XmlSignature.h"

#include <QFile>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

using namespace nfse::nacional;

namespace {

// Measures validation, signing and verification of one document and sets each beside a barer
// operation from libxml2 or OpenSSL. Data() builds the shared inputs once: the document, a
// self-signed credential, the signed document and a bare RSA signature. The benchmark functions
// only read them, so the runs with several threads need no locking of their own around the
// fixture. RatioReporter collects the times as the runs finish and prints the ratios at the end,
// which works only while the function names, its pair table and the registrations at the bottom
// agree.
constexpr char kId[] = "DPS411370021122233300018100001000000000000123";

// `rsaSignature` covers `dps`, not `signedDps`, so the two must be used together. `key` is a raw
// OpenSSL handle that the struct does not release; the static copy in Data() keeps it usable for
// the whole process.
struct Fixture {
    QByteArray dps;
    QByteArray signedDps;
    Credential credential;
    EVP_PKEY *key = nullptr;
    QByteArray rsaSignature;
};

// Writes the certificate when one is given and otherwise the private key, so a call passes one of
// them and null for the other. The key is written without encryption, as the null cipher asks.
QByteArray Pem(EVP_PKEY *key, X509 *certificate)
{
    BIO *bio = BIO_new(BIO_s_mem());
    if (certificate)
        PEM_write_bio_X509(bio, certificate);
    else
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // `data` points into the BIO's own buffer, so the bytes are copied before BIO_free releases
    // it.
    QByteArray out(data, size);
    BIO_free(bio);
    return out;
}

const Fixture &Data()
{
    // A function-local static is initialised once even when several benchmark threads arrive
    // together; the others wait for the first to finish.
    static const Fixture made = [] {
        Fixture f;
        QFile file(QStringLiteral(NFSE_BENCH_SOURCE_DIR "/tests/nacional/fixtures/dps-valida.xml"));
        if (!file.open(QIODevice::ReadOnly))
            std::abort();
        f.dps = file.readAll();
        f.key = EVP_RSA_gen(2048);
        X509 *certificate = X509_new();
        // X.509 versions count from zero, so 2 means version 3.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        // The offset is in seconds from now: 86400 makes the certificate valid for one day, ample
        // for a key pair made anew in each process.
        X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
        X509_set_pubkey(certificate, f.key);
        X509_NAME *name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("EMPRESA LTDA:11222333000181"), -1, -1, 0);
        // Issuer equals subject and the signature below uses the certificate's own key, which
        // makes it self-signed. X509_sign comes last because it covers the fields set above.
        // `name` belongs to the certificate and is not freed separately.
        X509_set_issuer_name(certificate, name);
        X509_sign(certificate, f.key, EVP_sha256());
        f.credential.certificatePem = Pem(nullptr, certificate);
        f.credential.keyPem = Pem(f.key, nullptr);
        X509_free(certificate);
        // Needs both PEM texts in place, hence its position after them.
        f.signedDps = SignEnveloped(f.dps, kId, f.credential);
        size_t size = 0;
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, f.key);
        // The first call, with a null buffer, only reports the size needed, 256 bytes for a
        // 2048-bit RSA key; the second call writes the signature into the resized array.
        EVP_DigestSign(ctx, nullptr, &size, reinterpret_cast<const unsigned char *>(f.dps.constData()), size_t(f.dps.size()));
        f.rsaSignature.resize(qsizetype(size));
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(f.rsaSignature.data()), &size,
                       reinterpret_cast<const unsigned char *>(f.dps.constData()), size_t(f.dps.size()));
        EVP_MD_CTX_free(ctx);
        return f;
    }();
    return made;
}

void Validate(benchmark::State &state)
{
    // Built once, outside the timed loop, and shared by the threads, so the loop times Validate
    // and not the construction of the validator.
    static const XsdValidator validator{QLatin1String(kDpsSchema)};
    for (auto _ : state)
        benchmark::DoNotOptimize(validator.Validate(Data().signedDps));
}

void ParsePeer(benchmark::State &state)
{
    const QByteArray &xml = Data().signedDps;
    for (auto _ : state) {
        // "dps.xml" is just the name libxml2 gives the document; the input comes from memory.
        // Freeing the tree inside the loop counts it in the time and keeps memory flat.
        xmlDoc *doc = xmlReadMemory(xml.constData(), int(xml.size()), "dps.xml", nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
}

void Sign(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(SignEnveloped(Data().dps, kId, Data().credential));
}

void RsaSignPeer(benchmark::State &state)
{
    const Fixture &f = Data();
    QByteArray signature(f.rsaSignature.size(), Qt::Uninitialized);
    for (auto _ : state) {
        // `size` goes in as the buffer's capacity and comes back as the length written, so it is
        // set again in each iteration. The context is also made anew, and its cost is part of the
        // peer's time.
        size_t size = size_t(signature.size());
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, f.key);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(signature.data()), &size,
                       reinterpret_cast<const unsigned char *>(f.dps.constData()), size_t(f.dps.size()));
        EVP_MD_CTX_free(ctx);
        benchmark::DoNotOptimize(signature);
    }
}

void Verify(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(VerifyEnveloped(Data().signedDps));
}

void RsaVerifyPeer(benchmark::State &state)
{
    const Fixture &f = Data();
    for (auto _ : state) {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, f.key);
        // Must be given `dps`, the bytes that the fixture's signature was made over; with
        // `signedDps` the check would fail.
        const int ok = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(f.rsaSignature.constData()),
                                        size_t(f.rsaSignature.size()),
                                        reinterpret_cast<const unsigned char *>(f.dps.constData()), size_t(f.dps.size()));
        EVP_MD_CTX_free(ctx);
        benchmark::DoNotOptimize(ok);
    }
}

// Prints, after the usual table, each work's time over its peer's, per thread count.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Failed runs and aggregates such as mean or median are left out. With repetitions, a
        // later run of the same name and thread count overwrites the earlier one, so the ratio
        // uses the last.
        for (const Run &run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                m_times[{run.run_name.function_name, run.threads}] = run.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-10s %8s %14s %14s %10s\n", "work", "threads", "library (ns)", "peer (ns)", "ratio");
        // These strings must match the function names given to BENCHMARK; a renamed function would
        // silently lose its row.
        const std::pair<const char *, const char *> pairs[] = {
            {"Validate", "ParsePeer"}, {"Sign", "RsaSignPeer"}, {"Verify", "RsaVerifyPeer"}};
        for (const auto &[work, peer] : pairs)
            for (const int threads : {1, 4}) {
                // Either side can be absent, for instance when a benchmark filter selects only
                // ParsePeer; the row is then skipped. Otherwise 300000 ns against 100000 ns prints
                // 3.00x.
                const auto ours = m_times.find({work, threads});
                const auto theirs = m_times.find({peer, threads});
                if (ours != m_times.end() && theirs != m_times.end())
                    std::printf("%-10s %8d %14.0f %14.0f %9.2fx\n", work, threads, ours->second, theirs->second,
                                ours->second / theirs->second);
            }
        std::printf("(real time per document; ratio = library / peer: what the XML around the bare work costs)\n");
    }

private:
    // Keyed by function name and thread count. Values are in the run's time unit, nanoseconds
    // unless a registration sets another, and the table's headings depend on that.
    std::map<std::pair<std::string, int64_t>, double> m_times;
};

} // namespace

// The thread counts here must be the ones Finalize looks up, 1 and 4. UseRealTime makes the
// library size its runs by wall time, the same measure the ratios use.
BENCHMARK(Validate)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(ParsePeer)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(Sign)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(RsaSignPeer)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(Verify)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(RsaVerifyPeer)->Threads(1)->Threads(4)->UseRealTime();
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // The reporter replaces the default console one and is not owned by the library, so it has to
    // outlive this call.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
