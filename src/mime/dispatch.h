// dispatch - one message or body part: read its header, settle its type, act on it
//
// processMessage reads the header block, takes the Content-Type (or defaultType
// when it is absent or has no '/'), and hands the rest of the part to the action
// for its type. Every action reads the part to the end the reader reports, so a
// multipart loop always finds the next delimiter line. Returns the action's result:
// 0 when handled normally, 1 when not (no caller acts on it).
//
// Warnings: "ignoring invalid content encoding on message/rfc822", "... on
// message/partial", "... on multipart"; "ignoring part nested too deeply" for a part
// beyond the nesting limit, which is skipped whole.
#pragma once

namespace vexfold {

struct BodyReader;

// Nested messages and multiparts (and reassembled messages) deeper than this are
// skipped, so hostile input cannot exhaust the stack.
inline constexpr int maxNestingDepth = 100;

// Where the part that processMessage reads stands, for its part number (provenance).
enum class PartKind {
    message,  // a whole message: an input's, or one attached (message/rfc822)
    part,     // a part of a multipart, whose number the caller has pushed
    inText,   // MIME met inside a text part: it keeps that part's number
    joined,   // a message joined from stored fragments: numbered afresh
};

int processMessage(BodyReader* reader, const char* defaultType, bool inAppleDouble, bool extractText, PartKind kind);

}  // namespace vexfold
