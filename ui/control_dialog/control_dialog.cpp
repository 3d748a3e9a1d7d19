#include "ui/control_dialog/control_dialog.h"

#include <cstring>
#include <string>

#include "midi/device_list.h"
#include "ui/about_dialog/about_dialog.h"
#include "ui/toolkit/cwinapp.h"

namespace zepo::ui {

using namespace res;

const MessageMapEntry CControlDlg::messageEntries[] = {
    ON_WM_SYSCOMMAND(),
    ON_WM_PAINT(),
    ON_WM_QUERYDRAGICON(),
    ON_COMMAND(IDC_UPDATE, OnUpdate),
    ON_LBN_SELCHANGE(IDC_DEVICE_LIST, OnSelchangeDeviceList),
    ON_COMMAND(IDC_PRESS_KEY, OnPressKey),
    ON_WM_DESTROY(),
    ON_WM_TIMER(),
    ON_COMMAND(IDC_CIRCLE, OnCircle),
    ON_COMMAND(IDC_CLOSE_DEVICE, OnCloseDevice),
    ON_COMMAND(IDC_SET_CIRCLE_TIMES, OnSetCircleTimes),
    ON_WM_SHOWWINDOW(),
    ON_COMMAND(ID_AUTO_SEARCH, OnAutoSearch),
    ON_COMMAND(ID_AUTO_CHANGE, OnAutoChange),
    ON_COMMAND(ID_RF_ON, OnRfOn),
    ON_COMMAND(ID_RF_OFF, OnRfOff),
    ON_COMMAND(ID_COMMAND_7F, OnCommand7F),
#define ZEPO_CHANNEL_ENTRY(n) ON_COMMAND(ID_CHANNEL_1 + (n)-1, OnChannel##n),
    ZEPO_FOR_EACH_CHANNEL(ZEPO_CHANNEL_ENTRY)
#undef ZEPO_CHANNEL_ENTRY
        ON_COMMAND(ID_SET_CHANNEL, OnSetChannel),
    ON_COMMAND(IDC_SET_CHANNEL, OnSetChannel),
    ON_COMMAND(IDC_AUTO_SEARCH, OnAutoSearch),
    ON_COMMAND(IDC_AUTO_CHANGE, OnAutoChange),
    ON_COMMAND(IDC_RF_ON, OnRfOn),
    ON_COMMAND(IDC_RF_OFF, OnRfOff),
    ON_WM_MOUSEMOVE(),
    ON_WM_LBUTTONDBLCLK(),
    ON_WM_LBUTTONUP(),
    ON_WM_LBUTTONDOWN(),
};
const MessageMap CControlDlg::messageMap{CDialog::GetMessageMapOf(), messageEntries};

const MessageMap* CControlDlg::GetMessageMap() const {
    return &messageMap;
}
LOGFONTA CControlDlg::PromptFontDescription() {
    LOGFONTA description{};
    description.lfHeight = -13;  // 10 point at 96 dpi, like the dialog's own font
    description.lfWeight = FW_BOLD;
    description.lfCharSet = DEFAULT_CHARSET;
    std::strncpy(description.lfFaceName, "Trebuchet MS", LF_FACESIZE - 1);
    return description;
}

CControlDlg::CControlDlg(CWinApp& app, const midi::ServiceChoice& midi, midi::MessageBoxes& boxes,
                         CWnd* parent)
    : CDialog(app, IDD_CONTROL_DIALOG, parent), midi_(midi), service_(*midi.service), boxes_(boxes) {
    MainIcon = app.LoadIcon(IDR_MAINFRAME);
}

// The member objects go in reverse order; MainIcon is a shared resource icon and stays.
CControlDlg::~CControlDlg() = default;

void CControlDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_CIRCLE, CircleButton);
    DDX_Control(dx, IDC_INTERVAL, IntervalEdit);
    DDX_Control(dx, IDC_PARA2, Para2Edit);
    DDX_Control(dx, IDC_PARA1, Para1Edit);
    DDX_Control(dx, IDC_COMMAND, CommandEdit);
    DDX_Control(dx, IDC_PRESS_KEY, PressKeyButton);
    DDX_Control(dx, IDC_KEY_TEXT, KeyTextEdit);
    DDX_Control(dx, IDC_UPDATE, UpdateButton);
    DDX_Control(dx, IDC_DEVICE_LIST, DeviceList);
    DDX_Control(dx, IDC_COMMON_DIALOG, CommonDialogControl);
    DDX_Check(dx, IDC_SET_CIRCLE_TIMES, CircleTimesMode);
}

namespace {

// Enumeration adds names through the dialog's list box, which sorts them.
class DeviceListAdapter final : public midi::DeviceListBox {
  public:
    // Holds only a reference; the list box must outlive the adapter, which OnInitDialog needs just
    // for the enumeration.
    explicit DeviceListAdapter(CListBox& list) : list_(list) {}
    void AddString(std::string_view name) override { list_.AddString(name); }

  private:
    CListBox& list_;
};

}  // namespace

