// The state and answers of the two controls whose behaviour the dialogs rely on in detail,
// kept here once so that every backend answers alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit/win_types.h"

namespace zepo::ui {

// A list box's entries and selection. With `sorted` (LBS_SORT) a new entry goes before the
// first entry that compares greater without regard to ASCII case, so equal names keep the
// order they were added in.
class ListBoxModel {
  public:
    explicit ListBoxModel(bool sorted) : sorted_(sorted) {}

    int AddString(std::string_view text);  // the new entry's index
    int Count() const { return static_cast<int>(items_.size()); }
    std::optional<std::string> Text(int index) const;
    // -1 clears the selection and answers LB_ERR, as an index out of range does.
    int SetCurSel(int index);
    int CurSel() const { return selected_; }
    const std::vector<std::string>& Items() const { return items_; }

    // The list box's order: true when `a` sorts before `b`.
    static bool SortsBefore(std::string_view a, std::string_view b);

  private:
    bool sorted_;
    std::vector<std::string> items_;
    int selected_ = LB_ERR;
};

// A common-controls progress bar: range 0..100, position 0 and step 10 when created.
class ProgressBarModel {
  public:
    // PBM_SETRANGE, PBM_SETPOS, PBM_DELTAPOS, PBM_SETSTEP, PBM_STEPIT, PBM_GETPOS with the
    // control's answers: SETRANGE the previous range (MAKELPARAM(low, high)), SETPOS / DELTAPOS /
    // STEPIT the previous position, SETSTEP the previous step. Positions are kept inside the
    // range; a step past the upper end starts over from the lower end. Other messages answer 0.
    LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam);

    int Low() const { return low_; }
    int High() const { return high_; }
    int Position() const { return position_; }
    int Step() const { return step_; }

  private:
    int Clamp(int position) const;
    int low_ = 0;
    int high_ = 100;
    int position_ = 0;
    int step_ = 10;
};

}  // namespace zepo::ui
