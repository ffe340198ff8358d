// partial - message/partial fragments kept in the store and reassembled across runs
//
// processPartial stores one fragment under the directory of its "id" (number n as
// file "<n>", the total in "CT"), rebuilding the header of fragment 1 from the
// enclosing and the inner header. When every fragment is present it joins them into
// "FULL", reads that as a new message, and removes the fragments, the joined file,
// the count file and the directory. Prints "Saving part N [of T ]ID" through
// announce; warnings and file errors as the failure table of the store describes.
// Returns 0 when the fragment was stored (complete or not), 1 when refused or a file
// operation failed; the part is read to its end either way.
#pragma once

#include "mime/parameters.h"

namespace vexfold {

struct BodyReader;

int processPartial(BodyReader* reader, const char* headerBlock, ParameterList parameters, bool extractText);

}  // namespace vexfold
