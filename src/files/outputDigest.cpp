// outputDigest - the --hash digest of every output file, with OpenSSL's libcrypto
//
// The bytes past the first inlineDigestBytes go to the run's worker (base/worker),
// which updates the digest's context; finishFileDigest waits for it before it
// finishes the digest itself.
#include "files/outputDigest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstring>

#include "base/memory.h"
#include "base/worker.h"

namespace vexfold {

HashAlgorithm hashAlgorithm = HashAlgorithm::none;

struct FileDigest {
    EVP_MD_CTX* context;
    std::size_t hashedAtOnce;  // bytes hashed on the writing thread
    bool handedOver;           // the worker hashes the rest
    bool broken;               // written out of order: hashed from the file at the end
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned valueLength;
};

namespace {

const EVP_MD* algorithmDigest() {
    switch (hashAlgorithm) {
    case HashAlgorithm::sha256:
        return EVP_sha256();
    case HashAlgorithm::sha1:
        return EVP_sha1();
    case HashAlgorithm::md5:
        return EVP_md5();
    case HashAlgorithm::none:
        break;
    }
    return nullptr;
}

// The worker's part of a digest handed over: the next bytes of the file.
void updateDigest(void* context, const char* bytes, std::size_t length) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context), bytes, length);
}

// Hashes the file open at fd from its first byte.
void hashFile(FileDigest* digest, int fd) {
    EVP_DigestInit_ex(digest->context, algorithmDigest(), nullptr);
    static char buffer[64 * 1024];
    off_t offset = 0;
    for (;;) {
        ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got <= 0)
            break;
        EVP_DigestUpdate(digest->context, buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    EVP_DigestFinal_ex(digest->context, digest->value, &digest->valueLength);
}

}  // namespace

const char* hashAlgorithmName(HashAlgorithm algorithm) {
    switch (algorithm) {
    case HashAlgorithm::sha256:
        return "sha256";
    case HashAlgorithm::sha1:
        return "sha1";
    case HashAlgorithm::md5:
        return "md5";
    case HashAlgorithm::none:
        break;
    }
    return "";
}

bool parseHashAlgorithm(const char* name, HashAlgorithm& algorithmOut) {
    for (HashAlgorithm algorithm : {HashAlgorithm::sha256, HashAlgorithm::sha1, HashAlgorithm::md5}) {
        if (std::strcmp(name, hashAlgorithmName(algorithm)) == 0) {
            algorithmOut = algorithm;
            return true;
        }
    }
    return false;
}

FileDigest* startFileDigest() {
    // Digests need no configuration file, and reading one costs memory.
    [[maybe_unused]] static bool initialized = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
    auto* digest = new FileDigest{};
    digest->context = EVP_MD_CTX_new();
    if (digest->context == nullptr || EVP_DigestInit_ex(digest->context, algorithmDigest(), nullptr) != 1)
        dieOutOfMemory();
    return digest;
}

void feedFileDigest(FileDigest* digest, const char* bytes, std::size_t length) {
    if (digest->broken || length == 0)
        return;
    if (!digest->handedOver) {
        if (digest->hashedAtOnce + length <= inlineDigestBytes || !workerAvailable()) {
            EVP_DigestUpdate(digest->context, bytes, length);
            digest->hashedAtOnce += length;
            return;
        }
        digest->handedOver = true;
    }
    handToWorker(updateDigest, digest->context, bytes, length);
}

void breakFileDigest(FileDigest* digest) { digest->broken = true; }

std::string finishFileDigest(FileDigest* digest, int fd) {
    if (digest->handedOver)
        waitForWorker();
    EVP_DigestFinal_ex(digest->context, digest->value, &digest->valueLength);
    if (digest->broken)
        hashFile(digest, fd);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < digest->valueLength; ++i) {
        text += hex[digest->value[i] >> 4];
        text += hex[digest->value[i] & 15];
    }
    EVP_MD_CTX_free(digest->context);
    delete digest;
    return text;
}

}  // namespace vexfold
