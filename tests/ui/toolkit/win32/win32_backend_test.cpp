// The Win32 backend on the system's own windows (under wine, on a virtual display, on the build
// machine): the program's dialogs as the dialog manager makes them from the templates, input
// through the system's input queue, the system's message boxes, timers and system menu.
//
// Everything runs on the one UI thread: a script of steps runs from a timer of its own inside
// whatever loop is running (the dialog's, a message box's), each step polled until it is done.
#include "ui/toolkit/win32/win32_backend.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "midi/memory/service.h"
#include "midi/send.h"
#include "platform/wide_text.h"
#include "protocol/command_frame.h"
#include "protocol/firmware_message.h"
#include "res/templates/builtin_resources.h"
#include "res/templates/resource_ids.h"
#include "res/templates/web_address.h"
#include "tests/ui/control_dialog/program.h"
#include "tests/ui/control_dialog/stepped_clock.h"
#include "ui/app/control_app.h"
#include "ui/control_dialog/control_dialog.h"

// Last: see windows_api.h.
#include "ui/toolkit/win32/windows_api.h"

// The script and the user's input speak the system's types only, outside our namespaces
// (where HWND and the like are the toolkit's numbers).
namespace {

constexpr DWORD kStepLimitMs = 20000;

// ---- the script ----------------------------------------------------------------------------

// Steps run in order; each is called every 20 ms until it answers true. A step still not done
// after kStepLimitMs fails the script, which then closes every window of the thread so that
// the loops end.
class Script {
  public:
    struct Step {
        std::string name;
        std::function<bool()> done;
    };

    explicit Script(std::vector<Step> steps) : steps_(std::move(steps)) {
        static const ATOM windowClass = [] {
            WNDCLASSW description{};
            description.lpfnWndProc = &Procedure;
            description.hInstance = ::GetModuleHandleW(nullptr);
            description.lpszClassName = L"zepo-test-script";
            return ::RegisterClassW(&description);
        }();
        window_ = ::CreateWindowExW(0, MAKEINTATOM(windowClass), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        stepStart_ = ::GetTickCount();
        ::SetTimer(window_, 1, 20, nullptr);
    }
    ~Script() { ::DestroyWindow(window_); }

    bool Completed() const { return next_ == steps_.size() && failure_.empty(); }
    const std::string& Failure() const { return failure_; }

  private:
    static LRESULT CALLBACK Procedure(::HWND window, ::UINT message, ::WPARAM wParam, ::LPARAM lParam) {
        auto* script = reinterpret_cast<Script*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_TIMER && script != nullptr) {
            script->Tick();
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    void Tick() {
        if (running_) {
            return;  // a step that opened a loop of its own: the step has not returned yet
        }
        if (!failure_.empty()) {
            CloseEverything();
            return;
        }
        if (next_ == steps_.size()) {
            return;
        }
        running_ = true;
        const bool done = steps_[next_].done();
        running_ = false;
        if (done) {
            ++next_;
            stepStart_ = ::GetTickCount();
        } else if (::GetTickCount() - stepStart_ > kStepLimitMs) {
            failure_ = "step \"" + steps_[next_].name + "\" did not finish within 20 s";
            CloseEverything();
        }
    }

    static void CloseEverything() {
        ::EnumThreadWindows(
            ::GetCurrentThreadId(),
            [](::HWND window, ::LPARAM) -> BOOL {
                if (::IsWindowVisible(window)) {
                    ::PostMessageW(window, WM_CLOSE, 0, 0);
                }
                return TRUE;
            },
            0);
    }

    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::string failure_;
    bool running_ = false;
    DWORD stepStart_ = 0;
    ::HWND window_ = nullptr;
};

// ---- looking at windows, and the user's input ----------------------------------------------

std::wstring TextOf(::HWND window) {
    wchar_t text[512] = {};
    ::GetWindowTextW(window, text, 512);
    return text;
}

std::wstring ClassOf(::HWND window) {
    wchar_t name[128] = {};
    ::GetClassNameW(window, name, 128);
    return name;
}

// The visible dialog windows (boxes included) of this thread with `caption`, topmost first.
std::vector<::HWND> DialogsCaptioned(const std::string& caption) {
    struct Search {
        std::wstring caption;
        std::vector<::HWND> found;
    } search{zepo::platform::WideFromUtf8(caption), {}};
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](::HWND window, ::LPARAM context) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(context);
            if (::IsWindowVisible(window) && ClassOf(window) == L"#32770" && TextOf(window) == s.caption) {
                s.found.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<::LPARAM>(&search));
    return search.found;
}

// A message box's text: its static with the id the system gives it.
std::string BoxText(::HWND box) {
    return zepo::platform::Utf8FromWide(TextOf(::GetDlgItem(box, 0xFFFF)));
}

void SendMouse(DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    ::SendInput(1, &input, sizeof input);
}

void MoveMouseTo(POINT screen) {
    ::SetCursorPos(screen.x, screen.y);
    SendMouse(MOUSEEVENTF_MOVE);
}

void ClickAt(POINT screen) {
    MoveMouseTo(screen);
    SendMouse(MOUSEEVENTF_LEFTDOWN);
    SendMouse(MOUSEEVENTF_LEFTUP);
}

POINT CentreOf(::HWND window) {
    RECT rect{};
    ::GetWindowRect(window, &rect);
    return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

void PressKey(WORD key) {
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_KEYBOARD;
    input[0].ki.wVk = input[1].ki.wVk = key;
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(2, input, sizeof input[0]);
}

}  // namespace

namespace zepo::ui::win32 {
namespace {

// ---- the program on this backend -----------------------------------------------------------

using testing::kTitle;
using testing::MemoryChoice;

class Win32Program : public ::testing::Test {
  protected:
    Win32Program()
        : backend(Win32BackendOptions{[this](std::string_view url) { opened.emplace_back(url); }}),
          choice(MemoryChoice({"ZEPO KQ"}, memory)),
          app(backend, res::BuiltInResources(), kTitle, choice) {}

