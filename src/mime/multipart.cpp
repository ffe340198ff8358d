// multipart - multipart bodies, digests and AppleDouble pairs
#include "mime/multipart.h"

#include <climits>

#include "base/memory.h"
#include "base/provenance.h"
#include "base/report.h"
#include "files/pendingDescription.h"
#include "mime/dispatch.h"
#include "reader/bodyReader.h"

namespace vexfold {

int processMultipart(BodyReader* reader, const char* contentType, ParameterList parameters, bool extractText) {
    // Digest parts default to whole messages; AppleDouble marks only its own parts.
    bool digest = compareNoCase(contentType, "multipart/digest") == 0;
    bool appleDouble = compareNoCase(contentType, "multipart/appledouble") == 0;
    const char* defaultType = digest ? "message/rfc822" : "text/plain";

    const char* boundary = findParameter(parameters, "boundary");
    if (boundary == nullptr) {
        printWarning("multipart message has no boundary parameter");
        boundary = "";
    }
    pushBoundary(reader, boundary);
    restartLine(reader);  // a delimiter on the body's first line ends an empty preamble
    skipToEnd(reader);
    // Part numbers saturate, as every count from a message does.
    for (int number = 1; consumeBoundaryLine(reader) == 0; number += number < INT_MAX ? 1 : 0) {
        partPath.push_back(number);
        processMessage(reader, defaultType, appleDouble, extractText, PartKind::part);
        partPath.pop_back();
    }
    skipToEnd(reader);  // the epilogue

    // A description no file of this multipart took must not attach to a later file.
    dropDescription();
    return 0;
}

}  // namespace vexfold
