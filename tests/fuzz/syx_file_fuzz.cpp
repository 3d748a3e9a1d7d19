// zepoctl's .syx reading on any file content, against a model of the rule it documents: a file
// is taken only when it is System Exclusive messages back to back and nothing else; then the
// messages found are exactly those, and otherwise the refusal names the first offset that
// breaks the rule.
#include <optional>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tools/zepoctl/syx_file.h"

namespace zepo::fuzz {
namespace {

struct ModelReading {
    std::vector<zepoctl::SyxMessage> messages;
    std::optional<std::size_t> failsAt;  // the offending byte, or the end inside a message
};

ModelReading Model(const std::vector<std::uint8_t>& bytes) {
    ModelReading reading;
    std::optional<std::size_t> start;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const std::uint8_t byte = bytes[at];
        if (!start && byte == 0xF0) {
            start = at;
        } else if (start && byte == 0xF7) {
            reading.messages.push_back({*start, at + 1 - *start});
            start.reset();
        } else if (!start || byte >= 0x80) {
            reading.failsAt = at;
            return reading;
        }
    }
    if (start)
        reading.failsAt = bytes.size();
    return reading;
}

// Mostly well-formed files, with a change here and there, so that both verdicts come often.
std::vector<std::uint8_t> MakeFile(FuzzInput& in) {
    if (in.Flag())
        return in.Rest();
    std::vector<std::uint8_t> bytes;
    for (std::size_t n = in.Below(6); n > 0; --n) {
        bytes.push_back(0xF0);
        for (std::size_t i = in.Below(30); i > 0; --i)
            bytes.push_back(static_cast<std::uint8_t>(in.Byte() & 0x7F));
        bytes.push_back(0xF7);
    }
    for (std::size_t n = in.Below(2); n > 0 && !bytes.empty(); --n)
        bytes[static_cast<std::size_t>(in.Below(bytes.size() - 1))] = in.Byte();
    if (in.Flag() && !bytes.empty())
        bytes.resize(static_cast<std::size_t>(in.Below(bytes.size())));
    return bytes;
}

bool SameMessages(const std::vector<zepoctl::SyxMessage>& a, const std::vector<zepoctl::SyxMessage>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].offset != b[i].offset || a[i].length != b[i].length)
            return false;
    }
    return true;
}

}  // namespace
}  // namespace zepo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zepo;
    fuzz::FuzzInput in(data, size);
    const std::vector<std::uint8_t> file = fuzz::MakeFile(in);
    const fuzz::ModelReading model = fuzz::Model(file);
    const zepoctl::SyxParse parse = zepoctl::ParseSyx(file);
    const bool modelTakes = !model.failsAt && !model.messages.empty();
    fuzz::Trace("%zu bytes, model %s\n", file.size(), modelTakes ? "takes it" : "refuses it");
    fuzz::Check(parse.ok() == modelTakes, "a file is taken exactly when it is messages back to back");
    if (parse.ok()) {
        fuzz::Check(fuzz::SameMessages(parse.messages, model.messages),
                    "the messages are the file's messages");
        return 0;
    }
    fuzz::Check(parse.messages.empty(), "a refused file yields no message to send");
    if (model.failsAt) {
        const std::string named = "offset " + std::to_string(*model.failsAt) + " (";
        fuzz::Check(parse.error.find(named) != std::string::npos,
                    "the refusal names the first offset that breaks the rule");
    }
    return 0;
}
