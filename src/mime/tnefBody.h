// tnefBody - a TNEF part (winmail.dat) unpacked into the files it carries
//
// A part of type application/ms-tnef or application/vnd.ms-tnef, or one named
// winmail.dat, is decoded into an unnamed spool and read by the TNEF decoder. Each
// attachment becomes an output file under its long name (PidTagAttachLongFilename),
// else its short one (attAttachTitle, PidTagAttachFilename), with its MIME tag as
// type (else the type its name suggests); its data is spooled until the name is
// known, which comes after the data. The message body (attBody, PidTagBody, or
// PidTagRtfCompressed decompressed to RTF; the first of them) becomes the pending
// description, or with extractText a file of its own (text/plain or text/rtf).
// An embedded message (a PidTagAttachDataObject holding IID_IMessage) is read the
// same way, nested at most maxNestingDepth deep (a deeper one is not read).
//
// Once unpacked the part itself is not written, unless keepWrappers. A part that
// is not TNEF, ends inside an attribute, holds a property list that cannot be read
// or fails a checksum outside an attachment's data is written as the file it came
// as, with a warning ("<name> <problem>; saved as it is"). An attachment's data
// that fails its checksum is kept with "<name> was corrupted in transit (TNEF
// checksum)".
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "mime/headerBlock.h"
#include "mime/parameters.h"

namespace vexfold {

struct BodyReader;

// True for a part of a TNEF type or named winmail.dat (any case, in any directory).
bool isTnefPart(const char* contentType, const std::optional<std::string>& name);
// Unpacks the rest of reader's part as TNEF (see above). 0 when the part was
// unpacked or written, 1 when nothing could be written.
int writeTnefBody(BodyReader* reader, const char* contentType, ParameterList parameters, TransferEncoding encoding,
                  const char* disposition, const char* contentMd5, bool extractText);
// Unpacks the TNEF stream in stream (read from its current position to its end);
// name is the part's name for warnings. True when it was unpacked whole.
bool unpackTnef(std::FILE* stream, const char* name, bool extractText);

}  // namespace vexfold