    static void SetUpTestSuite() {
        std::string reason;
        ASSERT_NE(Create(reason), nullptr) << reason;  // the common controls, and a window at all
    }

    // Runs the program with `steps` as its user; the run must end by itself afterwards (the
    // last step closes the dialog).
    void Run(std::vector<Script::Step> steps) {
        Script script(std::move(steps));
        app.Run();
        EXPECT_TRUE(script.Completed()) << script.Failure();
    }

    ::HWND Main() const {
        return reinterpret_cast<::HWND>(app.m_pMainWnd != nullptr ? app.m_pMainWnd->m_hWnd : 0);
    }
    CControlDlg& Dialog() const { return *static_cast<CControlDlg*>(app.m_pMainWnd); }
    ::HWND Control(int id) const { return ::GetDlgItem(Main(), id); }

    Script::Step ClickOn(int id) {
        return {"click on " + std::to_string(id), [this, id] {
                    ClickAt(CentreOf(Control(id)));
                    return true;
                }};
    }
    Script::Step Press(WORD key) {
        return {"press " + std::to_string(key), [key] {
                    PressKey(key);
                    return true;
                }};
    }
    // Waits until exactly `count` boxes with `caption` are up, then runs `check` on the topmost.
    Script::Step BoxesUp(
        const std::string& caption, std::size_t count, std::function<void(::HWND)> check = [](::HWND) {}) {
        return {std::to_string(count) + " box(es) \"" + caption + "\"", [caption, count, check] {
                    const std::vector<::HWND> boxes = DialogsCaptioned(caption);
                    if (boxes.size() != count) {
                        return false;
                    }
                    if (count > 0) {
                        check(boxes.front());
                    }
                    return true;
                }};
    }
    Script::Step CloseWithCloseBox() {
        return {"close", [this] {
                    ::PostMessageW(Main(), WM_SYSCOMMAND, SC_CLOSE, 0);
                    return true;
                }};
    }

    Win32Backend backend;
    std::vector<std::string> opened;
    midi::memory::MemoryOutputService* memory = nullptr;
    midi::ServiceChoice choice;
    CControlApp app;
};

// Every control of a template where the dialog manager put it, compared in dialog units with
// the template through the dialog's own base units.
void ExpectControlsAsTemplated(::HWND dialog, const DialogTemplate& tmpl) {
    EXPECT_EQ(platform::Utf8FromWide(TextOf(dialog)), tmpl.caption);
    RECT client{};
    ::GetClientRect(dialog, &client);
    RECT size{0, 0, tmpl.cx, tmpl.cy};
    ::MapDialogRect(dialog, &size);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);

