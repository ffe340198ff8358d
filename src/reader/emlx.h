// emlx - Apple Mail's files of one message each (.emlx, .partial.emlx)
//
// Such a file holds a line with the message's length in bytes, the message, and
// then a property list of Apple Mail's own (flags, dates) that is no part of it.
// startEmlx passes over the length line and ends the input after the message, so
// the list is never read. An input whose first line is no length is left as it is.
//
//   startEmlx  before the first read: true when the length line was found and used
#pragma once

#include "reader/inputStream.h"

namespace vexfold {

// Looks at the first line of an input nothing has read yet; when it is a length
// line (digits, blanks around them), the input becomes the message it announces.
bool startEmlx(InputStream* in);

}  // namespace vexfold
