// report - every text vexfold prints, formatted in one place
#include "base/report.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/provenance.h"
#include "base/settings.h"

namespace vexfold {

namespace {

using Json = nlohmann::ordered_json;

// The --strict-exit status: 0, 2 (an input yielded nothing) or 3 (something failed).
int worstOutcome = 0;

// Keeps the most severe outcome seen so far, so the order of reports does not matter: a 3 followed
// by a 2 leaves 3, and a 2 followed by a 3 gives 3.
void noteOutcome(int outcome) {
    if (outcome > worstOutcome)
        worstOutcome = outcome;
}

// The status line of --progress is on the terminal now; standard output goes to
// a terminal too (then its lines are written over the status line as well).
bool statusShown = false;
// Set by reportProgress from isatty on its first drawing. Before that, statusShown is false, so no
// caller reads it.
int resultsOnTerminal = -1;  // -1 until the first drawing looks

// Before a line on standard error.
void hideStatus() {
    // A line on standard error always shares the terminal with the status line, so the status is
    // wiped first; the next reportProgress redraws it.
    if (statusShown)
        clearProgress();
}

// Before a line on standard output: a line that goes to a file leaves the status alone.
void hideStatusFromResult() {
    // A result line sent to a file or pipe cannot disturb the status line, so the status stays.
    if (statusShown && resultsOnTerminal == 1)
        clearProgress();
}

// Counts the files reported as created. createdFileCount hands it to the progress line, which
// subtracts the count taken when the line started.
long createdFiles = 0;

// What the JSON events say about where they come from.
std::optional<std::string> currentInput;
// The message number within the current input; jsonEvent adds a "message" field only while it is
// above 0.
long currentMessage = 0;
// Kept in both output modes so that reportMessageOffset can answer. messageOffset below is set
// only with --json.
std::uint64_t currentMessageOffset = 0;

// Events wait here while a file is written (its event waits for the byte count and
// the check) and while a message of an input is read (its file events wait for the
// message's length); the events that come meanwhile wait behind them, so the order
// stays that of the text.
std::deque<Json> heldEvents;
// openFile stays valid while fileOpen is true: events are only appended at the back of the deque,
// and the deque is emptied only by releaseHeldEvents, which clears fileOpen first.
bool fileOpen = false;  // heldEvents[openFile] is the event of the file being written
std::size_t openFile = 0;
// True while a message's events wait for endReportedMessage to fill in their origin length.
bool messageOpen = false;
std::uint64_t messageOffset = 0;
// --hash: the digest's name, and the text line of the file being written, which
// waits for the digest.
const char* digestName = nullptr;
// Text mode only: the line of a created file, held until reportOutputClosed can append its byte
// count or digest.
std::optional<std::string> heldFileLine;
// --list: the line of a description goes out after the line of its file, which
// waits for the close.
std::optional<std::string> heldDescriptionLine;
// The check of a file whose event is not made yet, and whether it matched.
std::optional<std::pair<FileCheck, bool>> checkBeforeAnnouncement;
// Named in the "file" field of a later description event.
std::string lastFileName;
// Past this many held events they go out without their final figures.
constexpr std::size_t maxHeldEvents = 256;

// One JSON object on a line; bytes that are not UTF-8 become U+FFFD.
std::string jsonLine(const Json& event) {
    std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace);
    line += '\n';
    return line;
}

// Every JSON line goes to standard output, so only a status line on the same terminal has to be
// cleared.
void writeLine(const std::string& line) {
    hideStatusFromResult();
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// The fileOpen flag is cleared so that openFile is never used as an index into the emptied deque.
// Moving the events out and then clearing the member leaves heldEvents empty for later pushes,
// whatever state the move left it in.
void releaseHeldEvents() {
    fileOpen = false;
    std::deque<Json> events = std::move(heldEvents);
    heldEvents.clear();
    for (const Json& event : events)
        writeLine(jsonLine(event));
}

// The file being written has its figures; its event goes out unless a message holds it.
void settleOpenFile() {
    fileOpen = false;
    if (!messageOpen)
        releaseHeldEvents();
}

// Gives JSON null for an absent fact, so each key is always present in the event.
Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Where the file comes from: its part, what the part declared, and the message.
void addProvenance(Json& event) {
    // An empty path gives null here, not the "1" that partPathText would return.
    event["part"] = partPath.empty() ? Json(nullptr) : Json(partPathText());
    event["declaredType"] = optionalText(currentPart.declaredType);
    event["declaredName"] = optionalText(currentPart.declaredName);
    event["encoding"] = optionalText(currentPart.encoding);
    // Without an open message, origin is null instead of an object, so endReportedMessage will not
    // look for a length in this event.
    if (!messageOpen) {
        event["origin"] = nullptr;
        return;
    }
    Json origin;
    origin["offset"] = messageOffset;
    // Null until endReportedMessage writes the message's length into every held event that has an
    // origin object.
    origin["length"] = nullptr;
    // With no message facts recorded, every header field comes out null.
    MessageFacts none;
    const MessageFacts& facts = openMessages.empty() ? none : openMessages.back();
    origin["messageId"] = optionalText(facts.messageId);
    origin["date"] = optionalText(facts.date);
    origin["from"] = optionalText(facts.from);
    origin["subject"] = optionalText(facts.subject);
    // The outermost message has an empty part, which becomes null.
    origin["part"] = facts.part.empty() ? Json(nullptr) : Json(facts.part);
    event["origin"] = std::move(origin);
}

// A new event with its kind and origin.
Json jsonEvent(const char* kind) {
    // Every event starts with the same keys in the same order, because ordered_json keeps
    // insertion order.
    Json event;
    event["event"] = kind;
    if (currentInput)
        event["input"] = *currentInput;
    else
        event["input"] = nullptr;
    if (currentMessage > 0)
        event["message"] = currentMessage;
    return event;
}

// An event is written at once only when nothing is queued and no file or message is pending.
// Otherwise it joins the queue, so that the output follows the order of the text.
void emit(Json event) {
    if (heldEvents.empty() && !fileOpen && !messageOpen) {
        writeLine(jsonLine(event));
        return;
    }
    heldEvents.push_back(std::move(event));
    // At 256 queued events, everything goes out, including an open file's event with its
    // provisional figures (bytes 0, check "none"). Because fileOpen is then false,
    // reportOutputClosed and reportFileCheck no longer change that event.
    if (heldEvents.size() >= maxHeldEvents)
        releaseHeldEvents();
}

// Lines already printed come first where both streams meet.
void flushResults() {
    // The status line is wiped, and flushing stdout makes buffered result lines appear before the
    // standard error text that follows.
    hideStatus();
    std::fflush(stdout);
}

// Printed to standard error by printUsage and to standard output by printHelp.
constexpr const char* usageLine =
    "usage: vexfold [-f | -u | --list] [-q] [-t] [-C directory] [--json] [--progress] [--strict-exit] [--sync] "
    "[files...]\n"
    "       vexfold [--json] [--strict-exit] --pending | --expire DAYS\n"
    "       vexfold -h | --help | --version\n";

// One line per option, in the order --help shows them.
constexpr const char* optionHelp =
    "  -f                replace existing files\n"
    "  -u                never lose a body to a taken name: write NAME-1.ext, ... unless\n"
    "                    the same bytes are there already (not with -f)\n"
    "  --list            report what a run would write and write nothing (not with -f or -u)\n"
    "  -q                quiet: no lines for stored pieces\n"
    "  -t                save text parts as files instead of descriptions\n"
    "  -C directory      change to directory first; output goes there\n"
    "  --json            print every line as a JSON object on standard output\n"
    "  --pending         list the incomplete collections in the store; read no input\n"
    "  --expire DAYS     remove the collections whose newest piece is older than DAYS\n"
    "  --progress        keep a status line on standard error when it is a terminal\n"
    "  --strict-exit     exit 3 when something failed, 2 when an input yielded nothing\n"
    "  --hash ALGORITHM  give the sha256, sha1 or md5 digest of every file written\n"
    "  --files-from FILE also read the inputs FILE names, one a line (- standard input)\n"
    "  -0                the names of --files-from end with NUL bytes, not newlines\n"
    "  --merge-store DIR take the pieces of the store a run with TMP=DIR made into this one\n"
    "  --keep-wrappers   also write a winmail.dat or signed .p7m that was unpacked\n"
    "  --smime-key FILE  open encrypted S/MIME parts with the PEM key and certificate in FILE\n"
    "  --sync            sync every file to disk before its line is printed\n"
    "  -h, --help        show this help and exit\n"
    "  --version         show the version and exit\n"
    "files may be messages, mbox mailboxes, Maildir directories, Apple Mail .emlx files and\n"
    "Messages folders, or - for standard input, each also compressed with gzip, bzip2, xz or zstd\n"
    "found in them: MIME parts, message/partial, uuencode, xxencode, yEnc, BinHex 4.0,\n"
    "TNEF (winmail.dat), S/MIME (smime.p7m)\n";
// "<name>" or "<name> part N" (part 0: the whole file), shown safely.
std::string yencSubject(const char* name, int part) {
    // For example, ("a.bin", 3) gives "a.bin part 3", and ("a.bin", 0) gives "a.bin". Control
    // bytes in the name become '?'.
    std::string text = showSafely(name);
    if (part != 0)
        text += " part " + std::to_string(part);
    return text;
}

}  // namespace

// The version line comes first. The exit status is 1 because usage is shown only after bad
// arguments.
void printUsage() {
    std::fprintf(stderr, "vexfold version %s\n", versionText);
    std::fputs(usageLine, stderr);
    std::exit(1);
}

// Only prints the message; the caller decides whether to stop.
void reportUniqueWithOverwrite() { std::fputs("vexfold: -u and -f cannot be used together\n", stderr); }
// Help was asked for, so it goes to standard output and the exit status is 0.
void printHelp() {
    std::fputs(usageLine, stdout);
    std::fputs(optionHelp, stdout);
    std::exit(0);
}

void printVersion() {
    std::printf("vexfold %s\n", versionText);
    std::exit(0);
}

namespace {
// The warnings of a worker thread that holds them (holdWarnings).
thread_local std::vector<std::string>* heldWarnings = nullptr;
}  // namespace

// On a thread that holds warnings, the raw text is only appended to the held vector; nothing is
// printed or turned into an event.
void printWarning(const char* text) {
    if (heldWarnings != nullptr) {
        heldWarnings->emplace_back(text);
        return;
    }
    if (jsonOutput) {
        Json event = jsonEvent("warning");
        std::string_view shown(text);
        // Trailing newlines are dropped in JSON, so "bad part\n\n" becomes "bad part"; the text
        // path prints the text unchanged after its prefix.
        while (!shown.empty() && shown.back() == '\n')
            shown.remove_suffix(1);
        event["text"] = shown;
        emit(event);
        return;
    }
    // Lines already on standard output come before the warning.
    flushResults();
    std::fprintf(stderr, "vexfold: warning: %s\n", text);
}

// Passing null makes the calling thread print its warnings again. The vector belongs to the
// caller.
void holdWarnings(std::vector<std::string>* held) { heldWarnings = held; }

// foundSomething is set even under -q, so a quiet run still counts as having found something.
void announce(const char* text) {
    foundSomething = true;
    if (!quietMode) {
        hideStatusFromResult();
        std::printf("%s\n", text);
    }
}

// Bytes below 0x20 and DEL become '?', so "a\tb" shows as "a?b". Bytes from 0x80 upward are kept,
// so UTF-8 text stays readable.
std::string showSafely(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = '?';
    }
    return shown;
}