    ::HWND child = ::GetWindow(dialog, GW_CHILD);
    for (const ControlTemplate& control : tmpl.controls) {
        ASSERT_NE(child, nullptr) << "no window for control " << control.id;
        SCOPED_TRACE("control " + std::to_string(control.id) + " \"" + std::string(control.text) + "\"");
        EXPECT_EQ(::GetDlgCtrlID(child), control.id);
        const std::string_view expectedClass =
            control.kind == ControlClass::ActiveX ? "Static" : WindowClassName(control.kind);
        EXPECT_EQ(::_wcsicmp(ClassOf(child).c_str(), platform::WideFromUtf8(expectedClass).c_str()), 0)
            << platform::Utf8FromWide(ClassOf(child));
        // Each value scales on its own, as the dialog manager places a control: x and y, then
        // the width and height.
        RECT expected{control.x, control.y, control.cx, control.cy};
        ::MapDialogRect(dialog, &expected);
        RECT actual{};
        ::GetWindowRect(child, &actual);
        ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&actual), 2);
        EXPECT_EQ(actual.left, expected.left);
        EXPECT_EQ(actual.top, expected.top);
        if (control.kind != ControlClass::Static || (control.style & SS_TYPEMASK) != SS_ICON) {
            EXPECT_EQ(actual.right - actual.left, expected.right);  // an icon static takes the icon's size
            EXPECT_EQ(actual.bottom - actual.top, expected.bottom);
        }
        const bool shown = control.Visible() && control.kind != ControlClass::ActiveX;
        EXPECT_EQ(::IsWindowVisible(child) != FALSE, shown);
        child = ::GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr) << "more windows than the template has controls";
}

TEST_F(Win32Program, TheMainDialogHasTheTemplatesControlsAtTheirPlaces) {
    Run({{"look at the controls",
          [this] {
              ExpectControlsAsTemplated(Main(), res::ControlDialogTemplate());
              EXPECT_TRUE(::IsWindowVisible(Main()));
              // The device is listed and highlighted, but not selected: the Update button stays off.
              EXPECT_EQ(::SendMessageW(Control(res::IDC_DEVICE_LIST), LB_GETCOUNT, 0, 0), 1);
              EXPECT_FALSE(::IsWindowEnabled(Control(res::IDC_UPDATE)));
              return true;
          }},
         CloseWithCloseBox()});
    EXPECT_EQ(app.LastDialogResult(), IDCANCEL);
}

// The error box has no owner: the dialog stays usable under it, and a second failure opens a
// second box on top. Nothing goes out without a selected device. (The click on the dialog
// brought it above the first box, so that one is clicked away rather than given Enter.)
TEST_F(Win32Program, AClickReachesItsHandlerAndAnErrorBoxLeavesTheDialogUsable) {
    const auto outOfRange = [this](::HWND box) {
        EXPECT_EQ(BoxText(box), "device ID out of range!");
        EXPECT_TRUE(::IsWindowEnabled(Main()));
    };
    Run({ClickOn(res::IDC_RF_ON), BoxesUp("ZEPO Update Info", 1, outOfRange), ClickOn(res::IDC_RF_OFF),
         BoxesUp("ZEPO Update Info", 2, outOfRange), Press(VK_RETURN),
         BoxesUp("ZEPO Update Info", 1, [](::HWND box) { ClickAt(CentreOf(::GetDlgItem(box, IDOK))); }),
         BoxesUp("ZEPO Update Info", 0), CloseWithCloseBox()});
    EXPECT_EQ(app.LastDialogResult(), IDCANCEL);  // the close box, not an Enter that went astray
    EXPECT_TRUE(memory->BytesSentTo(0).empty());
    EXPECT_EQ(memory->OpenHandleCount(), 0);
}

// Picking the device with the mouse selects it; RF ON then reaches the device and the success
// box, owned by the dialog, keeps the dialog disabled until Enter dismisses it.
TEST_F(Win32Program, TheSuccessBoxIsOwnedAndTheFrameArrives) {
    Run({{"click on the first entry",
          [this] {
              RECT item{};
              ::SendMessageW(Control(res::IDC_DEVICE_LIST), LB_GETITEMRECT, 0,
                             reinterpret_cast<::LPARAM>(&item));
              ::MapWindowPoints(Control(res::IDC_DEVICE_LIST), nullptr, reinterpret_cast<POINT*>(&item), 2);
              ClickAt(POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2});
              return true;
          }},
         {"selected",
          [this] { return Dialog().SelectedDeviceId == 0 && ::IsWindowEnabled(Control(res::IDC_UPDATE)); }},
         ClickOn(res::IDC_RF_ON),
         BoxesUp(kTitle, 1,
                 [this](::HWND box) {
                     EXPECT_EQ(BoxText(box), "Command has been sent successfully!");
                     EXPECT_FALSE(::IsWindowEnabled(Main()));
                 }),
         Press(VK_RETURN),
         BoxesUp(kTitle, 0),
         {"enabled again", [this] { return ::IsWindowEnabled(Main()) != FALSE; }},
         CloseWithCloseBox()});
    const protocol::CommandFrame frame = protocol::BuildCommandFrame(0x6F);
    EXPECT_EQ(memory->BytesSentTo(0), std::vector<std::uint8_t>(frame.begin(), frame.end()));
}

