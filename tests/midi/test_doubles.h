// Stand-ins for the toolkit and the clock: a list box that sorts like the real one, message
// boxes that record what the user would see, and a clock whose sleeps take no time.
#pragma once

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "midi/device_list.h"
#include "midi/message_boxes.h"
#include "midi/send.h"

namespace zepo::midi::test {

// Sorts as a sorted list box does: ignoring case.
class RecordingListBox final : public DeviceListBox {
  public:
    void AddString(std::string_view name) override {
        const std::string entry(name);
        const auto at = std::upper_bound(entries_.begin(), entries_.end(), entry, IgnoringCaseLess);
        entries_.insert(at, entry);
    }
    const std::vector<std::string>& Entries() const { return entries_; }

  private:
    static bool IgnoringCaseLess(const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
    }
    std::vector<std::string> entries_;
};

struct ShownBox {
    bool owned = false;
    std::string caption;  // empty for owned boxes: the toolkit puts the application's title
    std::string text;
    unsigned type = 0;
    bool operator==(const ShownBox&) const = default;
};

// Records every box in order; `whileShown` runs while a box is up, as the user would see it.
class RecordingBoxes final : public MessageBoxes {
  public:
    std::function<void(const ShownBox&)> whileShown;

    void ShowOwnerless(std::string_view caption, std::string_view text, unsigned type) override {
        Show({false, std::string(caption), std::string(text), type});
    }
    void ShowOwned(std::string_view text, unsigned type) override {
        Show({true, "", std::string(text), type});
    }
    const std::vector<ShownBox>& Shown() const { return shown_; }

  private:
    void Show(ShownBox box) {
        shown_.push_back(box);
        if (whileShown)
            whileShown(box);
    }
    std::vector<ShownBox> shown_;
};

inline ShownBox ErrorBox(std::string_view text) {
    return {false, std::string(kErrorCaption), std::string(text), MB_ICONERROR};
}
inline ShownBox SuccessBox() {
    return {true, "", std::string(kCommandSentText), MB_OK};
}

// Time passes only when the code under test sleeps; `onSleep` runs after each sleep (the
// memory service's transport step, typically).
class FakeClock final : public WaitClock {
  public:
    std::function<void()> onSleep;

    Duration Now() override { return now_; }
    void SleepFor(Duration d) override {
        now_ += d;
        ++sleeps_;
        if (onSleep)
            onSleep();
    }
    Duration Elapsed() const { return now_; }
    int Sleeps() const { return sleeps_; }

  private:
    Duration now_{0};
    int sleeps_ = 0;
};

}  // namespace zepo::midi::test
