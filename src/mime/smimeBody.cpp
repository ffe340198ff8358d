// smimeBody - an S/MIME part (smime.p7m) opened and its message unpacked
//
// A worker thread decodes the part into a spool (kept for --keep-wrappers, or to
// save the part as it came) and through the signed-data reader (decode/signedData):
// the content goes into the blocks of a ring (base/blockRing), which the calling
// thread reads as a message of its own while the worker decodes on, and through the
// digests the structure names, which a second worker takes from a ring of its own
// (hashing is the larger part of the work). The worker hands over an empty block
// before the content; a ring finished without it means no signed content could be streamed,
// and the spool is then read whole by
// libcrypto (enveloped data, a detached signature, no CMS at all), the content
// decrypted into a second spool and read from there. Once streamed, the rest of the
// structure is parsed in detached form and checked against the digests. The worker
// holds its warnings (base/report) until it is joined and leaves the progress
// line to the calling thread. Every libcrypto object has a
// unique_ptr owner.
#include "mime/smimeBody.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/blockRing.h"
#include "base/memory.h"
#include "base/progress.h"
#include "base/provenance.h"
#include "base/report.h"
#include "base/settings.h"
#include "decode/signedData.h"
#include "files/outputFile.h"
#include "files/spoolFile.h"
#include "mime/dispatch.h"
#include "mime/fileName.h"
#include "mime/leafBody.h"
#include "reader/bodyReader.h"
#include "reader/inputStream.h"

namespace vexfold {

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BioChainFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct CertificatesFree {
    void operator()(STACK_OF(X509) * certificates) const { sk_X509_pop_free(certificates, X509_free); }
};
struct CrlsFree {
    void operator()(STACK_OF(X509_CRL) * crls) const { sk_X509_CRL_pop_free(crls, X509_CRL_free); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using BioChain = std::unique_ptr<BIO, BioChainFree>;
using Cms = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using Spool = std::unique_ptr<std::FILE, FileClose>;

// The key and certificate of --smime-key, for the whole run.
std::unique_ptr<EVP_PKEY, KeyFree> smimeKey;
std::unique_ptr<X509, CertificateFree> smimeCertificate;

// A passphrase is never asked for: an encrypted key does not load.
int noPassphrase(char*, int, int, void*) { return -1; }

// True when name ends in ".p7m" (any case).
bool namedP7m(const std::string& name) {
    return name.size() >= 4 && compareNoCase(name.c_str() + name.size() - 4, ".p7m") == 0;
}

// A certificate store with the system's defaults (SSL_CERT_FILE, SSL_CERT_DIR).
std::unique_ptr<X509_STORE, StoreFree> systemStore() {
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (store != nullptr && X509_STORE_set_default_paths(store.get()) != 1)
        store.reset();
    return store;
}

// True when the signature of a whole structure verifies against the system's store.
bool signatureVerifies(CMS_ContentInfo* cms) {
    std::unique_ptr<X509_STORE, StoreFree> store = systemStore();
    bool verified = store != nullptr && CMS_verify(cms, nullptr, store.get(), nullptr, nullptr, CMS_BINARY) == 1;
    ERR_clear_error();
    return verified;
}

// The checks of CMS_verify on a detached structure whose content has already gone
// through digests: every signer's certificate chains to the system's store for
// S/MIME signing, every signature over signed attributes holds, and every signer's
// digest of the content (or its signature over it) matches.
bool detachedSignatureVerifies(CMS_ContentInfo* cms, BIO* digests) {
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    std::unique_ptr<X509_STORE, StoreFree> store = systemStore();
    if (store == nullptr || signers == nullptr || sk_CMS_SignerInfo_num(signers) <= 0)
        return false;
    CMS_set1_signers_certs(cms, nullptr, 0);
    std::unique_ptr<STACK_OF(X509), CertificatesFree> certificates(CMS_get1_certs(cms));
    std::unique_ptr<STACK_OF(X509_CRL), CrlsFree> crls(CMS_get1_crls(cms));
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, i);
        X509* certificate = nullptr;
        CMS_SignerInfo_get0_algs(signer, nullptr, &certificate, nullptr, nullptr);
        std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
        if (certificate == nullptr || context == nullptr ||
            X509_STORE_CTX_init(context.get(), store.get(), certificate, certificates.get()) != 1 ||
            X509_STORE_CTX_set_default(context.get(), "smime_sign") != 1)
            return false;
        X509_STORE_CTX_set0_crls(context.get(), crls.get());
        if (X509_verify_cert(context.get()) <= 0)
            return false;
        if (CMS_signed_get_attr_count(signer) >= 0 && CMS_SignerInfo_verify(signer) <= 0)
            return false;
        if (CMS_SignerInfo_verify_content(signer, digests) <= 0)
            return false;
    }
    return true;
}

// Reads the message on in as a message of its own, to its end.
void unpackContent(InputStream* in, bool extractText) {
    BodyReader* reader = createBodyReader(in);
    processMessage(reader, "text/plain", false, extractText, PartKind::inText);
    skipToEnd(reader);
    closeBodyReader(reader);
}

// Reads the message in spool (from its start) as a message of its own.
void unpackSpool(std::FILE* spool, bool extractText) {
    std::fflush(spool);
    int fd = ::dup(::fileno(spool));
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        reportFileError("S/MIME content spool");
        if (fd >= 0)
            ::close(fd);
        return;
    }
    unpackContent(openInputDescriptor(fd, true), extractText);
}

