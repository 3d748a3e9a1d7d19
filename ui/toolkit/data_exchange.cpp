/*
 * Moves values between a dialog's controls and the program's variables, in the direction
 * m_bSaveAndValidate gives: true reads the controls, false fills them. An exchange records its
 * control through PrepareCtrl or PrepareEditCtrl, so that Fail knows where to put the focus. Once
 * one step has failed, the later ones return without touching control or variable, and one bad
 * entry gives one message. A range check names no control, so it has to come right after the
 * exchange of the value it checks.
 */
#include <charconv>
#include <limits>
#include <string>

#include "ui/toolkit/cdialog.h"
#include "ui/toolkit/cwinapp.h"

namespace zepo::ui {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

void Prompt(CDataExchange* dx, std::string_view text) {
    CDialog& dialog = *dx->m_pDlgWnd;
    dialog.App().AppMessageBox(dialog.m_hWnd, text, MB_ICONEXCLAMATION);
}

}  // namespace

std::optional<int> ParseDialogInt(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    std::string_view number = text.substr(begin, end - begin);
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);  // from_chars takes '-' but not '+'
        // With the plus gone, "+-5" would otherwise go on as "-5" and be accepted.
        if (!number.empty() && number.front() == '-') {
            return std::nullopt;
        }
    }
    int value = 0;
    const auto [rest, error] = std::from_chars(number.data(), number.data() + number.size(), value, 10);
    // Blank input and a lone "+" arrive here empty, "12abc" stops at the 'a' with text left over,
    // and "99999999999" is out of range for int. All of them give no value.
    if (number.empty() || error != std::errc() || rest != number.data() + number.size()) {
        return std::nullopt;
    }
    return value;
}

std::string ParseIntRangePrompt(int minValue, int maxValue) {
    return "Please type a whole number from " + std::to_string(minValue) + " to " + std::to_string(maxValue) +
           ".";
}

HWND CDataExchange::PrepareCtrl(int id) {
    lastControl_ = m_pDlgWnd->GetBackend()->GetDlgItem(m_pDlgWnd->m_hWnd, id);
    lastWasEdit_ = false;
    return lastControl_;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    PrepareCtrl(id);
    lastWasEdit_ = true;
    return lastControl_;
}

// The focus moves only while reading, when there is an entry to correct. Selecting from 0 to -1
// marks the whole text, so that new typing replaces it.
void CDataExchange::Fail() {
    if (m_bSaveAndValidate && lastControl_ != 0) {
        Backend& backend = *m_pDlgWnd->GetBackend();
        backend.SetFocus(lastControl_);
        if (lastWasEdit_) {
            backend.SetEditSelection(lastControl_, 0, -1);
        }
    }
    failed_ = true;
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // A control that is already attached is skipped, so the same exchange can run many times and
    // in both directions.
    if (dx->Failed() || control.m_hWnd != 0) {
        return;
    }
    const HWND window = dx->PrepareCtrl(id);
    if (window == 0) {
        Prompt(dx, "This dialog is missing its control " + std::to_string(id) + ".");
        dx->Fail();
        return;
    }
    control.Attach(*dx->m_pDlgWnd->GetBackend(), window);
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    if (dx->Failed()) {
        return;
    }
    const HWND button = dx->PrepareCtrl(id);
    Backend& backend = *dx->m_pDlgWnd->GetBackend();
    if (dx->m_bSaveAndValidate) {
        value = backend.GetCheck(button);
        return;
    }
    // The correction goes into the caller's variable too: a 7 becomes 0 there as well as in the
    // button.
    if (value < 0 || value > 2) {
        value = 0;
    }
    backend.SetCheck(button, value);
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    if (dx->Failed()) {
        return;
    }
    const HWND edit = dx->PrepareEditCtrl(id);
    Backend& backend = *dx->m_pDlgWnd->GetBackend();
    if (!dx->m_bSaveAndValidate) {
        backend.SetWindowText(edit, std::to_string(value));
        return;
    }
    const std::optional<int> parsed = ParseDialogInt(backend.GetWindowText(edit));
    if (!parsed) {
        Prompt(dx, kParseIntPrompt);
        dx->Fail();
        return;
    }
    // A failed parse returns before this, leaving the variable as it was.
    value = *parsed;
}

void DDX_Text(CDataExchange* dx, int id, std::string& value) {
    if (dx->Failed()) {
        return;
    }
    const HWND edit = dx->PrepareEditCtrl(id);
    Backend& backend = *dx->m_pDlgWnd->GetBackend();
    if (dx->m_bSaveAndValidate) {
        value = backend.GetWindowText(edit);
    } else {
        backend.SetWindowText(edit, value);
    }
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue) {
    if (!dx->m_bSaveAndValidate || dx->Failed()) {
        return;
    }
    if (value < minValue || value > maxValue) {
        Prompt(dx, ParseIntRangePrompt(minValue, maxValue));
        dx->Fail();
    }
}

}  // namespace zepo::ui
