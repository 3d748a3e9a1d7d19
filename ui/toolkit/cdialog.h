// Modal dialogs with data exchange and validation, shaped after the toolkit's CDialog.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ui/toolkit/cwnd.h"
#include "ui/toolkit/message_map.h"

namespace zepo::ui {

class CWinApp;
class CDialog;

// One run of DoDataExchange: loading the controls (save false) or saving and validating them.
// A failed exchange or validation marks it failed; the exchanges after it do nothing.
class CDataExchange {
  public:
    CDataExchange(CDialog& dialog, BOOL saveAndValidate)
        : m_pDlgWnd(&dialog), m_bSaveAndValidate(saveAndValidate) {}

    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);
    // After a prompt: focus the last prepared control (its whole text selected when it is an
    // edit) and mark the exchange failed.
    void Fail();
    bool Failed() const { return failed_; }

    CDialog* m_pDlgWnd;
    BOOL m_bSaveAndValidate;

  private:
    HWND lastControl_ = 0;
    bool lastWasEdit_ = false;
    bool failed_ = false;
};

// Binds `control` to the dialog's control `id` once; later exchanges leave a bound object alone.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// Loading: the check state from `value` (a value outside 0..2 becomes 0 first).
// Saving: 0 clear, 1 checked, 2 indeterminate.
void DDX_Check(CDataExchange* dx, int id, int& value);
// Decimal text. Saving accepts blanks or tabs around the number and a leading sign; anything
// else (empty, letters, 0x10, 3.5, a number beyond the int range) gets the integer prompt.
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, std::string& value);
// Saving only: a value outside min..max (signed, inclusive) gets the range prompt.
void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue);

// The toolkit's own validation prompts (in a box with the exclamation icon, captioned with
// the application's title).
inline constexpr std::string_view kParseIntPrompt = "Please type a whole number.";
std::string ParseIntRangePrompt(int minValue, int maxValue);  // names both bounds

// The toolkit's integer reading: the number, or none when the text is not a whole number.
std::optional<int> ParseDialogInt(std::string_view text);

class CDialog : public CWnd, public WindowSink {
  public:
    using ThisClass = CDialog;

    // `parent` none: the application's main window owns it (none for the main window itself).
    CDialog(CWinApp& app, UINT templateId, CWnd* parent = nullptr);
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;
    ~CDialog() override;

    // Creates the window from the template, runs OnInitDialog, shows it and runs the modal
    // loop. Answers the EndDialog result, or -1 when the window could not be created (a
    // template that is missing or hosts ActiveX controls without AfxEnableControlContainer).
    virtual INT_PTR DoModal();
    void EndDialog(INT_PTR result);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    UINT TemplateId() const { return templateId_; }
    const DialogTemplate* Template() const { return template_; }
    CWinApp& App() const { return app_; }

    // The dialog's dispatch: its message map chain, then for WM_COMMAND the application's map,
    // then the default processing.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    const MessageMap* GetMessageMap() const override;
    // CDialog's own map (IDOK, IDCANCEL), the base of every dialog's map.
    static const MessageMap* GetMessageMapOf() { return &messageMap; }

    // Keeps `font` alive for as long as `control` can draw with it: until the window is
    // destroyed or the control is given another kept font.
    void KeepControlFont(HWND control, CFont&& font);

  protected:
    virtual void DoDataExchange(CDataExchange* dx);
    LRESULT DefaultForCurrentMessage() override;

  private:
    LRESULT DefaultProcessing(UINT message, WPARAM wParam, LPARAM lParam);
    void DestroyWindowNow();
    HWND OwnerWindow() const;

    CWinApp& app_;
    UINT templateId_;
    const DialogTemplate* template_ = nullptr;
    CWnd* parent_;
    bool ended_ = false;
    bool inLoop_ = false;
    INT_PTR result_ = -1;
    WindowMessage current_{};
    std::map<HWND, CFont> keptFonts_;

    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;
};

}  // namespace zepo::ui