// Opens the structure in spool; the content goes to contentOut. Null when it was
// unpacked, else the problem for the warning (failedOut: a failure for --strict-exit).
const char* openStructure(std::FILE* spool, std::FILE* content, const char* shownName, bool& failedOut) {
    failedOut = true;
    Bio in(BIO_new_fp(spool, BIO_NOCLOSE));
    Cms cms(in != nullptr ? d2i_CMS_bio(in.get(), nullptr) : nullptr);
    ERR_clear_error();
    if (cms == nullptr)
        return "is not an S/MIME structure";
    Bio out(BIO_new_fp(content, BIO_NOCLOSE));
    switch (OBJ_obj2nid(CMS_get0_type(cms.get()))) {
    case NID_pkcs7_signed: {
        ASN1_OCTET_STRING** signedContent = CMS_get0_content(cms.get());
        if (signedContent == nullptr || *signedContent == nullptr)
            return "holds no signed content";
        std::fwrite(ASN1_STRING_get0_data(*signedContent), 1,
                    static_cast<std::size_t>(ASN1_STRING_length(*signedContent)), content);
        reportSignature(shownName, signatureVerifies(cms.get()));
        return nullptr;
    }
    case NID_pkcs7_enveloped:
        if (smimeKey == nullptr) {
            failedOut = false;
            return "is encrypted";
        }
        if (out == nullptr ||
            CMS_decrypt(cms.get(), smimeKey.get(), smimeCertificate.get(), nullptr, out.get(), CMS_BINARY) != 1) {
            ERR_clear_error();
            return "is encrypted for another key";
        }
        return nullptr;
    default:
        return "is an S/MIME structure of another kind";
    }
}

constexpr std::size_t decodedSliceSize = 256 * 1024;
// More digest algorithms than this are ignored (each would digest the whole content).
constexpr int maxDigests = 4;

// The part being unpacked, shared by writeSmimeBody and its worker; the worker alone
// touches it until it is joined.
// Bytes going into the blocks of a ring, and the block being filled.
struct Outlet {
    BlockRing* ring;
    char* block;         // null between blocks
    std::size_t filled;  // bytes in block
};

struct Unwrapping {
    BodyReader* reader;
    TransferEncoding encoding;
    bool wantDigest;
    char* digest;           // the part's MD5 for Content-MD5, allocated
    std::FILE* spool;       // the part as decoded
    int spoolError;         // errno of a failed spool write, or 0
    Outlet content;         // to the calling thread; its ring is null once finished (or without one)
    bool streaming;         // the empty block that announces the content has been handed over
    Outlet digesting;       // to the digest worker, once it runs
    BlockRing* digestRing;  // its ring, kept until the worker is joined
    pthread_t digester;
    SignedDataReader signedData;
    BioChain digests;  // digest BIOs in front of a null BIO
    int digestCount;
    std::vector<unsigned char> slice;  // decoded bytes not yet taken
    std::vector<std::string> warnings;
};

