// md5Test - MD5 against RFC 1321's test suite, padding lengths and piecewise feeding
//
// Expected texts are the RFC 2045 base64 form of the listed hex digests; the
// padding-length digests were taken with md5sum.
#include "decode/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vexfold {
namespace {

// digestToBase64 of text fed in pieces of pieceSize bytes (0: one call).
std::string digestText(const std::string& text, std::size_t pieceSize = 0) {
    // Md5Context is filled by MD5Init before any MD5Update. All three MD5 calls take its address,
    // so one context carries the running state through every piece.
    Md5Context context;
    MD5Init(&context);
    if (pieceSize == 0) {
        MD5Update(&context, text.data(), text.size());
    } else {
        // Each step feeds at most pieceSize bytes, and std::min trims the last piece to what is
        // left. A 10-byte text with pieceSize 3 goes in as 3, 3, 3 and 1 bytes.
        for (std::size_t at = 0; at < text.size(); at += pieceSize)
            MD5Update(&context, text.data() + at, std::min(pieceSize, text.size() - at));
    }
    // digestToBase64 hands back a heap string that is released with std::free, so it is copied
    // into result first.
    char* digest = digestToBase64(&context);
    std::string result = digest;
    std::free(digest);
    return result;
}

// length bytes of a fixed pattern over '0'..'z'.
std::string pattern(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += static_cast<char>('0' + (i * 7) % 75);
    return text;
}

// Each row carries one digest in two spellings: hex to check MD5Final's raw bytes, and base64 to
// check digestToBase64.
struct DigestCase {
    const char* name;
    std::string input;
    const char* hex;
    const char* base64;
};

// All three digest tests walk this one table, so a row added here is checked raw, in base64 and
// fed in pieces.
const DigestCase rfcSuite[] = {
    {"empty", "", "d41d8cd98f00b204e9800998ecf8427e", "1B2M2Y8AsgTpgAmY7PhCfg=="},
    {"a", "a", "0cc175b9c0f1b6a831c399e269772661", "DMF1ucDxtqgxw5niaXcmYQ=="},
    {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72", "kAFQmDzST7DWlj99KOF/cg=="},
    {"message digest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0", "+WtpfXy3k41SWi8xqvFh0A=="},
    {"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", "w/zT12GS5AB9+0lsymfhOw=="},
    {"alphanumerics", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f", "0XSrmNJ32fWlYRwsn0Gdnw=="},
    {"eight times 1234567890", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a", "V+30oivjyVWsSdouIQe2eg=="},
    // One final block (55), two final blocks (56, 63), whole blocks (64, 128), one byte over (65).
    {"55 bytes", pattern(55), "499ea877c1a61a5b069c0d5dda4e7bac", "SZ6od8GmGlsGnA1d2k57rA=="},
    {"56 bytes", pattern(56), "bfbbd9a327bd0a85b6bb5fbf48f22220", "v7vZoye9CoW2u1+/SPIiIA=="},
    {"63 bytes", pattern(63), "ed69c4a251108b5dd664a699646d38b5", "7WnEolEQi13WZKaZZG04tQ=="},
    {"64 bytes", pattern(64), "6cbca87ac7fa4b3d7d89b41766270c86", "bLyoesf6Sz19ibQXZicMhg=="},
    {"65 bytes", pattern(65), "eaa4788680d98d0d28c613130a774de3", "6qR4hoDZjQ0oxhMTCndN4w=="},
    {"128 bytes", pattern(128), "7b85746e346ee9f308ce73b1ec83357b", "e4V0bjRu6fMIznOx7IM1ew=="},
    {"1000 bytes", pattern(1000), "a98e1dcec91a03e6fd9a367a124a24cb", "qY4dzskaA+b9mjZ6Ekokyw=="},
};

TEST(Md5, DigestBytesMatchTheReferenceDigests) {
    for (const DigestCase& row : rfcSuite) {
        SCOPED_TRACE(row.name);
        Md5Context context;
        MD5Init(&context);
        MD5Update(&context, row.input.data(), row.input.size());
        std::uint8_t digest[16];
        MD5Final(digest, &context);
        // Each snprintf of size 3 writes two digits and a terminator, and the next pass overwrites
        // that terminator. The last pass leaves the terminator at hex[32].
        char hex[33];
        for (int i = 0; i < 16; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_STREQ(hex, row.hex);
    }
}

TEST(Md5, Base64FormIsTwentyTwoCharactersAndTwoPads) {
    for (const DigestCase& row : rfcSuite) {
        SCOPED_TRACE(row.name);
        std::string text = digestText(row.input);
        EXPECT_EQ(text, row.base64);
        // Sixteen digest bytes take 22 base64 characters plus two '=' pads, 24 in all.
        EXPECT_EQ(text.size(), 24u);
    }
}

TEST(Md5, PiecesGiveTheSameDigestAsOneCall) {
    for (const DigestCase& row : rfcSuite) {
        // Sizes 63, 64 and 65 straddle the 64-byte block, so a partial block has to carry over
        // correctly between MD5Update calls.
        for (std::size_t pieceSize : {1, 3, 63, 64, 65}) {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(pieceSize));
            EXPECT_EQ(digestText(row.input, pieceSize), row.base64);
        }
    }
}

TEST(Md5, EmptyUpdatesChangeNothing) {
    Md5Context context;
    MD5Init(&context);
    // Zero-length updates, one of them with a null pointer, must leave the state as it was. The
    // digest must then equal the "abc" row.
    MD5Update(&context, "", 0);
    MD5Update(&context, "ab", 2);
    MD5Update(&context, nullptr, 0);
    MD5Update(&context, "c", 1);
    char* digest = digestToBase64(&context);
    EXPECT_STREQ(digest, "kAFQmDzST7DWlj99KOF/cg==");
    std::free(digest);
}

TEST(Md5, FinalClearsTheContext) {
    Md5Context context;
    MD5Init(&context);
    MD5Update(&context, "abc", 3);
    std::uint8_t digest[16];
    MD5Final(digest, &context);
    Md5Context zero;
    std::memset(&zero, 0, sizeof zero);
    // After MD5Final every byte of the context must compare equal to a memset-zeroed context.
    EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0);
}

}  // namespace
}  // namespace vexfold
