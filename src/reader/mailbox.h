// mailbox - an input in the mbox family, handed out one message at a time
//
// An input whose first line begins with "From " is a mailbox (RFC 4155). It is split
// into messages at every line that begins with "From " and follows an empty line;
// such an envelope line, and the empty line in front of it, belong to no message. In
// a message, a line that begins with one or more '>' and then "From " loses one '>'.
// Inside a multipart opened by the message's Content-Type header, such a "From " line
// is body text when the multipart's closing delimiter line follows before the next
// one, within 1 MiB (a patch from git format-patch in an attachment).
// The split happens as the converted bytes stream by, in one staging block of the
// input's size: no message is ever held whole, and an envelope line of any length is
// passed over in blocks.
//
// While a message is being read, readInputBlock and readInputLine end at its end, as
// they would at the end of an input of its own; nextMailboxMessage passes over what
// the message has left unread and starts the next one.
//
//   startMailbox        before the first read: true (and splitting on) for a mailbox
//   nextMailboxMessage  true when another message follows; then it is the current one
//   mailboxMessageIndex 1 for the first message of a mailbox, 0 for other inputs
//   messageOffset       where the current message begins among the input's raw bytes
//   messageLength       its length in raw bytes, after passing over its unread rest
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader/inputStream.h"

namespace vexfold {

// Looks at the first line of an input nothing has read yet. For a mailbox it
// switches splitting on, passes over the first envelope line and returns true.
bool startMailbox(InputStream* in);
// Discards the rest of the current message; true when another message follows, which
// is then read as the current one.
bool nextMailboxMessage(InputStream* in);
// The number of the current message in its mailbox, from 1; 0 when in is no mailbox.
long mailboxMessageIndex(const InputStream* in);
// The raw offset of the current message's first byte: after its envelope line in a
// mailbox, 0 for other inputs.
std::uint64_t messageOffset(const InputStream* in);
// Passes over the unread rest of the current message and returns its raw length: up
// to the empty line before the next envelope line, or the end. For other inputs,
// the raw bytes read so far.
std::uint64_t messageLength(InputStream* in);

}  // namespace vexfold