// Hands over the block being filled, if any.
void handOverBlock(Outlet& out) {
    if (out.block != nullptr)
        ringBlockFilled(out.ring, out.filled);
    out.block = nullptr;
    out.filled = 0;
}

// Ends what goes through out: what was filled goes over, then the end. The drainer
// may have stopped; the ring then takes nothing more.
void finishOutlet(Outlet& out) {
    if (out.ring == nullptr)
        return;
    handOverBlock(out);
    ringFinish(out.ring);
    out.ring = nullptr;
}

// Copies bytes into out's blocks; finishes out when its drainer has stopped.
void sendBytes(Outlet& out, const unsigned char* bytes, std::size_t size) {
    while (size > 0 && out.ring != nullptr) {
        if (out.block == nullptr && (out.block = ringBlockToFill(out.ring)) == nullptr) {
            finishOutlet(out);
            return;
        }
        std::size_t n = std::min(size, inputBlockSize - out.filled);
        std::memcpy(out.block + out.filled, bytes, n);
        out.filled += n;
        bytes += n;
        size -= n;
        if (out.filled == inputBlockSize)
            handOverBlock(out);
    }
}

// The digest worker: every block of content through the digests.
void* digestContent(void* argument) {
    auto& u = *static_cast<Unwrapping*>(argument);
    std::size_t length = 0;
    BlockRing* ring = u.digestRing;
    while (char* block = ringBlockToDrain(ring, &length)) {
        BIO_write(u.digests.get(), block, static_cast<int>(length));
        ringBlockDrained(ring);
    }
    return nullptr;
}

// Starts the digest worker, once the digests are known (they come before the
// content); without it the content is digested where it is taken.
void startDigesting(Unwrapping& u) {
    u.digestRing = openBlockRing(readAheadBlocks, inputBlockSize, 0);
    if (pthread_create(&u.digester, nullptr, digestContent, &u) != 0) {
        closeBlockRing(u.digestRing);
        u.digestRing = nullptr;
    }
    u.digesting.ring = u.digestRing;
}

// Waits for the digest worker to take everything handed to it and end.
void stopDigesting(Unwrapping& u) {
    if (u.digestRing == nullptr)
        return;
    finishOutlet(u.digesting);
    pthread_join(u.digester, nullptr);
    closeBlockRing(u.digestRing);
    u.digestRing = nullptr;
}

// Hands content bytes to the digests and to the calling thread, the latter after
// the empty block that announces them.
void takeContent(Unwrapping& u, const unsigned char* bytes, std::size_t size) {
    if (!u.streaming) {
        u.streaming = true;
        startDigesting(u);
        if (ringBlockToFill(u.content.ring) == nullptr)
            finishOutlet(u.content);
        else
            ringBlockFilled(u.content.ring, 0);
    }
    if (u.digesting.ring != nullptr)
        sendBytes(u.digesting, bytes, size);
    else
        BIO_write(u.digests.get(), bytes, static_cast<int>(size));
    sendBytes(u.content, bytes, size);
}

// A digest of the content for the AlgorithmIdentifier in bytes, when libcrypto knows it.
void addDigest(Unwrapping& u, const unsigned char* bytes, std::size_t size) {
    const unsigned char* p = bytes;
    X509_ALGOR* algorithm = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(size));
    if (algorithm == nullptr || u.digestCount == maxDigests) {
        X509_ALGOR_free(algorithm);
        ERR_clear_error();
        return;
    }
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    const EVP_MD* md = EVP_get_digestbyobj(object);
    X509_ALGOR_free(algorithm);
    BIO* digest = md != nullptr ? BIO_new(BIO_f_md()) : nullptr;
    if (digest == nullptr || BIO_set_md(digest, md) != 1) {
        BIO_free(digest);
        ERR_clear_error();
        return;
    }
    u.digests.reset(BIO_push(digest, u.digests.release()));
    ++u.digestCount;
}

