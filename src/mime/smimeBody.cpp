// smimeBody - an S/MIME part (smime.p7m) opened and its message unpacked
//
// The body goes to a spool, libcrypto reads the CMS structure from it, and the
// content (the signed entity, or the decrypted one) goes to a second spool that is
// read again through a BodyReader like a joined message. Every libcrypto object
// has a unique_ptr owner.
#include "mime/smimeBody.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/memory.h"
#include "base/report.h"
#include "base/settings.h"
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
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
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

// True when the signature verifies against the system's certificate store.
bool signatureVerifies(CMS_ContentInfo* cms) {
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    bool verified = store != nullptr && X509_STORE_set_default_paths(store.get()) == 1 &&
                    CMS_verify(cms, nullptr, store.get(), nullptr, nullptr, CMS_BINARY) == 1;
    ERR_clear_error();
    return verified;
}

// Reads the message in spool (from its start) as a message of its own.
void unpackContent(std::FILE* spool, bool extractText) {
    std::fflush(spool);
    int fd = ::dup(::fileno(spool));
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        reportFileError("S/MIME content spool");
        if (fd >= 0)
            ::close(fd);
        return;
    }
    BodyReader* reader = createBodyReader(openInputDescriptor(fd, true));
    processMessage(reader, "text/plain", false, extractText, PartKind::inText);
    closeBodyReader(reader);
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
        reportSignature(shownName, signatureVerifies(cms.get()));
        std::fwrite(ASN1_STRING_get0_data(*signedContent), 1,
                    static_cast<std::size_t>(ASN1_STRING_length(*signedContent)), content);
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
    Spool content(openSpool());
    if (spool == nullptr || content == nullptr) {
        reportFileError("S/MIME spool");
        return writeBodyToFile(reader, contentType, parameters, encoding, disposition, contentMd5);
    }
    char* digest = nullptr;
    decodeBody(reader, spool.get(), encoding, contentMd5 != nullptr ? &digest : nullptr, false);
    std::fflush(spool.get());
    std::rewind(spool.get());
    bool failed = false;
    const char* problem = openStructure(spool.get(), content.get(), shownName.c_str(), failed);
    if (problem == nullptr)
        unpackContent(content.get(), extractText);
    else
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
    if (contentMd5 != nullptr && std::strncmp(contentMd5, digest, std::strlen(digest)) != 0)
        reportDigestMismatch(shownName.c_str());
    std::free(digest);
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