namespace {

// The length of the well-formed UTF-8 character at the start of text (shortest
// form, no surrogates, at most U+10FFFF), or 0.
std::size_t utf8Length(std::string_view text) {
    // The caller passes a non-empty view, so reading byte 0 is always in range.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    // Leads 0x80 to 0xC1 (continuation bytes and overlong two-byte forms) and 0xF5 to 0xFF get
    // length 0.
    std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    // A character cut short by the end of the text counts as malformed.
    if (length == 0 || text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    }
    unsigned char second = byte(1);
    // These second-byte limits reject overlong three- and four-byte forms (E0, F0), the surrogates
    // U+D800 to U+DFFF (ED), and code points above U+10FFFF (F4). For example, ED A0 80 returns 0,
    // and C3 A9 (é) returns 2.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

}  // namespace

// Builds a display form of a store key. Well-formed UTF-8 characters are copied whole, each bad
// byte becomes one '?', and showSafely then masks control bytes.
std::string shownKey(std::string_view key) {
    constexpr std::size_t maxShown = 200;
    std::string shown;
    std::size_t i = 0;
    while (i < key.size()) {
        std::size_t length = utf8Length(key.substr(i));
        // The shown text stops at 200 bytes without splitting a character. For example, after 199
        // ASCII bytes a two-byte character would make 201, so the result is those 199 bytes plus
        // "...".
        if (shown.size() + std::max<std::size_t>(length, 1) > maxShown)
            return showSafely(shown) + "...";
        if (length == 0) {
            shown += '?';
            ++i;
        } else {
            shown.append(key, i, length);
            i += length;
        }
    }
    return showSafely(shown);
}

// In text mode the line is printed now or held. In JSON mode the event goes into the queue as the
// open file, whose figures later calls fill in.
void reportOutputFile(const char* name, const char* contentType, bool created) {
    if (created)
        ++createdFiles;
    if (!jsonOutput) {
        std::string line = std::string(listOnly ? "would write " : "") + name + " (" + showSafely(contentType) + ")";
        // A line still held from an earlier file goes out first, so lines never swap order.
        if (heldFileLine) {
            // A file still open when the next one comes goes out without its digest.
            hideStatusFromResult();
            std::printf("%s\n", heldFileLine->c_str());
            heldFileLine.reset();
        }
        // In list mode a file that would not be created prints no line of its own.
        if (listOnly && !created)
            return;  // the error says why it would not be written
        // The line waits for reportOutputClosed when something must be added after the write (a
        // digest, or the byte count in list mode) or when --sync must finish first.
        if (created && (digestName != nullptr || syncOutputs || listOnly)) {
            heldFileLine = std::move(line);
            return;
        }
        hideStatusFromResult();
        std::printf("%s\n", line.c_str());
        return;
    }
    // The previous file's event is finished before the new one takes the openFile slot.
    if (fileOpen)
        settleOpenFile();
    lastFileName = name;
    Json event = jsonEvent("file");
    event["name"] = name;
    event["type"] = contentType;
    event["written"] = created;
    // A created file starts at 0 bytes until reportOutputClosed gives the real count. A file that
    // was not created has null.
    event["bytes"] = created ? Json(0) : Json(nullptr);
    event["check"] = "none";
    event["result"] = nullptr;
    event["description"] = nullptr;
    if (provenanceWanted)
        addProvenance(event);
    if (!created) {
        emit(std::move(event));
        return;
    }
    // This is pushed directly rather than through emit, so the event waits even when the queue was
    // empty, and the cap is not checked here.
    heldEvents.push_back(std::move(event));
    fileOpen = true;
    openFile = heldEvents.size() - 1;
    // A check reported before this file was announced is applied now that its event exists.
    if (checkBeforeAnnouncement) {
        auto [check, matched] = *checkBeforeAnnouncement;
        checkBeforeAnnouncement.reset();
        reportFileCheck(check, matched);
    }
}

// In JSON mode the open file's event also records the description's name. Text mode prints
// nothing.
void reportDescriptionAttached(const char* descriptionName) {
    if (!jsonOutput)
        return;
    Json event = jsonEvent("description");
    event["name"] = descriptionName;
    event["file"] = lastFileName;
    if (fileOpen)
        heldEvents[openFile]["description"] = descriptionName;
    emit(std::move(event));
}

// In text mode, while a file line is still held, the description's line waits behind it and is
// printed by reportOutputClosed right after it.
void reportListedDescription(const char* descriptionName, long long bytes, const char* fileName) {
    if (!jsonOutput) {
        std::string line =
            "would write " + std::string(descriptionName) + " (description) " + std::to_string(bytes) + " bytes";
        if (heldFileLine) {
            heldDescriptionLine = std::move(line);
            return;
        }
        hideStatusFromResult();
        std::printf("%s\n", line.c_str());
        return;
    }
    Json event = jsonEvent("description");
    event["name"] = descriptionName;
    event["file"] = fileName != nullptr ? Json(fileName) : Json(nullptr);
    event["bytes"] = bytes;
    if (fileOpen)
        heldEvents[openFile]["description"] = descriptionName;
    emit(std::move(event));
}

// The check is recorded in the open file's event, for example check "crc32" with result
// "mismatch". FileCheck::none gives result null.
void reportFileCheck(FileCheck check, bool matched) {
    if (!jsonOutput)
        return;
    // With no file open, the check waits in checkBeforeAnnouncement until the next created file is
    // reported.
    if (!fileOpen) {
        // A -u file is announced only when it is closed, after its check.
        checkBeforeAnnouncement = {check, matched};
        return;
    }
    Json& event = heldEvents[openFile];
    event["check"] = check == FileCheck::md5 ? "md5" : check == FileCheck::crc32 ? "crc32" : "none";
    event["result"] = check == FileCheck::none ? Json(nullptr) : Json(matched ? "ok" : "mismatch");
}

// The held text line is finished first: in list mode " 1234 bytes" is added, and with --hash "
// sha256:<hex>" when a digest came. A list-mode file that was not written prints no line, but a
// held description line still does.
void reportOutputClosed(long long bytes, bool written, const std::string& digest) {
    if (heldFileLine) {
        hideStatusFromResult();
        std::string line = std::move(*heldFileLine);
        heldFileLine.reset();
        if (written && listOnly)
            line += ' ' + std::to_string(bytes) + " bytes";
        if (written && digestName != nullptr && !digest.empty())
            line += std::string(" ") + digestName + ':' + digest;
        if (written || !listOnly)
            std::printf("%s\n", line.c_str());
        if (heldDescriptionLine) {
            std::printf("%s\n", heldDescriptionLine->c_str());
            heldDescriptionLine.reset();
        }
    }
    // The rest is JSON only, and only for a file whose event is still held.
    if (!jsonOutput || !fileOpen)
        return;
    // A check still waiting here belongs to no file, so it is dropped rather than attached to the
    // next one.
    checkBeforeAnnouncement.reset();
    Json& event = heldEvents[openFile];
    event["written"] = written;
    // Only a written file keeps a byte count; otherwise bytes becomes null.
    event["bytes"] = written ? Json(bytes) : Json(nullptr);
    // The key is the algorithm's name, such as "sha256", and its value is null when nothing was
    // written or no digest was given.
    if (digestName != nullptr)
        event[digestName] = written && !digest.empty() ? Json(digest) : Json(nullptr);
    // The text decoder tells the encoding (uuencode or xxencode) only after the file opened.
    if (provenanceWanted)
        event["encoding"] = optionalText(currentPart.encoding);
    settleOpenFile();
}

// For example, a count of 1 gives "1 body was not written because its name was taken (...)", and 3
// gives "3 bodies were not written ...". It does not change the --strict-exit status.
void reportBodiesNotWritten(long count) {
    std::string text = std::to_string(count) +
                       (count == 1 ? " body was not written because its name was taken"
                                   : " bodies were not written because their names were taken") +
                       " (-u keeps such bodies under numbered names)";
    printWarning(text.c_str());
}

// With --json under -q, the piece still counts as found but no event is made. A total of 0 means
// unknown and gives null.
void reportStoredPiece(int number, int total, const char* name) {
    if (jsonOutput) {
        foundSomething = true;
        if (quietMode)
            return;
        Json event = jsonEvent("piece");
        event["id"] = name;
        event["number"] = number;
        event["total"] = total != 0 ? Json(total) : Json(nullptr);
        emit(event);
        return;
    }
    // For example, "Saving part 2 of 5 NAME", or "Saving part 2 NAME" when the total is unknown.
    // announce applies -q.
    std::string text = (listOnly ? "would store part " : "Saving part ") + std::to_string(number) + ' ';
    if (total != 0)
        text += "of " + std::to_string(total) + ' ';
    text += showSafely(name);
    announce(text.c_str());
}

void reportListedCompletion(const char* name) {
    if (jsonOutput) {
        Json event = jsonEvent("complete");
        event["id"] = name;
        emit(event);
        return;
    }
    announce(("would complete " + showSafely(name)).c_str());
}

// Sets status 2 for --strict-exit; a 3 already recorded stays.
void reportNothingFound(const char* inputName) {
    noteOutcome(2);
    if (jsonOutput) {
        emit(jsonEvent("nothing"));
        return;
    }
    hideStatusFromResult();
    std::printf("Did not find anything to unpack from %s\n", inputName);
}

// Goes to standard error so that it never mixes with results on standard output.
void reportReadingStandardInput() {
    hideStatus();
    std::fputs("vexfold: reading from standard input\n", stderr);
}

void reportDigestMismatch(const char* name) {
    std::string text = name;
    text += " was corrupted in transit";
    noteOutcome(3);
    printWarning(text.c_str());
}

// For example, "x.bin part 3 was corrupted in transit (1000 bytes, expected 1024)".
void reportYencSizeMismatch(const char* name, int part, unsigned long long decoded, unsigned long long declared) {
    std::string text = yencSubject(name, part) + " was corrupted in transit (" + std::to_string(decoded) +
                       " bytes, expected " + std::to_string(declared) + ")";
    noteOutcome(3);
    printWarning(text.c_str());
}

void reportYencCrcMismatch(const char* name, int part, unsigned long computed, unsigned long declared) {
    // 64 bytes hold the fixed text and two numbers of up to 16 hex digits each, about 53
    // characters. %08lx pads, so 0x1a2b shows as 00001a2b.
    char values[64];
    std::snprintf(values, sizeof values, " (CRC-32 %08lx, expected %08lx)", computed, declared);
    std::string text = yencSubject(name, part) + " was corrupted in transit" + values;
    noteOutcome(3);
    printWarning(text.c_str());
}

void reportYencProblem(const char* name, int part, const char* problem) {
    std::string text = yencSubject(name, part) + ": " + problem;
    noteOutcome(3);
    printWarning(text.c_str());
}

void reportTnefChecksumMismatch(const char* name) {
    std::string text = showSafely(name);
    text += " was corrupted in transit (TNEF checksum)";
    noteOutcome(3);
    printWarning(text.c_str());
}

// Only a failed unwrap sets status 3; otherwise the warning leaves the status as it is.
void reportWrapperKept(const char* name, const char* problem, bool failed) {
    std::string text = showSafely(name);
    text += ' ';
    text += problem;
    text += "; saved as it is";
    if (failed)
        noteOutcome(3);
    printWarning(text.c_str());
}

// Made only as a JSON event; text mode prints nothing.
void reportSignature(const char* name, bool verified) {
    if (!jsonOutput)
        return;
    Json event = jsonEvent("signature");
    event["name"] = name;
    event["verified"] = verified;
    emit(event);
}

void reportBinHexCrcMismatch(const char* name, const char* part) {
    std::string text = name;
    text += " was corrupted in transit (BinHex ";
    text += part;
    text += " CRC)";
    noteOutcome(3);
    printWarning(text.c_str());
}

void reportBinHexIncomplete(const char* name, std::uint64_t written, std::uint64_t declared) {
    std::string text = name;
    text += " is incomplete: its BinHex text ends after " + std::to_string(written) + " of " +
            std::to_string(declared) + " bytes";
    noteOutcome(3);
    printWarning(text.c_str());
}

void reportBinHexWithoutHeader() {
    noteOutcome(3);
    printWarning("BinHex text ends before the header of its file");
}

// Only a warning: the header block was still read, so the status is unchanged.
void reportHeaderCut() {
    printWarning("header block too long: kept each header's first 64 KiB and the block's first 1 MiB");
}
void reportNoUuencodedData() {
    noteOutcome(3);
    printWarning("no uuencoded data (no begin line) in a part marked uuencoded");
}

// In JSON mode the error is an event in the queued order; in text mode it goes to standard error
// after the pending results.
void reportPathProblem(const char* path, const char* problem) {
    noteOutcome(3);
    if (jsonOutput) {
        Json event = jsonEvent("error");
        event["path"] = path;
        event["error"] = problem;
        emit(event);
        return;
    }
    flushResults();
    // As perror prints it: an empty path gives the problem alone.
    std::fprintf(stderr, "%s%s%s\n", path, *path != '\0' ? ": " : "", problem);
}

// errno is saved before any printing can change it, and restored so the caller can still test it.
void reportFileError(const char* path) {
    int error = errno;
    reportPathProblem(path, std::strerror(error));
    errno = error;
}

// A reason may begin with ": " and then reads straight after the path: "x" with ": denied" gives
// "store x: denied", and "x" with "locked" gives "store x locked". JSON drops that leading ": ".
void reportStoreProblem(const char* path, const char* reason) {
    noteOutcome(3);
    std::string_view text = reason;
    if (jsonOutput) {
        Json event = jsonEvent("error");
        event["path"] = path;
        event["error"] = text.starts_with(": ") ? text.substr(2) : text;
        emit(event);
        return;
    }
    flushResults();
    std::fprintf(stderr, "store %s%s%s\n", path, text.starts_with(":") ? "" : " ", reason);
}

// Written to standard error in both modes, with no JSON event, and the --strict-exit status stays
// unchanged.
void reportNotRegularFile(const char* path) {
    flushResults();
    std::fprintf(stderr, "%s: not a regular file, skipped\n", path);
}

void reportLinkOutOfMaildir(const char* path) {
    std::string text = path;
    text += " is a symbolic link out of the Maildir, skipped";
    printWarning(text.c_str());
}

void reportDescriptionKeptAside(const char* name) {
    std::string text = "tempdesc.txt holds another run's description: this run's is kept as ";
    text += name;
    printWarning(text.c_str());
}

void reportStandardInputReadAlready() { printWarning("standard input was read already; skipping the repeated -"); }
namespace {

// An unknown total (0) shows as "?", and the age shows in days with one decimal, so 129600 seconds
// gives "1.5 days". A negative size leaves out the size.
std::string collectionText(const CollectionSummary& summary) {
    char figures[200];
    std::string total = summary.total != 0 ? std::to_string(summary.total) : "?";
    std::snprintf(figures, sizeof figures, ": %ld of %s pieces, %lld bytes, newest %.1f days old", summary.pieces,
                  total.c_str(), summary.bytes, static_cast<double>(summary.ageSeconds) / 86400);
    std::string text = std::string(summary.kind) + ' ' + shownKey(summary.name);
    if (summary.size >= 0)
        text += " (size " + std::to_string(summary.size) + ")";
    return text + figures;
}

// Built without jsonEvent, so it has no input or message fields. The id goes through shownKey, and
// age stays in seconds.
Json collectionEvent(const char* kind, const CollectionSummary& summary) {
    Json event;
    event["event"] = kind;
    event["kind"] = summary.kind;
    event["id"] = shownKey(summary.name);
    event["size"] = summary.size >= 0 ? Json(summary.size) : Json(nullptr);
    event["pieces"] = summary.pieces;
    event["total"] = summary.total != 0 ? Json(summary.total) : Json(nullptr);
    event["bytes"] = summary.bytes;
    event["age"] = summary.ageSeconds;
    return event;
}

}  // namespace

// Text mode prints with printf directly, so the -q setting does not apply.
void reportPendingCollection(const CollectionSummary& summary) {
    if (jsonOutput)
        emit(collectionEvent("pending", summary));
    else
        std::printf("%s\n", collectionText(summary).c_str());
}

void reportExpiredCollection(const CollectionSummary& summary) {
    if (jsonOutput)
        emit(collectionEvent("expired", summary));
    else
        std::printf("Expired %s\n", collectionText(summary).c_str());
}

void reportCollectionInUse(const char* path) {
    std::string text = path;
    text += " is in use, kept";
    printWarning(text.c_str());
}

// Never returns: printUsage exits with status 1.
void printUsageError(const char* text) {
    std::fprintf(stderr, "vexfold: %s\n", text);
    printUsage();
}

// Releases every held event of the previous input (the message's origin length stays null) and
// resets the part facts and message counters.
void setReportInput(const char* path) {
    messageOpen = false;
    releaseHeldEvents();
    currentPart = {};
    if (path != nullptr)
        currentInput = path;
    else
        currentInput.reset();
    currentMessage = 0;
    currentMessageOffset = 0;
}

void setReportMessage(long index) { currentMessage = index; }

// Only the pointer is stored, so the algorithm's name must stay valid while files are reported.
void reportDigestsAs(const char* algorithm) { digestName = algorithm; }

void beginReportedMessage(std::uint64_t offset) {
    currentMessageOffset = offset;
    if (!jsonOutput)
        return;
    // The previous message's events go out before this message opens. A file still open loses its
    // slot in the queue here, so its later figures no longer change its event.
    releaseHeldEvents();
    messageOpen = true;
    messageOffset = offset;
}

void endReportedMessage(std::uint64_t length) {
    if (!messageOpen)
        return;
    // Every held event that has an origin object gets the length, including warnings and other
    // events queued behind a file.
    for (Json& event : heldEvents) {
        if (auto origin = event.find("origin"); origin != event.end() && origin->is_object())
            (*origin)["length"] = length;
    }
    messageOpen = false;
    // Events held behind a file that is still open wait for settleOpenFile.
    if (!fileOpen)
        releaseHeldEvents();
}
std::uint64_t reportMessageOffset() { return currentMessageOffset; }

const char* reportInputPath() { return currentInput ? currentInput->c_str() : nullptr; }

// Called at the end of a run: whatever is held goes out as it stands, and standard output is
// flushed.
void finishReports() {
    messageOpen = false;
    releaseHeldEvents();
    std::fflush(stdout);
}

int strictExitStatus() { return worstOutcome; }

namespace {

// "123 B", "4.5 KiB", "6.7 MiB", ... for the status line.
std::string byteCount(double bytes) {
    // For example, 500 gives "500 B", and 1536 gives "1.5 KiB". Division stops at TiB, so 2^50
    // gives "1024.0 TiB".
    static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

// The terminal's width on standard error; 80 when it does not tell.
std::size_t terminalColumns() {
    // TIOCGWINSZ may fail, or report 0 columns when standard error is not a terminal; both fall
    // back to 80.
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

}  // namespace

// Builds a line such as "vexfold: 2 of 5 inputs, 1.5 MiB of 10.0 MiB, 3 files, 750.0 KiB/s". The
// input count is left out when the total is 0, and the byte total when it is unknown (-1).
void reportProgress(const ProgressFigures& figures) {
    std::string line = "vexfold: ";
    if (figures.inputsTotal > 0)
        line += std::to_string(figures.inputsDone) + " of " + std::to_string(figures.inputsTotal) + " inputs, ";
    line += byteCount(static_cast<double>(figures.bytesRead));
    if (figures.bytesTotal >= 0)
        line += " of " + byteCount(static_cast<double>(figures.bytesTotal));
    line += ", " + std::to_string(figures.filesWritten) + (figures.filesWritten == 1 ? " file, " : " files, ");
    // At the first drawing no time has passed, so the rate is 0 instead of a division by zero.
    double rate = figures.seconds > 0 ? static_cast<double>(figures.bytesRead) / figures.seconds : 0;
    line += byteCount(rate) + "/s";
    // A line as wide as the terminal would wrap, and the carriage return could not
    // take it back.
    std::size_t columns = terminalColumns();
    // columns is at least 1, so columns - 1 does not wrap around. On an 80-column terminal the
    // line is cut to 79 characters.
    if (line.size() >= columns)
        line.resize(columns - 1);
    if (resultsOnTerminal < 0)
        resultsOnTerminal = isatty(STDOUT_FILENO);
    // The carriage return goes back to column 0, and ESC [ K erases what remains of a longer
    // previous line.
    std::string drawn = "\r" + line + "\033[K";
    std::fwrite(drawn.data(), 1, drawn.size(), stderr);
    statusShown = true;
}

long createdFileCount() { return createdFiles; }

// Erases the line the cursor is on; reportProgress draws it again when next due.
void clearProgress() {
    std::fputs("\r\033[K", stderr);
    statusShown = false;
}

// Held events and buffered results go out before the message, because abort does not flush stdio
// buffers.
void panic(const char* what) {
    releaseHeldEvents();
    flushResults();
    std::fprintf(stderr, "vexfold: internal error: %s\n", what);
    std::abort();
}

}  // namespace vexfold
