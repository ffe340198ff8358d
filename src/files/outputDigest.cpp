// outputDigest - the --hash digest of every output file, with OpenSSL's libcrypto
//
// The worker takes blocks from a BlockRing; in the room in front of each block lies
// a BlockOrder: the digest the bytes belong to and whether the file ends there. At
// its end the worker finishes the digest and wakes the thread waiting in
// finishFileDigest. The ring's mutex orders the bytes and the digest's context
// between the two threads: the context passes to the worker with the first block
// and comes back with the end.
#include "files/outputDigest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/blockRing.h"
#include "base/memory.h"
#include "base/processors.h"

namespace vexfold {

HashAlgorithm hashAlgorithm = HashAlgorithm::none;

struct FileDigest {
    EVP_MD_CTX* context;
    std::size_t hashedAtOnce;  // bytes hashed on the writing thread
    bool handedOver;           // the worker hashes the rest
    bool broken;               // written out of order: hashed from the file at the end
    bool done;                 // the worker has finished it (guarded by doneLock)
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned valueLength;
};

namespace {

struct BlockOrder {
    FileDigest* digest;
    bool last;
};

constexpr std::size_t digestBlockSize = 256 * 1024;
constexpr std::size_t digestBlocks = 4;

BlockRing* ring = nullptr;
pthread_t worker;
bool workerTried = false;
pthread_mutex_t doneLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t doneSignal = PTHREAD_COND_INITIALIZER;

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

void* hashBlocks(void*) {
    std::size_t length = 0;
    while (char* block = ringBlockToDrain(ring, &length)) {
        BlockOrder order;
        std::memcpy(&order, block - sizeof order, sizeof order);
        if (length > 0)
            EVP_DigestUpdate(order.digest->context, block, length);
        if (order.last) {
            EVP_DigestFinal_ex(order.digest->context, order.digest->value, &order.digest->valueLength);
            pthread_mutex_lock(&doneLock);
            order.digest->done = true;
            pthread_cond_broadcast(&doneSignal);
            pthread_mutex_unlock(&doneLock);
        }
        ringBlockDrained(ring);
    }
    return nullptr;
}

// The worker, started on first need; false when it cannot run.
bool workerRunning() {
    if (!workerTried) {
        workerTried = true;
        if (!severalProcessors())
            return false;
        ring = openBlockRing(digestBlocks, digestBlockSize, sizeof(BlockOrder));
        if (pthread_create(&worker, nullptr, hashBlocks, nullptr) != 0) {
            closeBlockRing(ring);
            ring = nullptr;
        }
    }
    return ring != nullptr;
}

// Hands length bytes (none for the end alone) of digest to the worker.
void handOver(FileDigest* digest, const char* bytes, std::size_t length, bool last) {
    do {
        std::size_t taken = std::min(length, digestBlockSize);
        char* block = ringBlockToFill(ring);
        BlockOrder order{digest, last && taken == length};
        std::memcpy(block - sizeof order, &order, sizeof order);
        if (taken > 0)
            std::memcpy(block, bytes, taken);
        ringBlockFilled(ring, taken);
        bytes += taken;
        length -= taken;
    } while (length > 0);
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
        if (digest->hashedAtOnce + length <= inlineDigestBytes || !workerRunning()) {
            EVP_DigestUpdate(digest->context, bytes, length);
            digest->hashedAtOnce += length;
            return;
        }
        digest->handedOver = true;
    }
    handOver(digest, bytes, length, false);
}

void breakFileDigest(FileDigest* digest) { digest->broken = true; }

std::string finishFileDigest(FileDigest* digest, int fd) {
    if (digest->handedOver) {
        handOver(digest, nullptr, 0, true);
        pthread_mutex_lock(&doneLock);
        while (!digest->done)
            pthread_cond_wait(&doneSignal, &doneLock);
        pthread_mutex_unlock(&doneLock);
    } else {
        EVP_DigestFinal_ex(digest->context, digest->value, &digest->valueLength);
    }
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

void stopDigestWorker() {
    if (ring == nullptr)
        return;
    ringFinish(ring);
    pthread_join(worker, nullptr);
    closeBlockRing(ring);
    ring = nullptr;
}

}  // namespace vexfold
