// The MIDI code's message boxes as lines on a console: error and warning boxes go to stderr
// with the backend's own reason behind them, the success box to stdout unless --quiet.
#pragma once

#include <iosfwd>
#include <string_view>

#include "midi/message_boxes.h"
#include "midi/output/output_service.h"

namespace zepo::zepoctl {

// The prefix of every line zepoctl writes to stderr.
inline constexpr std::string_view kErrorPrefix = "zepoctl: ";

class ConsoleBoxes final : public midi::MessageBoxes {
  public:
    ConsoleBoxes(std::ostream& out, std::ostream& err, const midi::OutputService& service, bool quiet);

    void ShowOwnerless(std::string_view caption, std::string_view text, unsigned type) override;
    void ShowOwned(std::string_view text, unsigned type) override;

    // Whether an error box has been shown (a failure the caller is told of through it).
    bool ShownError() const { return shownError_; }

  private:
    std::ostream& out_;
    std::ostream& err_;
    const midi::OutputService& service_;
    bool quiet_;
    bool shownError_ = false;
};

}  // namespace zepo::zepoctl