BOOL CControlDlg::OnInitDialog() {
    // The base call comes first because, as in MFC, it runs DoDataExchange; before that, members
    // such as DeviceList have no control behind them.
    CDialog::OnInitDialog();

    GetDlgItem(IDC_PROGRESS).SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, kProgressMax));
    // ProgressTick ends the run when the position before a step was 200 - 10 = 190, which is the
    // twentieth step, or two seconds at 100 ms each. ProgressStep is not sent to the bar here, so
    // it must agree with the step the bar really uses.
    ProgressMax = kProgressMax;
    ProgressStep = kProgressStep;

    if (std::optional<CMenu> systemMenu = GetSystemMenu(FALSE)) {
        const std::string_view aboutText = App().Resources().LoadString(IDS_ABOUTBOX).value_or("");
        // Without a text, neither the separator nor the entry is added.
        if (!aboutText.empty()) {
            systemMenu->AppendMenu(MF_SEPARATOR);
            systemMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, aboutText);
        }
    }

    SendMessage(WM_SETICON, ICON_BIG, static_cast<LPARAM>(MainIcon));
    SendMessage(WM_SETICON, ICON_SMALL, static_cast<LPARAM>(MainIcon));

    DeviceListAdapter listAdapter(DeviceList);
    // The list box sorts the names, so a row number is not a device id. The table and count are
    // kept so that OnSelchangeDeviceList can find the id from the name.
    DeviceCount = midi::EnumerateOutputDevices(service_, listAdapter, midi::DeviceNameTable);

    // Update stays off until a selection yields an id of 0 or more.
    UpdateButton.EnableWindow(FALSE);

    KeyTextEdit.SetWindowText("90 3C 60");
    CommandEdit.SetWindowText("90");
    Para1Edit.SetWindowText("1");
    Para2Edit.SetWindowText("1");
    IntervalEdit.SetWindowText("1000");
    OnSetCircleTimes();
    GetDlgItem(IDC_SET_CIRCLE_TIMES).SendMessage(BM_SETCHECK, 1, 0);

    DeviceList.SetCurSel(0);  // highlights only: no notification, SelectedDeviceId stays -1

    GetDlgItem(IDC_WEB_LINK).GetWindowRect(&LinkRect);
    // Mouse points arrive in client coordinates, so the screen rectangle is converted for IsOnLink
    // to compare with. It is taken once, and moving the label later would leave it out of date.
    ScreenToClient(&LinkRect);
    return TRUE;
}

void CControlDlg::OnSysCommand(UINT id, LPARAM lParam) {
    // The system uses the low four bits of a WM_SYSCOMMAND id itself, so they are masked off;
    // IDM_ABOUTBOX must have them clear to match.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(App(), midi_);
        about.DoModal();
    } else {
        CDialog::OnSysCommand(id, lParam);
    }
}

void CControlDlg::OnPaint() {
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    CPaintDC dc(*this);
    SendMessage(WM_ICONERASEBKGND, static_cast<WPARAM>(dc.GetSafeHdc()), 0);
    Backend& backend = App().GetBackend();
    const int iconWidth = backend.GetSystemMetrics(SM_CXICON);
    const int iconHeight = backend.GetSystemMetrics(SM_CYICON);
    CRect client;
    GetClientRect(&client);
    // Centres the icon, with the + 1 rounding an odd gap up: a client width of 37 and an icon of
    // 32 give (5 + 1) / 2 = 3.
    const int x = (client.Width() - iconWidth + 1) / 2;
    const int y = (client.Height() - iconHeight + 1) / 2;
    dc.DrawIcon(x, y, MainIcon);
}

HCURSOR CControlDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(MainIcon);
}

// `show` is not tested, so both fonts are made and set again each time this handler runs.
void CControlDlg::OnShowWindow(BOOL show, UINT status) {
    CDialog::OnShowWindow(show, status);
    Backend& backend = App().GetBackend();

    LOGFONTA description = PromptFontDescription();
    CFont promptFont(backend);
    if (promptFont.CreateFontIndirect(&description)) {
        // Reads back the fields of the font just created, which the link font below then starts
        // from. If creation failed, the requested description serves instead.
        promptFont.GetObject(sizeof description, &description);
        CWnd prompt = GetDlgItem(IDC_STATIC);  // the first static with id -1: the prompt
        prompt.SetFont(&promptFont, TRUE);
        // promptFont is a local, so it is handed over here; otherwise it would be gone on return
        // while the control still used it.
        KeepControlFont(prompt.m_hWnd, std::move(promptFont));
    }

    // 120 is read as tenths of a point (12 point): as a cell height in pixels the address
    // would not fit its label.
    description.lfHeight = kLinkFontTenthsOfPoint;
    description.lfUnderline = 1;
    CFont linkFont(backend);
    if (linkFont.CreatePointFontIndirect(&description)) {
        linkFont.GetObject(sizeof description, &description);
        CWnd label = GetDlgItem(IDC_WEB_LINK);
        label.SetFont(&linkFont, TRUE);
        KeepControlFont(label.m_hWnd, std::move(linkFont));
    }
}

void CControlDlg::OnSelchangeDeviceList() {
    const int index = DeviceList.GetCurSel();
    // With no row selected, SelectedDeviceId keeps its earlier value, and the check below still
    // goes by it.
    if (index != LB_ERR) {
        std::string name;
        DeviceList.GetText(index, name);
        midi::ResolveSelectedDevice(name, midi::DeviceNameTable, DeviceCount, SelectedDeviceId);
    }
    if (SelectedDeviceId >= 0) {
        UpdateButton.EnableWindow(TRUE);
    }
}

}  // namespace zepo::ui
