// signedDataTest - the signed-data reader on structures libcrypto signs (DER and
// streamed BER, with and without signed attributes) at every slice size: the content
// comes out whole and the detached rest verifies against it; other CMS types, a
// detached signature, truncation and hostile lengths
#include "decode/signedData.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace vexfold {
namespace {

using Bytes = std::vector<unsigned char>;

// These deleters let the unique_ptr aliases below release libcrypto objects on every return path.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Cms = std::unique_ptr<CMS_ContentInfo, CmsFree>;

// A signer made once: an EC key and its self-signed certificate.
struct Signer {
    EVP_PKEY* key;
    X509* certificate;
};

const Signer& signer() {
    // The signer is built on first use and kept for the whole run. Its key and certificate are
    // shared by every test here and never freed.
    static const Signer made = [] {
        // X509_set_version takes the zero-based value, so 2 marks a v3 certificate.
        Signer s{EVP_EC_gen("P-256"), X509_new()};
        X509_set_version(s.certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(s.certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(s.certificate), 0);
        // The certificate is valid from the moment it is made until 3600 seconds later.
        X509_gmtime_adj(X509_getm_notAfter(s.certificate), 3600);
        X509_NAME* name = X509_get_subject_name(s.certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("signer"), -1, -1,
                                   0);
        // Setting the issuer to the subject name and signing with the certificate's own key makes
        // it self-signed.
        X509_set_issuer_name(s.certificate, name);
        X509_set_pubkey(s.certificate, s.key);
        X509_sign(s.certificate, s.key, EVP_sha256());
        return s;
    }();
    return made;
}

Bytes bioBytes(BIO* bio) {
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied out before the
    // caller frees the BIO.
    long size = BIO_get_mem_data(bio, &data);
    return Bytes(data, data + size);
}

// content signed by libcrypto: flags CMS_STREAM gives indefinite lengths and the
// content in pieces.
Bytes signedBy(const std::string& content, unsigned flags) {
    Bio in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    // CMS_BINARY keeps the content bytes exactly as given, with no text-mode line-ending
    // translation. The certificate stack is null.
    Cms cms(CMS_sign(signer().certificate, signer().key, nullptr, in.get(), flags | CMS_BINARY));
    Bio out(BIO_new(BIO_s_mem()));
    // With CMS_STREAM, CMS_sign returns an unfinished structure. i2d_CMS_bio_stream then reads the
    // content from in and completes the signature while it writes.
    if ((flags & CMS_STREAM) != 0)
        i2d_CMS_bio_stream(out.get(), cms.get(), in.get(), flags | CMS_BINARY);
    else
        i2d_CMS_bio(out.get(), cms.get());
    return bioBytes(out.get());
}

// Read collects what one pass of the reader produced: how it ended, the content bytes, the digest
// names and the detached structure.
struct Read {
    SignedDataEnd end;
    std::string content;
    std::vector<std::string> digests;  // the digest algorithms, by short name
    Bytes detached;
};

// The reader's event loop is driven by feeding at most slice bytes at each needBytes event. Ten
// bytes with slice 4 go in as 4, 4 and 2, and the next needBytes gets endSignedDataBytes instead.
Read readInSlices(const Bytes& bytes, std::size_t slice) {
    Read read{};
    SignedDataReader reader;
    startSignedData(reader);
    std::size_t at = 0;
    while (true) {
        SignedDataEvent event = nextSignedDataEvent(reader);
        if (event == SignedDataEvent::finished)
            break;
        switch (event) {
        case SignedDataEvent::needBytes: {
            // Once every byte is fed, the next request for bytes is answered with an end-of-input
            // signal. The loop then keeps taking events until finished.
            if (at == bytes.size()) {
                endSignedDataBytes(reader);
                break;
            }
            std::size_t n = std::min(slice, bytes.size() - at);
            feedSignedDataBytes(reader, bytes.data() + at, n);
            at += n;
            break;
        }
        case SignedDataEvent::digestAlgorithm: {
            // d2i_X509_ALGOR advances the pointer it is given, so a copy is passed and
            // reader.bytes is left as it was.
            const unsigned char* p = reader.bytes;
            X509_ALGOR* algorithm = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(reader.size));
            EXPECT_NE(algorithm, nullptr);
            // A failed parse is recorded by the EXPECT above and skipped, so one bad event does
            // not stop the loop.
            if (algorithm == nullptr)
                break;
            const ASN1_OBJECT* object = nullptr;
            X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
            // The object is mapped to its NID and then to its short name, such as "SHA256", which
            // the tests compare against.
            read.digests.emplace_back(OBJ_nid2sn(OBJ_obj2nid(object)));
            X509_ALGOR_free(algorithm);
            break;
        }
        case SignedDataEvent::contentBytes:
            read.content.append(reinterpret_cast<const char*>(reader.bytes), reader.size);
            break;
        case SignedDataEvent::finished:
            break;
        }
    }
    read.end = reader.end;
    if (read.end == SignedDataEnd::complete)
        read.detached = detachedSignedData(reader);
    return read;
}

// The detached structure parses and its signature verifies over content.
bool verifiesDetached(const Bytes& detached, const std::string& content) {
    const unsigned char* p = detached.data();
    Cms cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(detached.size())));
    // The structure must parse and must carry no embedded content; otherwise the function returns
    // false before any verification.
    if (cms == nullptr || !CMS_is_detached(cms.get()))
        return false;
    // The store trusts only the self-signed signer certificate, and the content is supplied
    // separately as the data BIO.
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    X509_STORE_add_cert(store.get(), signer().certificate);
    Bio data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    return CMS_verify(cms.get(), nullptr, store.get(), data.get(), nullptr, CMS_BINARY) == 1;
}

