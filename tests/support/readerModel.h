// readerModel - the body reader over the whole text at once
//
// The reference that the reader's unit tests, readerFuzz and decodeFuzz hold the
// real reader to: no buffer, no blocks, no look-ahead window, just the input with
// CR LF turned into LF (as the input layer does), a position, the text put back and
// the stack of boundaries. Each operation does what the reader's operation of the
// same name does, one byte at a time; consumeBoundaryLine is called only right after
// a read met the end of the part, as the reader's callers do.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexfold::model {

struct ReaderModel {
    std::string input;  // the input as the reader sees it
    std::size_t position = 0;
    std::string putBack;                  // text put back and not yet read, last byte first
    std::vector<std::string> boundaries;  // outermost first, 70 characters at most
    std::size_t metIndex = 0;             // below the depth: stopped at a delimiter or the end
};

// A model over raw input bytes: every CR right before an LF is dropped.
inline ReaderModel modelOver(std::string_view input) {
    ReaderModel model;
    model.input.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (!(input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n'))
            model.input += input[i];
    }
    return model;
}

// The number of bytes not yet read.
inline std::size_t modelPending(const ReaderModel& model) {
    return model.putBack.size() + model.input.size() - model.position;
}

// The unread byte at offset k (below modelPending).
inline char modelPeek(const ReaderModel& model, std::size_t k) {
    std::size_t back = model.putBack.size();
    return k < back ? model.putBack[back - 1 - k] : model.input[model.position + k - back];
}

// True when the unread bytes from offset k on begin with text.
inline bool modelMatches(const ReaderModel& model, std::size_t k, std::string_view text) {
    if (modelPending(model) < k + text.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (modelPeek(model, k + i) != text[i])
            return false;
    }
    return true;
}

// Takes the next unread byte.
inline int modelTake(ReaderModel& model) {
    char c = modelPeek(model, 0);
    if (!model.putBack.empty())
        model.putBack.pop_back();
    else
        ++model.position;
    return static_cast<unsigned char>(c);
}

// readChar: a byte that is not a newline is taken at once; -1 while stopped, at the
// end, and at a newline in front of a delimiter line of any stacked boundary.
inline int modelReadChar(ReaderModel& model) {
    std::size_t depth = model.boundaries.size();
    if (modelPending(model) > 0 && modelPeek(model, 0) != '\n')
        return modelTake(model);
    if (model.metIndex < depth)
        return -1;
    if (modelPending(model) == 0) {
        model.metIndex = 0;
        return -1;
    }
    for (std::size_t i = 0; i < depth; ++i) {
        if (modelMatches(model, 1, "--") && modelMatches(model, 3, model.boundaries[i])) {
            model.metIndex = i;
            return -1;
        }
    }
    return modelTake(model);
}

// pushBoundary: the first 70 characters; a pending stop stays pending.
inline void modelPushBoundary(ReaderModel& model, std::string_view boundary) {
    if (model.metIndex == model.boundaries.size())
        model.metIndex = model.boundaries.size() + 1;
    model.boundaries.emplace_back(boundary.substr(0, 70));
}

// unreadText: the bytes are read next.
inline void modelUnread(ReaderModel& model, std::string_view bytes) {
    for (auto c = bytes.rbegin(); c != bytes.rend(); ++c)
        model.putBack.push_back(*c);
}

// restartLine: nothing pending, and a newline in front.
inline void modelRestartLine(ReaderModel& model) {
    model.metIndex = model.boundaries.size();
    modelUnread(model, "\n");
}

// consumeBoundaryLine: 1 for an enclosing delimiter (the innermost boundary goes),
// for the end of the input, or for a closing delimiter; 0 when a part follows.
inline int modelConsumeBoundaryLine(ReaderModel& model) {
    std::size_t depth = model.boundaries.size();
    if (model.metIndex + 1 < depth) {
        model.boundaries.pop_back();
        return 1;
    }
    if (depth == 0 || modelPending(model) == 0)
        return 1;
    std::size_t skip = 3 + model.boundaries[model.metIndex].size();
    for (; skip > 0 && modelPending(model) > 0; --skip)
        modelTake(model);
    model.metIndex = depth;
    int result = 0;
    int c = modelReadChar(model);
    if (c == '-') {
        c = modelReadChar(model);
        if (c == '-') {
            model.boundaries.pop_back();
            result = 1;
        }
    }
    while (c != '\n' && c != -1)
        c = modelReadChar(model);
    return result;
}

// The rest of the current part, read to -1.
inline std::string modelReadPart(ReaderModel& model) {
    std::string part;
    part.reserve(modelPending(model));
    for (int c = modelReadChar(model); c != -1; c = modelReadChar(model))
        part += static_cast<char>(c);
    return part;
}

}  // namespace vexfold::model