TEST_F(Win32Program, TheSystemMenuHoldsAboutWhichOpensTheAboutBox) {
    Run({{"the system menu",
          [this] {
              const ::HMENU menu = ::GetSystemMenu(Main(), FALSE);
              const int count = ::GetMenuItemCount(menu);
              EXPECT_GE(count, 2);
              wchar_t text[128] = {};
              ::GetMenuStringW(menu, static_cast<UINT>(count - 1), text, 128, MF_BYPOSITION);
              EXPECT_EQ(platform::Utf8FromWide(text), "About ZEPO_Update(&A)...");
              EXPECT_EQ(::GetMenuItemID(menu, count - 1), res::IDM_ABOUTBOX);
              EXPECT_NE(::GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR, 0u);
              // What choosing the entry sends.
              ::PostMessageW(Main(), WM_SYSCOMMAND, res::IDM_ABOUTBOX, 0);
              return true;
          }},
         BoxesUp("About ZEPO_KQ_UPDATE", 1,
                 [this](::HWND about) {
                     EXPECT_FALSE(::IsWindowEnabled(Main()));
                     ExpectControlsAsTemplated(about, *res::BuiltInResources().FindDialog(res::IDD_ABOUTBOX));
                     // The icon static shows icon 128.
                     EXPECT_NE(::SendMessageW(::GetWindow(about, GW_CHILD), STM_GETICON, 0, 0), 0);
                     ClickAt(CentreOf(::GetDlgItem(about, IDOK)));
                 }),
         BoxesUp("About ZEPO_KQ_UPDATE", 0),
         {"enabled again", [this] { return ::IsWindowEnabled(Main()) != FALSE; }},
         CloseWithCloseBox()});
}

// Enter with the list focused is the hidden default button (IDOK), Esc is IDCANCEL: either ends
// the program. F1 is the help command, answered in a box the dialog owns.
TEST_F(Win32Program, KeysReachTheDialogAsTheDialogManagerTurnsThem) {
    Run({{"the list has the focus", [this] { return ::GetFocus() == Control(res::IDC_DEVICE_LIST); }},
         Press(VK_F1),
         BoxesUp(kTitle, 1,
                 [](::HWND box) { EXPECT_EQ(BoxText(box), "No help is available for this program."); }),
         Press(VK_RETURN),
         BoxesUp(kTitle, 0),
         Press(VK_RETURN)});
    EXPECT_EQ(app.LastDialogResult(), IDOK);
}

TEST_F(Win32Program, EscEndsTheProgramAsCancel) {
    Run({{"the list has the focus", [this] { return ::GetFocus() == Control(res::IDC_DEVICE_LIST); }},
         Press(VK_ESCAPE)});
    EXPECT_EQ(app.LastDialogResult(), IDCANCEL);
}

// The label is a static without SS_NOTIFY: the mouse over it reaches the dialog, whose handler
// puts up the hand (after the arrow of WM_SETCURSOR's default), and a click opens the address.
TEST_F(Win32Program, TheWebLinkShowsTheHandAndOpensTheAddress) {
    Run({{"move over the link",
          [this] {
              MoveMouseTo(CentreOf(Control(res::IDC_WEB_LINK)));
              return true;
          }},
         {"the hand",
          [this] {
              return ::GetCursor() == reinterpret_cast<::HCURSOR>(app.LoadCursor(res::IDC_LINK_CURSOR));
          }},
         ClickOn(res::IDC_WEB_LINK),
         {"opened", [this] { return !opened.empty(); }},
         CloseWithCloseBox()});
    EXPECT_EQ(opened, std::vector<std::string>{"http://" + std::string(res::kWebAddress)});
}

