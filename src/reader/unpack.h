// unpack - compressed inputs (gzip, bzip2, xz, zstd) turned back into their bytes
//
// An input is compressed when its first bytes are the magic number of one of the
// four formats; its name plays no part. An Unpacker reads the compressed bytes from
// a descriptor through its own 64 KiB block and hands out what they unpack to,
// streaming: the libraries' state is all it holds besides that block. Several gzip
// members, bzip2 streams, xz streams or zstd frames one after another are one input.
// Memory beyond unpackMemoryLimit (an xz dictionary, a zstd window) is refused.
//
// A stream that is corrupt, ends early, or needs too much memory ends the bytes
// handed out where the damage begins; unpackFault then describes it with how far
// the input was read. A read error of the descriptor ends them too and is left to
// the caller.
//
//   compressionOf       the format whose magic number begins bytes, if any
//   openUnpacker        an unpacker, given the first bytes already read
//   unpackBytes         up to count unpacked bytes; 0 at the end or on damage
//   compressedBytesSinceAsked  compressed bytes read since the last call (any thread)
//   unpackFault         "" when the stream was sound so far, else its damage
//   closeUnpacker       release the unpacker and the library's state
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexfold {

enum class Compression { none, gzip, bzip2, xz, zstd };

struct Unpacker;

// The most an xz or zstd stream may need for its dictionary or window.
inline constexpr std::uint64_t unpackMemoryLimit = 256ull * 1024 * 1024;
// The most bytes compressionOf looks at.
inline constexpr std::size_t compressionMagicLength = 6;

// The format whose magic number begins the count bytes at bytes; none for a shorter input.
Compression compressionOf(const char* bytes, std::size_t count);
// An unpacker of kind that takes the count bytes at first (already read from the
// descriptor) before anything it reads itself.
Unpacker* openUnpacker(Compression kind, const char* first, std::size_t count);
// Unpacks into into until count bytes are there, the stream ends or is damaged, or
// a read of descriptor fails (its errno goes to error); returns how many.
std::size_t unpackBytes(Unpacker* unpacker, int descriptor, char* into, std::size_t count, int& error);
// Compressed bytes read from the descriptor since the last call (since openUnpacker
// at the first: the first bytes count as seen). One thread may ask while another unpacks.
std::size_t compressedBytesSinceAsked(Unpacker* unpacker);
// "corrupt gzip data after N bytes (M unpacked)" and the like; "" when there was no damage.
std::string unpackFault(const Unpacker* unpacker);
// Releases the unpacker. Null is ignored.
void closeUnpacker(Unpacker* unpacker);

}  // namespace vexfold