std::string contentOf(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>(i * 131 + 7 * (i >> 8));
    return content;
}

TEST(SignedData, TheContentComesOutWholeAndTheRestVerifiesAtEverySliceSize) {
    struct Case {
        const char* name;
        unsigned flags;
    };
    // These are the four combinations of DER or streamed encoding, with or without signed
    // attributes.
    const Case cases[] = {
        {"DER, signed attributes", 0},
        {"DER, no signed attributes", CMS_NOATTR},
        {"streamed BER, signed attributes", CMS_STREAM},
        {"streamed BER, no signed attributes", CMS_STREAM | CMS_NOATTR},
    };
    for (const Case& c : cases) {
        for (std::size_t size : {0, 1, 5000, 100000}) {
            // libcrypto does not stream an empty content.
            if (size == 0 && (c.flags & CMS_STREAM) != 0)
                continue;
            std::string content = contentOf(size);
            Bytes bytes = signedBy(content, c.flags);
            // The slices run from single bytes up to the whole encoding in one call. The
            // 100000-byte content therefore crosses many slice boundaries.
            for (std::size_t slice : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, bytes.size()}) {
                SCOPED_TRACE(std::string(c.name) + ", content " + std::to_string(size) + ", slices of " +
                             std::to_string(slice));
                Read read = readInSlices(bytes, slice);
                ASSERT_EQ(read.end, SignedDataEnd::complete);
                EXPECT_EQ(read.content, content);
                EXPECT_EQ(read.digests, std::vector<std::string>{"SHA256"});
                EXPECT_TRUE(verifiesDetached(read.detached, content));
                // Adding one byte must break verification, which shows the detached signature
                // covers exactly the content that was read.
                EXPECT_FALSE(verifiesDetached(read.detached, content + "x"));
            }
        }
    }
}

TEST(SignedData, OtherStructuresEndBeforeAnyContent) {
    std::string content = contentOf(300);
    Bio in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    // CMS_DETACHED signs without embedding the content, so the reader is expected to end with
    // noContent.
    Cms detached(CMS_sign(signer().certificate, signer().key, nullptr, in.get(), CMS_BINARY | CMS_DETACHED));
    Bio detachedOut(BIO_new(BIO_s_mem()));
    i2d_CMS_bio(detachedOut.get(), detached.get());

    STACK_OF(X509)* recipients = sk_X509_new_null();
    sk_X509_push(recipients, signer().certificate);
    Bio plain(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    Cms enveloped(CMS_encrypt(recipients, plain.get(), EVP_aes_128_cbc(), CMS_BINARY));
    // sk_X509_free releases only the stack; the certificate stays owned by the static signer.
    sk_X509_free(recipients);
    Bio envelopedOut(BIO_new(BIO_s_mem()));
    i2d_CMS_bio(envelopedOut.get(), enveloped.get());

    struct Case {
        const char* name;
        Bytes bytes;
        SignedDataEnd end;
    };
    const Case cases[] = {
        {"detached signature", bioBytes(detachedOut.get()), SignedDataEnd::noContent},
        {"enveloped data", bioBytes(envelopedOut.get()), SignedDataEnd::notSignedData},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, SignedDataEnd::notSignedData},
        {"nothing", Bytes{}, SignedDataEnd::notSignedData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Slices of 5 bytes make the reader decide each structure's type across several feeds.
        Read read = readInSlices(c.bytes, 5);
        EXPECT_EQ(read.end, c.end);
        EXPECT_EQ(read.content, "");
    }
}

TEST(SignedData, EveryTruncationIsDamagedAndGivesNoMoreThanItHolds) {
    std::string content = contentOf(2000);
    for (unsigned flags : {0u, unsigned{CMS_STREAM}}) {
        Bytes bytes = signedBy(content, flags);
        // Every prefix from 1 byte up to one byte short is read, for both DER and streamed
        // encodings.
        for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
            SCOPED_TRACE("flags " + std::to_string(flags) + ", cut at " + std::to_string(cut));
            Read read = readInSlices(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)), 64);
            ASSERT_EQ(read.end, SignedDataEnd::damaged);
            // Whatever content comes out of a cut encoding must be a prefix of the real content.
            // ASSERT stops at the first failing cut instead of repeating it thousands of times.
            ASSERT_EQ(read.content, content.substr(0, read.content.size()));
        }
    }
}

