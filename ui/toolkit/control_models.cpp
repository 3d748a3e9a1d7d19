#include "ui/toolkit/control_models.h"

#include <algorithm>
#include <cctype>

namespace zepo::ui {

bool ListBoxModel::SortsBefore(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

int ListBoxModel::AddString(std::string_view text) {
    auto where = items_.end();
    if (sorted_) {
        where = std::upper_bound(
            items_.begin(), items_.end(), text,
            [](std::string_view t, const std::string& item) { return SortsBefore(t, item); });
    }
    const int index = static_cast<int>(where - items_.begin());
    items_.insert(where, std::string(text));
    if (selected_ != LB_ERR && selected_ >= index) {
        ++selected_;
    }
    return index;
}

std::optional<std::string> ListBoxModel::Text(int index) const {
    if (index < 0 || index >= Count()) {
        return std::nullopt;
    }
    return items_[static_cast<std::size_t>(index)];
}

int ListBoxModel::SetCurSel(int index) {
    if (index < 0 || index >= Count()) {
        selected_ = LB_ERR;
        return LB_ERR;
    }
    selected_ = index;
    return index;
}

int ProgressBarModel::Clamp(int position) const {
    return std::clamp(position, low_, std::max(low_, high_));
}

LRESULT ProgressBarModel::Message(UINT message, WPARAM wParam, LPARAM lParam) {
    const int previous = position_;
    switch (message) {
        case PBM_SETRANGE: {
            const LRESULT previousRange = MAKELPARAM(static_cast<WORD>(low_), static_cast<WORD>(high_));
            low_ = LOWORD(static_cast<std::uintptr_t>(lParam));
            high_ = HIWORD(static_cast<std::uintptr_t>(lParam));
            position_ = Clamp(position_);
            return previousRange;
        }
        case PBM_SETPOS:
            position_ = Clamp(static_cast<int>(static_cast<std::intptr_t>(wParam)));
            return previous;
        case PBM_DELTAPOS:
            position_ = Clamp(position_ + static_cast<int>(static_cast<std::intptr_t>(wParam)));
            return previous;
        case PBM_SETSTEP: {
            const int previousStep = step_;
            step_ = static_cast<int>(static_cast<std::intptr_t>(wParam));
            return previousStep;
        }
        case PBM_STEPIT: {
            int next = position_ + step_;
            const int span = high_ - low_;
            if (next > high_ && span > 0) {
                next = (next - low_) % span + low_;  // the bar starts over from its lower end
            }
            position_ = Clamp(next);
            return previous;
        }
        case PBM_GETPOS:
            return position_;
        default:
            return 0;
    }
}

}  // namespace zepo::ui
