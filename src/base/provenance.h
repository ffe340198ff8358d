// provenance - where the file being written comes from, for its --json event
//
// The run loop marks each message of an input: its byte offset in the input as
// read, and its length once it has ended. mime numbers the parts as IMAP does
// (1.2.3; the body of a message that is not multipart is 1; the parts of an
// attached message follow the attached part's number), keeps the headers of each
// message it enters (Message-ID, Date, From, Subject decoded to UTF-8) and says what
// the part being saved declared: its type, name and transfer encoding; the text
// scanner says which encoding a file found in a text part was in. report reads all
// of it when it makes a file event. Nothing is kept unless provenanceWanted.
//
// A header value is kept to its first maxFactLength bytes (never half a UTF-8
// character), so that nested messages cannot make the kept facts grow past a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexfold {

// Set with --json: the facts below are kept.
extern bool provenanceWanted;

inline constexpr std::size_t maxFactLength = 4096;

// A message entered: its headers and, for an attached one, its part number.
struct MessageFacts {
    std::optional<std::string> messageId, date, from, subject;
    std::string part;  // "" for the outermost message
};

// What the part being saved declared; each absent when not declared.
struct PartFacts {
    std::optional<std::string> declaredType, declaredName;
    std::optional<std::string> encoding;
};

// The part numbers of the part being read, outermost first.
extern std::vector<int> partPath;
// The messages entered and not yet left, outermost first.
extern std::vector<MessageFacts> openMessages;
// The leaf being saved.
extern PartFacts currentPart;

// "1.2.3" for the path, "1" for an empty one (the body of a single-part message).
std::string partPathText();
// value cut to maxFactLength bytes at a character boundary; none for null.
std::optional<std::string> factText(const char* value, std::size_t length);

}  // namespace vexfold
