// compressors - gzip, bzip2, xz and zstd streams made by each library's own encoder,
// for the tests and the fuzz target of compressed inputs
//
// Each returns the whole stream for raw, or "" when the library fails (a test then
// fails on the bytes it unpacks). The zstd frame carries its checksum, as the zstd
// command writes it.
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <string>

namespace vexfold::test {

inline std::string gzipOf(const std::string& raw) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::string out(deflateBound(&z, raw.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    bool ended = deflate(&z, Z_FINISH) == Z_STREAM_END;
    out.resize(ended ? z.total_out : 0);
    deflateEnd(&z);
    return out;
}

inline std::string bzip2Of(const std::string& raw) {
    std::string out(raw.size() + raw.size() / 100 + 600, '\0');
    auto length = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(raw.data()), static_cast<unsigned>(raw.size()),
                                 9, 0, 0) != BZ_OK)
        return {};
    out.resize(length);
    return out;
}

inline std::string xzOf(const std::string& raw) {
    std::string out(lzma_stream_buffer_bound(raw.size()), '\0');
    std::size_t length = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(raw.data()),
                                raw.size(), reinterpret_cast<std::uint8_t*>(out.data()), &length,
                                out.size()) != LZMA_OK)
        return {};
    out.resize(length);
    return out;
}

inline std::string zstdOf(const std::string& raw) {
    std::string out(ZSTD_compressBound(raw.size()), '\0');
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    std::size_t length = ZSTD_compress2(context, out.data(), out.size(), raw.data(), raw.size());
    ZSTD_freeCCtx(context);
    out.resize(ZSTD_isError(length) ? 0 : length);
    return out;
}

}  // namespace vexfold::test
