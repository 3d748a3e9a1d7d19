/*
 * Decides which output device a --port text means and writes device names so that each fits on one
 * line. ChoosePort sends a text made of digits to ById and any other text to ByName, and without a
 * text it accepts only a lone device. A refusal carries its reason and the devices worth showing,
 * so the caller can print both without searching again. IsZepoDeviceName is a separate test on the
 * name alone.
 */
#include "tools/zepoctl/port_match.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "tools/zepoctl/command_line.h"

namespace zepo::zepoctl {
namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Only digits count, so "-1" or "+3" is looked up as a name. It also follows that a device whose
// name is all digits can be chosen only by its id.
bool IsNumber(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

template <typename Predicate>
std::vector<Device> Matching(const std::vector<Device>& devices, Predicate matches) {
    std::vector<Device> found;
    std::copy_if(devices.begin(), devices.end(), std::back_inserter(found), matches);
    return found;
}

PortChoice Found(const Device& device) {
    return {PortMatch::Found, device.id, {}, {}};
}

PortChoice Refused(PortMatch match, std::string reason, std::vector<Device> candidates) {
    return {match, 0, std::move(reason), std::move(candidates)};
}

PortChoice ById(const std::vector<Device>& devices, std::string_view port) {
    midi::UINT id = 0;
    const auto [stop, error] = std::from_chars(port.data(), port.data() + port.size(), id);
    const auto device =
        std::find_if(devices.begin(), devices.end(), [id](const Device& d) { return d.id == id; });
    // A number too large for the id type makes from_chars report an error, and it is answered like
    // an id that no device has.
    if (error != std::errc() || stop != port.data() + port.size() || device == devices.end()) {
        return Refused(PortMatch::NoMatch, "there is no device with the id " + std::string(port), devices);
    }
    return Found(*device);
}

PortChoice ByName(const std::vector<Device>& devices, std::string_view port) {
    // Exact names go first, so that a name contained in another can still be chosen: with "Synth"
    // and "Synth 2" present, "Synth" means the first although it is part of both.
    const auto exact =
        Matching(devices, [port](const Device& d) { return d.name == port || ListedName(d.name) == port; });
    if (exact.size() == 1)
        return Found(exact.front());
    if (exact.size() > 1) {
        return Refused(PortMatch::Ambiguous, "several devices are named " + Quoted(port) + "; give the id",
                       exact);
    }
    const std::string part = Lower(port);
    const auto partial = Matching(devices, [&part](const Device& d) {
        return Lower(d.name).find(part) != std::string::npos ||
               Lower(ListedName(d.name)).find(part) != std::string::npos;
    });
    if (partial.size() == 1)
        return Found(partial.front());
    if (partial.size() > 1) {
        return Refused(PortMatch::Ambiguous, Quoted(port) + " matches several devices", partial);
    }
    return Refused(PortMatch::NoMatch, "no device matches " + Quoted(port), devices);
}

}  // namespace

std::string ListedName(std::string_view name) {
    std::string listed;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            listed += "\\\\";
        } else if (c == '\t') {
            listed += "\\t";
        } else if (c == '\n') {
            listed += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            listed += escaped;
        } else {
            listed += c;
        }
    }
    return listed;
}

bool IsZepoDeviceName(std::string_view name) {
    const std::string lower = Lower(name);
    // The search goes on after a miss, so "Zepo hub ZEPO-KQ" is accepted on its second "zepo".
    for (std::size_t at = lower.find("zepo"); at != std::string::npos; at = lower.find("zepo", at + 1)) {
        std::size_t next = at + 4;
        if (next < lower.size() && (lower[next] == ' ' || lower[next] == '_' || lower[next] == '-'))
            ++next;
        // `next` is at most lower.size(), where compare() sees an empty rest and does not throw; a
        // name that ends in "zepo" is simply no match.
        if (lower.compare(next, 2, "kq") == 0)
            return true;
    }
    return false;
}

PortChoice ChoosePort(const std::vector<Device>& devices, std::optional<std::string_view> port) {
    if (port)
        return IsNumber(*port) ? ById(devices, *port) : ByName(devices, *port);
    if (devices.size() == 1)
        return Found(devices.front());
    if (devices.empty())
        return Refused(PortMatch::NoMatch, "there is no output device", {});
    return Refused(PortMatch::Ambiguous, "there are several output devices; choose one with --port", devices);
}

}  // namespace zepo::zepoctl