// Hands the signed-data reader's events on until it wants more bytes or has finished.
void takeSignedDataEvents(Unwrapping& u) {
    while (u.content.ring != nullptr) {
        switch (nextSignedDataEvent(u.signedData)) {
        case SignedDataEvent::needBytes:
            return;
        case SignedDataEvent::digestAlgorithm:
            addDigest(u, u.signedData.bytes, u.signedData.size);
            break;
        case SignedDataEvent::contentBytes:
            if (u.signedData.size > 0)
                takeContent(u, u.signedData.bytes, u.signedData.size);
            break;
        case SignedDataEvent::finished:
            finishOutlet(u.content);
            return;
        }
    }
}

// Writes the slice of decoded bytes to the spool and hands it to the signed-data reader.
void takeSlice(Unwrapping& u) {
    if (u.spoolError == 0 && std::fwrite(u.slice.data(), 1, u.slice.size(), u.spool) != u.slice.size())
        u.spoolError = errno != 0 ? errno : EIO;
    if (u.content.ring != nullptr) {
        feedSignedDataBytes(u.signedData, u.slice.data(), u.slice.size());
        takeSignedDataEvents(u);
    }
    u.slice.clear();
}

// The decoded bytes of the part (a cookie stream's write function), taken in large
// slices: fewer writes to the spool and steps of the signed-data reader.
ssize_t takeDecoded(void* cookie, const char* bytes, std::size_t size) {
    auto& u = *static_cast<Unwrapping*>(cookie);
    u.slice.insert(u.slice.end(), bytes, bytes + size);
    if (u.slice.size() >= decodedSliceSize)
        takeSlice(u);
    return static_cast<ssize_t>(size);
}

// The worker: decodes the part to its end (see above).
void* unwrapPart(void* argument) {
    auto& u = *static_cast<Unwrapping*>(argument);
    holdWarnings(&u.warnings);
    progressDrawnHere(false);
    cookie_io_functions_t functions{nullptr, takeDecoded, nullptr, nullptr};
    std::FILE* decoded = fopencookie(&u, "w", functions);
    if (decoded == nullptr) {
        finishOutlet(u.content);
        decoded = u.spool;
    }
    decodeBody(u.reader, decoded, u.encoding, u.wantDigest ? &u.digest : nullptr, false);
    if (decoded != u.spool) {
        std::fclose(decoded);
        takeSlice(u);
    }
    if (u.content.ring != nullptr) {
        endSignedDataBytes(u.signedData);
        takeSignedDataEvents(u);
    }
    finishOutlet(u.content);
    stopDigesting(u);
    if (std::fflush(u.spool) != 0 && u.spoolError == 0)
        u.spoolError = errno;
    holdWarnings(nullptr);
    progressDrawnHere(true);
    return nullptr;
}

// Decodes the part on the worker and unpacks the content it streams (see above);
// true when it did.
bool streamPart(Unwrapping& u, bool extractText) {
    BlockRing* ring = openBlockRing(readAheadBlocks, inputBlockSize, inputRoomInFront);
    u.content.ring = ring;
    startSignedData(u.signedData);
    u.digests.reset(BIO_new(BIO_s_null()));
    pthread_t worker;
    if (u.digests == nullptr || pthread_create(&worker, nullptr, unwrapPart, &u) != 0) {
        u.content.ring = nullptr;
        closeBlockRing(ring);
        unwrapPart(&u);
        return false;
    }
    std::size_t length = 0;
    bool streamed = ringBlockToDrain(ring, &length) != nullptr;
    if (streamed) {
        ringBlockDrained(ring);
        // The wrapper's own facts stay for its file, should it be written.
        PartFacts wrapper = currentPart;
        unpackContent(openInputRing(ring, inputBlockSize), extractText);
        currentPart = wrapper;
    }
    pthread_join(worker, nullptr);
    closeBlockRing(ring);
    return streamed;
}