using testing::SteppedClock;

// The firmware update blocks the thread while it sends. A click on RF OFF and an Esc made
// meanwhile must not run after it (RF OFF would go right behind the firmware; Esc would end the
// program): the input is thrown away, with the busy cursor up, and the rest of the program (the
// update's timer, this script's) keeps running.
TEST_F(Win32Program, InputMadeDuringABlockingSendIsThrownAway) {
    std::vector<std::uint8_t> image(protocol::kFirmwareImageSize);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    bool busyCursor = false;
    SteppedClock clock(
        *memory,
        [this] {
            ClickAt(CentreOf(Control(res::IDC_RF_OFF)));
            PressKey(VK_ESCAPE);
        },
        [&busyCursor] { busyCursor = ::GetCursor() == ::LoadCursorW(nullptr, IDC_WAIT); });
    memory->SetCompletion({.afterTicks = 60});
    Run({{"pick the device and the image",
          [&] {
              CControlDlg::UpdateSupplies supplies = CControlDlg::DefaultUpdateSupplies();
              supplies.builtInImage = image;
              supplies.waitClock = &clock;
              Dialog().SetUpdateSupplies(std::move(supplies));
              Dialog().SelectedDeviceId = 0;
              ::PostMessageW(Main(), WM_COMMAND, MAKEWPARAM(res::IDC_UPDATE, BN_CLICKED), 0);
              return true;
          }},
         BoxesUp(std::string(midi::kErrorCaption), 1,
                 [](::HWND box) { EXPECT_EQ(BoxText(box), midi::kUpdateWarningText); }),
         Press(VK_RETURN),
         BoxesUp(std::string(midi::kErrorCaption), 1,
                 [this](::HWND box) {
                     EXPECT_EQ(BoxText(box), midi::kUpdateCompleteText);
                     EXPECT_TRUE(DialogsCaptioned(kTitle).empty()) << "RF OFF ran after the send";
                     EXPECT_TRUE(::IsWindowVisible(Main())) << "the Esc ended the program";
                 }),
         Press(VK_RETURN),
         BoxesUp(std::string(midi::kErrorCaption), 0),
         CloseWithCloseBox()});
    EXPECT_TRUE(busyCursor);
    const auto message = protocol::BuildFirmwareMessage(image);
    ASSERT_TRUE(std::holds_alternative<protocol::FirmwareMessage>(message));
    EXPECT_EQ(memory->BytesSentTo(0), std::get<protocol::FirmwareMessage>(message));
}

// ---- a dialog of the test's own: timers ----------------------------------------------------

constexpr UINT kTimerDialogId = 500;
constexpr ControlTemplate kTimerControls[] = {
    {IDOK, ControlClass::Button, "OK", 10, 10, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
};
constexpr DialogTemplate kTimerDialogs[] = {
    {kTimerDialogId,
     true,
     "Ticking",
     0,
     0,
     100,
     40,
     WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT,
     0,
     0,
     {"MS Shell Dlg", 8},
     kTimerControls},
};

class TickingDialog final : public CDialog {
  public:
    using ThisClass = TickingDialog;
    explicit TickingDialog(CWinApp& app) : CDialog(app, kTimerDialogId) {}

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        SetTimer(7, 20);
        return TRUE;
    }
    void OnTimer(UINT_PTR id) {
        ticks.push_back(id);
        if (ticks.size() == 3) {
            KillTimer(7);
            EndDialog(IDOK);
        }
    }
    const MessageMap* GetMessageMap() const override { return &messageMap; }

    std::vector<UINT_PTR> ticks;

  private:
    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;
};
const MessageMapEntry TickingDialog::messageEntries[] = {ON_WM_TIMER()};
const MessageMap TickingDialog::messageMap{CDialog::GetMessageMapOf(), messageEntries};

TEST(Win32Timers, ATimerTicksIntoTheMessageMapUntilKilled) {
    Win32Backend backend;
    const ResourceSet resources{kTimerDialogs, {}, {}};
    CWinApp app(backend, resources, "timers");
    TickingDialog dialog(app);
    // Only a guard: the dialog ends itself after its third tick.
    Script guard({{"the dialog ends", [] { return false; }}});
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.ticks, (std::vector<UINT_PTR>{7, 7, 7}));
}

}  // namespace
}  // namespace zepo::ui::win32
