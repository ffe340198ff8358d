// mailboxFuzz - libFuzzer entry for the mailbox splitter against the whole-input model
//
// The first byte picks the raw block size of the input layer (low 3 bits), how each
// message is read (bits 3 to 5: blocks of 1, 3, 64, 4096 or 65536 bytes, or lines of
// at most 1, 4 or 1023 bytes) and whether every second message is left after its
// first block (bit 6), to be passed over by messageLength and nextMailboxMessage;
// lines become blocks of the same size in an input that holds a NUL byte. A second
// byte of 255 repeats the input's last line past 1 MiB, so that the look-ahead for a
// multipart's closing line reaches its limit (rarely: such an input is slow). The rest is the
// input. The messages, their numbers, raw offsets and lengths must be those
// of the model (tests/support/mailboxModel.h), and an input that is no mailbox must
// read as a whole.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzSupport.h"
#include "reader/mailbox.h"
#include "support/mailboxModel.h"
#include "support/readerModel.h"
#include "support/streamFixture.h"

namespace {

using vexfold::fuzz::check;

constexpr std::size_t capacities[8] = {1, 2, 3, 7, 16, 100, 4096, 65536};
// Block sizes; a negative one is the size of a line buffer.
constexpr long readings[8] = {1, 3, 64, 4096, 65536, -2, -5, -1024};

// Up to count bytes of the current message, in reads of the given kind.
std::string readMessage(vexfold::InputStream* in, long reading, std::size_t count) {
    std::string bytes;
    std::vector<char> buffer(reading > 0 ? static_cast<std::size_t>(reading) : static_cast<std::size_t>(-reading));
    while (bytes.size() < count) {
        if (reading < 0) {
            if (vexfold::readInputLine(in, buffer.data(), buffer.size()) == nullptr)
                break;
            std::string line(buffer.data());
            check(!line.empty(), "an empty line read");
            bytes += line;
            continue;
        }
        std::size_t got = vexfold::readInputBlock(in, buffer.data(), buffer.size());
        bytes.append(buffer.data(), got);
        if (got < buffer.size())
            break;
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (data[1] == 255 && !input.empty()) {
        std::size_t lastLine = input.rfind('\n', input.size() - 2);
        std::string line = input.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
        while (input.size() <= 1100 * 1024)
            input += line;
    }
    std::size_t capacity = std::max(capacities[data[0] & 7], input.size() / 32 + 1);
    long reading = readings[data[0] >> 3 & 7];
    if (reading < 0 && input.find('\0') != std::string::npos)
        reading = -reading;
    bool leaveSome = (data[0] & 64) != 0;
    std::vector<vexfold::model::MailboxMessage> expected = vexfold::model::mailboxModel(input);
    vexfold::InputStream* in = vexfold::test::streamOver(input, capacity);
    check(in != nullptr, "cannot write the temporary file");
    bool mailbox = vexfold::startMailbox(in);
    check(mailbox == !expected.empty(), "mailbox or not, otherwise than the model");
    if (!mailbox) {
        check(readMessage(in, reading, input.size() + 1) == vexfold::model::modelOver(input).input,
              "an input that is no mailbox reads otherwise");
        check(vexfold::mailboxMessageIndex(in) == 0, "a message number outside a mailbox");
    }
    for (std::size_t n = 0; mailbox; ++n) {
        check(n < expected.size(), "more messages than the model");
        const vexfold::model::MailboxMessage& message = expected[n];
        check(vexfold::mailboxMessageIndex(in) == static_cast<long>(n + 1), "message numbered otherwise");
        check(vexfold::messageOffset(in) == message.offset, "message offset differs from the model");
        if (leaveSome && n % 2 == 1) {
            std::string begun = readMessage(in, reading, 1);
            check(message.bytes.starts_with(begun), "message begins otherwise than the model");
        } else {
            check(readMessage(in, reading, message.bytes.size() + 1) == message.bytes,
                  "message differs from the model");
            char byte;
            check(vexfold::readInputBlock(in, &byte, 1) == 0, "a byte after the message's end");
        }
        check(vexfold::messageLength(in) == message.length, "message length differs from the model");
        mailbox = vexfold::nextMailboxMessage(in);
        check(mailbox == (n + 1 < expected.size()), "message count differs from the model");
    }
    vexfold::closeInputStream(in);
    return 0;
}
