#include "tools/zepoctl/console_boxes.h"

#include <ostream>
#include <string>

namespace zepo::zepoctl {
namespace {

constexpr unsigned kIconMask = 0xF0;

bool IsInformation(unsigned type) {
    return (type & kIconMask) == midi::MB_ICONINFORMATION;
}

}  // namespace

ConsoleBoxes::ConsoleBoxes(std::ostream& out, std::ostream& err, const midi::OutputService& service,
                           bool quiet)
    : out_(out), err_(err), service_(service), quiet_(quiet) {}

void ConsoleBoxes::ShowOwnerless(std::string_view /*caption*/, std::string_view text, unsigned type) {
    if (IsInformation(type)) {
        if (!quiet_)
            out_ << text << '\n';
        return;
    }
    if ((type & kIconMask) == midi::MB_ICONERROR)
        shownError_ = true;
    // A code without a text in the table shows an empty box; the caller names the code then.
    if (!text.empty())
        err_ << kErrorPrefix << text << '\n';
    // The backend's own words say what the table's text cannot ("Cannot connect to server").
    if (const std::string reason = service_.LastErrorText();
        !reason.empty() && (type & kIconMask) == midi::MB_ICONERROR) {
        err_ << kErrorPrefix << service_.Name() << ": " << reason << '\n';
    }
}

void ConsoleBoxes::ShowOwned(std::string_view text, unsigned /*type*/) {
    if (!quiet_)
        out_ << text << '\n';
}

}  // namespace zepo::zepoctl
