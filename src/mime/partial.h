// partial - message/partial fragments kept in the store and reassembled across runs
//
// processPartial stores one fragment under the directory of its "id" (number n as
// file "<n>", the total in "CT"), rebuilding the header of fragment 1 from the
// enclosing and the inner header. When every fragment is present it joins them into
// "FULL"; once that is complete on disk the fragments and the count file go, the
// joined message is read as a new message, and then it and the (empty) directory
// go; when a file of the joined message was not written, "FULL" stays for a later
// run to unpack. All of it runs holding the id's directory, so runs at the same time never
// interleave, and a run killed anywhere leaves the store complete: given the same
// inputs again, the message is finished once at the end of that run (the held-over
// collections of files/collection).
// Prints "Saving part N [of T ]ID" through announce; a fragment without a usable
// number, total or id is warned about and dropped, and a store file that cannot be
// written is reported with its path.
#pragma once

#include <string>

#include "mime/parameters.h"

namespace vexfold {

struct BodyReader;

// Returns 0 when the fragment was stored (complete or not), 1 when refused or a file
// operation failed; the part is read to its end either way.
int processPartial(BodyReader* reader, const char* headerBlock, ParameterList parameters, bool extractText);
// Joins and unpacks a message whose fragments 1 to total are all stored in directory
// (held); with total 0, unpacks what a killed run joined. Its collections' finish.
int finishMessage(const std::string& directory, int total, bool extractText);

}  // namespace vexfold
