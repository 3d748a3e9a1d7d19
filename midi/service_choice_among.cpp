// The choice of a backend, apart from which backends are compiled in, so tests can drive it
// with factories of their own.
#include <algorithm>
#include <cctype>

#include "midi/null_service.h"
#include "midi/service_choice.h"

namespace zepo::midi {
namespace {

// Case is ignored. The sizes are compared first because this form of std::equal reads as many
// characters from `b` as `a` has.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Where char is signed, a byte above 7F is negative, and tolower is undefined for
               // it without the cast.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        // Goes by the text so far, not by position, so empty parts at the front leave no
        // separator: {"", "a"} gives "a".
        if (!text.empty())
            text += separator;
        text += part;
    }
    return text;
}

std::string UnknownName(const std::vector<std::string_view>& names, std::string_view requested) {
    std::string reason = "unknown MIDI service \"" + std::string(requested) + "\", known:";
    for (const std::string_view name : names)
        reason += " " + std::string(name);
    if (names.empty())
        reason += " none";
    return reason;
}

std::string Described(std::string_view what, const std::vector<std::string>& fallbacks) {
    std::string text(what);
    if (!fallbacks.empty())
        text += " (" + Joined(fallbacks, "; ") + ")";
    return text;
}

}  // namespace

ServiceChoice NoService(std::string why) {
    ServiceChoice choice;
    choice.description = "no MIDI service (" + why + ")";
    choice.fallbacks.push_back(why);
    // Moved only here, in its last use; the description and the fallbacks above needed the text
    // whole.
    choice.service = std::make_unique<NullOutputService>(std::move(why));
    return choice;
}

// Gives indices into `names`, the requested one first and the rest in list order: {a, b, c} with
// "B" gives 1, 0, 2. An unknown name only adds a line to `fallbacks`, and the order is 0, 1, 2 as
// without a request.
std::vector<std::size_t> TryingOrder(const std::vector<std::string_view>& names, std::string_view requested,
                                     std::vector<std::string>& fallbacks) {
    std::vector<std::size_t> order;
    if (!requested.empty()) {
        const auto it = std::find_if(names.begin(), names.end(), [requested](std::string_view name) {
            return SameName(name, requested);
        });
        if (it == names.end()) {
            fallbacks.push_back(UnknownName(names, requested));
        } else {
            order.push_back(static_cast<std::size_t>(it - names.begin()));
        }
    }
    for (std::size_t index = 0; index < names.size(); ++index) {
        // Skips the requested index, already at the front. Without one, index 0 becomes the front
        // and no later index equals it.
        if (order.empty() || order.front() != index)
            order.push_back(index);
    }
    return order;
}

ServiceChoice ChooseAmong(const std::vector<BackendEntry>& backends, std::string_view requested,
                          const Pacing& pacing) {
    ServiceChoice choice;
    std::vector<std::string_view> names;
    for (const BackendEntry& entry : backends)
        names.push_back(entry.name);
    // `names` was filled in the order of `backends`, so an index means the same entry in both. An
    // unknown requested name is in the fallbacks before the first backend is tried.
    for (const std::size_t index : TryingOrder(names, requested, choice.fallbacks)) {
        const BackendEntry* entry = &backends[index];
        std::string reason;
        // An entry without a factory counts as one that failed without a reason, and gets the
        // general text below.
        std::unique_ptr<OutputService> service = entry->create ? entry->create(pacing, reason) : nullptr;
        if (service != nullptr) {
            choice.service = std::move(service);
            choice.description = Described(entry->displayName, choice.fallbacks);
            return choice;
        }
        if (reason.empty())
            reason = std::string(entry->displayName) + " could not start";
        choice.fallbacks.push_back(std::move(reason));
    }
    // The loop did not run, so without this line there would be no reason at all when no name was
    // requested.
    if (backends.empty())
        choice.fallbacks.push_back("no MIDI service is built in");
    const std::string why = Joined(choice.fallbacks, "; ");
    choice.service = std::make_unique<NullOutputService>(why);
    choice.description = "no MIDI service (" + why + ")";
    return choice;
}

}  // namespace zepo::midi
