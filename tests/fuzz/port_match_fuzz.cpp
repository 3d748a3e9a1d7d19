// Port matching against its documented rule: a number is a device id; otherwise the exact
// name, which must be unique, then a part of a name, in any case, that exactly one device has;
// a name answers in the form `list` prints it too; without a port, the one device.
#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tools/zepoctl/port_match.h"

namespace zepo::fuzz {
namespace {

using zepoctl::Device;
using zepoctl::PortMatch;

struct Expected {
    PortMatch match;
    std::vector<midi::UINT> ids;  // Found: the one id; Ambiguous: the candidates
};

bool ContainsIgnoringCase(const std::string& name, const std::string& part) {
    const auto equal = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    return std::search(name.begin(), name.end(), part.begin(), part.end(), equal) != name.end();
}

// What `list` prints for a name: backslash, tab and newline escaped as in C, any other control
// character as \xNN.
std::string Listed(const std::string& name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string listed;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\t' || c == '\n')
            listed += std::string("\\") + (c == '\t' ? 't' : c == '\n' ? 'n' : '\\');
        else if (byte < 0x20 || byte == 0x7F)
            listed += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
        else
            listed += c;
    }
    return listed;
}

std::vector<midi::UINT> IdsWhere(const std::vector<Device>& devices, auto matches) {
    std::vector<midi::UINT> ids;
    for (const Device& d : devices) {
        if (matches(d))
            ids.push_back(d.id);
    }
    return ids;
}

Expected ByCount(std::vector<midi::UINT> ids) {
    return {ids.size() == 1 ? PortMatch::Found : PortMatch::Ambiguous, std::move(ids)};
}

Expected Model(const std::vector<Device>& devices, const std::optional<std::string>& port) {
    if (!port) {
        if (devices.empty())
            return {PortMatch::NoMatch, {}};
        return ByCount(IdsWhere(devices, [](const Device&) { return true; }));
    }
    const bool number = !port->empty() && std::all_of(port->begin(), port->end(),
                                                      [](unsigned char c) { return c >= '0' && c <= '9'; });
    if (number) {
        // Leading zeros name the same id.
        const auto zeros = port->find_first_not_of('0');
        const std::string plain = zeros == std::string::npos ? "0" : port->substr(zeros);
        const auto byValue =
            IdsWhere(devices, [&](const Device& d) { return std::to_string(d.id) == plain; });
        if (byValue.empty())
            return {PortMatch::NoMatch, {}};
        return {PortMatch::Found, {byValue.front()}};
    }
    if (auto exact =
            IdsWhere(devices, [&](const Device& d) { return d.name == *port || Listed(d.name) == *port; });
        !exact.empty()) {
        return ByCount(std::move(exact));
    }
    auto partial = IdsWhere(devices, [&](const Device& d) {
        return ContainsIgnoringCase(d.name, *port) || ContainsIgnoringCase(Listed(d.name), *port);
    });
    if (partial.empty())
        return {PortMatch::NoMatch, {}};
    return ByCount(std::move(partial));
}

std::string Name(FuzzInput& in) {
    return in.TextFrom("ZEPO KQzepo kq0123:-\\\t\n\x01", 12);
}

}  // namespace
}  // namespace zepo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zepo::fuzz;
    FuzzInput in(data, size);
    std::vector<Device> devices;
    const auto count = in.Below(6);
    std::set<zepo::midi::UINT> ids;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Ids as a service numbers them: distinct, mostly in order, sometimes with gaps.
        const auto id = static_cast<zepo::midi::UINT>(in.Flag() ? i : in.Below(UINT32_MAX));
        if (!ids.insert(id).second)
            continue;
        devices.push_back({id, Name(in)});
    }
    std::optional<std::string> port;
    if (in.Flag())
        port = Name(in);
    const zepo::zepoctl::PortChoice chosen = zepo::zepoctl::ChoosePort(devices, port);
    const Expected expected = Model(devices, port);
    Check(chosen.match == expected.match, "the kind of answer");
    if (chosen.match == PortMatch::Found) {
        Check(chosen.id == expected.ids.front(), "the device chosen");
        return 0;
    }
    Check(!chosen.reason.empty(), "a refusal says why");
    if (chosen.match == PortMatch::Ambiguous) {
        std::vector<zepo::midi::UINT> candidates;
        for (const Device& d : chosen.candidates)
            candidates.push_back(d.id);
        Check(candidates == expected.ids, "the candidates are the devices that answer");
    }
    return 0;
}