// A ContentInfo of signed data with indefinite lengths around body (the SignedData's
// elements).
Bytes signedDataAround(const Bytes& body) {
    const unsigned char head[] = {0x30, 0x80, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                  0x0D, 0x01, 0x07, 0x02, 0xA0, 0x80, 0x30, 0x80};
    Bytes bytes(std::begin(head), std::end(head));
    // The reserve covers head, body and the six trailing zero bytes, so neither insert
    // reallocates.
    bytes.reserve(sizeof head + body.size() + 6);
    bytes.insert(bytes.end(), body.begin(), body.end());
    bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0});
    return bytes;
}
const Bytes versionAndSha256 = {0x02, 0x01, 0x01, 0x31, 0x0F, 0x30, 0x0D, 0x06, 0x09, 0x60,
                                0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00};
const Bytes dataType = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

TEST(SignedData, HostileLengthsAndNestingEndItWithoutHoldingTheirClaims) {
    // The content claims 4 GiB and holds three bytes.
    Bytes claim = versionAndSha256;
    claim.insert(claim.end(), {0x30, 0x80});
    claim.insert(claim.end(), dataType.begin(), dataType.end());
    // The claim case expects "abc" followed by six zero bytes, the three bytes held plus the six
    // zeros signedDataAround appends. The length that was claimed reaches past all of them.
    claim.insert(claim.end(), {0xA0, 0x80, 0x04, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00, 'a', 'b', 'c'});
    // A certificate set that claims 4 GiB.
    Bytes bigSet = versionAndSha256;
    bigSet.insert(bigSet.end(), {0x30, 0x80});
    bigSet.insert(bigSet.end(), dataType.begin(), dataType.end());
    // The bigSet case expects a one-byte content "x" to come through whole before the certificate
    // set's claim ends the read as tooLarge.
    bigSet.insert(bigSet.end(), {0xA0, 0x80, 0x04, 0x01, 'x', 0, 0, 0, 0, 0xA0, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00});
    // The content as OCTET STRINGs nested 1000 deep.
    Bytes deep = versionAndSha256;
    deep.insert(deep.end(), {0x30, 0x80});
    deep.insert(deep.end(), dataType.begin(), dataType.end());
    deep.insert(deep.end(), {0xA0, 0x80});
    // Each of the 1000 nested strings is opened and none is closed. The reader must end damaged
    // without producing content.
    for (int i = 0; i < 1000; ++i)
        deep.insert(deep.end(), {0x24, 0x80});
    // A length of nine bytes, and a tag number that never ends.
    Bytes longLength = versionAndSha256;
    longLength.insert(longLength.end(), {0x30, 0x89, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    Bytes longTag = versionAndSha256;
    longTag.insert(longTag.end(), {0x3F, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 0x00});

    struct Case {
        const char* name;
        Bytes bytes;
        SignedDataEnd end;
        std::string content;
    };
    const Case cases[] = {
        {"content claims 4 GiB", signedDataAround(claim), SignedDataEnd::damaged, "abc" + std::string(6, '\0')},
        {"certificates claim 4 GiB", signedDataAround(bigSet), SignedDataEnd::tooLarge, "x"},
        {"nested 1000 deep", signedDataAround(deep), SignedDataEnd::damaged, ""},
        {"nine length bytes", signedDataAround(longLength), SignedDataEnd::damaged, ""},
        {"endless tag number", signedDataAround(longTag), SignedDataEnd::damaged, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each hostile case is read one byte at a time and also in a single feed; both must give
        // the same ending and content.
        for (std::size_t slice : {std::size_t{1}, c.bytes.size()}) {
            Read read = readInSlices(c.bytes, slice);
            EXPECT_EQ(read.end, c.end);
            EXPECT_EQ(read.content, c.content);
        }
    }
}

}  // namespace
}  // namespace vexfold