// After streamPart: null when the structure was whole (its signature reported), else
// the problem.
const char* checkStreamed(Unwrapping& u, const char* shownName) {
    if (u.signedData.end != SignedDataEnd::complete)
        return "is a damaged S/MIME structure";
    std::vector<unsigned char> detached = detachedSignedData(u.signedData);
    const unsigned char* p = detached.data();
    Cms cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(detached.size())));
    reportSignature(shownName, cms != nullptr && detachedSignatureVerifies(cms.get(), u.digests.get()));
    ERR_clear_error();
    return nullptr;
}

}  // namespace

bool isSmimePart(const char* contentType, ParameterList parameters, const std::optional<std::string>& name) {
    if (name && namedP7m(*name))
        return true;
    if (compareNoCase(contentType, "application/pkcs7-mime") != 0 &&
        compareNoCase(contentType, "application/x-pkcs7-mime") != 0)
        return false;
    const char* kind = findParameter(parameters, "smime-type");
    return kind == nullptr || compareNoCase(kind, "signed-data") == 0 || compareNoCase(kind, "enveloped-data") == 0;
}

int writeSmimeBody(BodyReader* reader, const char* contentType, ParameterList parameters, TransferEncoding encoding,
                   const char* disposition, const char* contentMd5, bool extractText) {
    std::optional<std::string> name = partFileName(disposition, parameters);
    std::string shownName = name ? *name : "smime.p7m";
    Spool spool(openSpool());
    if (spool == nullptr) {
        reportFileError("S/MIME spool");
        return writeBodyToFile(reader, contentType, parameters, encoding, disposition, contentMd5);
    }
    auto u = std::make_unique<Unwrapping>();
    u->reader = reader;
    u->encoding = encoding;
    u->wantDigest = contentMd5 != nullptr;
    u->spool = spool.get();
    bool streamed = streamPart(*u, extractText);
    for (const std::string& warning : u->warnings)
        printWarning(warning.c_str());
    if (u->spoolError != 0) {
        errno = u->spoolError;
        reportFileError("S/MIME spool");
    }
    bool failed = true;
    const char* problem = nullptr;
    if (streamed) {
        problem = checkStreamed(*u, shownName.c_str());
    } else {
        Spool content(openSpool());
        std::rewind(spool.get());
        if (content == nullptr) {
            reportFileError("S/MIME spool");
            problem = "could not be opened";
        } else if ((problem = openStructure(spool.get(), content.get(), shownName.c_str(), failed)) == nullptr) {
            unpackSpool(content.get(), extractText);
        }
    }
    if (problem != nullptr)
        reportWrapperKept(shownName.c_str(), problem, failed);
    int result = 0;
    if (problem != nullptr || keepWrappers) {
        std::FILE* out = createOutputFile(shownName.c_str(), contentType, binaryOutputFlag);
        if (out == nullptr) {
            result = 1;
        } else {
            if (!copySpool(spool.get(), out))
                reportFileError(lastOutputName);
            closeOutputFile(out);
        }
    }
    if (contentMd5 != nullptr && u->digest != nullptr &&
        std::strncmp(contentMd5, u->digest, std::strlen(u->digest)) != 0)
        reportDigestMismatch(shownName.c_str());
    std::free(u->digest);
    return result;
}

bool loadSmimeKey(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        reportFileError(path);
        return false;
    }
    Bio in(BIO_new_fp(file, BIO_CLOSE));
    if (in == nullptr) {
        std::fclose(file);
        reportFileError(path);
        return false;
    }
    smimeKey.reset(PEM_read_bio_PrivateKey(in.get(), nullptr, noPassphrase, nullptr));
    BIO_reset(in.get());
    smimeCertificate.reset(PEM_read_bio_X509(in.get(), nullptr, noPassphrase, nullptr));
    ERR_clear_error();
    if (smimeKey != nullptr && smimeCertificate != nullptr)
        return true;
    std::string text = showSafely(path);
    text += " holds no unencrypted PEM private key and certificate";
    printWarning(text.c_str());
    smimeKey.reset();
    smimeCertificate.reset();
    return false;
}

}  // namespace vexfold
