#include "ui/toolkit/qt/qt_backend.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/toolkit/control_models.h"
#include "ui/toolkit/qt/dialog_units.h"
#include "ui/toolkit/qt/display.h"
#include "ui/toolkit/qt/fonts.h"
#include "ui/toolkit/qt/images_qt.h"
#include "ui/toolkit/qt/widgets.h"
#include "ui/toolkit/shell_open.h"

namespace zepo::ui::qt {

// One record type serves dialogs and controls; a null `control` marks a dialog. The widget is held
// by QPointer because Qt deletes children with their parent, and Find then treats the handle as
// dead.
struct QtBackend::Window {
    HWND handle = 0;
    HWND dialog = 0;  // the dialog a control belongs to; a dialog's own handle
    QPointer<QWidget> widget;
    // Borrowed, as are `control` and `sink`: the template and the sink must outlive the window.
    const DialogTemplate* tmpl = nullptr;      // dialogs
    const ControlTemplate* control = nullptr;  // controls
    WindowSink* sink = nullptr;                // dialogs
    std::vector<HWND> controls;                // dialogs, template order
    // The text last set: what GetWindowText answers while the widget still shows it, so bytes
    // that are not UTF-8 come back unchanged.
    std::string text;
    // Set for list boxes. The model decides row order and selection, and the widget is made to
    // follow it.
    std::unique_ptr<ListBoxModel> list;
    std::unique_ptr<ProgressBarModel> progress;
    // Keyed by the id the caller chose. The timers are children of the dialog's widget.
    std::map<UINT_PTR, QTimer*> timers;
    // Stays 0 until GetSystemMenu is first called for the dialog.
    HMENU systemMenu = 0;
    // Points at the local loop in RunModalLoop while that loop runs, and is null otherwise.
    QEventLoop* loop = nullptr;
    bool ended = false;
    INT_PTR result = -1;
    // A count and not a flag, since a second box can open while the first is still up.
    int ownedWindowsUp = 0;  // owned dialogs and boxes open: the owner takes no input
    // The cursor last put on the widget, so that ApplyCursor can skip a repeat.
    HCURSOR shownCursor = 0;
};

namespace {

QString FromText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string ToText(const QString& text) {
    return text.toUtf8().toStdString();
}

// What a static without SS_NOPREFIX shows: "&O" is the mnemonic O, "&&" an ampersand. Qt labels
// show mnemonics only with a buddy, so the marker is dropped here.
QString StaticDisplayText(std::string_view text, DWORD style) {
    const QString raw = FromText(text);
    if (style & SS_NOPREFIX) {
        return raw;
    }
    QString shown;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // The marker is dropped and the character after it is kept whatever it is: "&Open" becomes
        // "Open" and "A&&B" becomes "A&B". A single & at the very end has nothing to mark and
        // stays.
        if (raw[i] == u'&' && i + 1 < raw.size()) {
            ++i;
        }
        shown += raw[i];
    }
    return shown;
}

Qt::Alignment StaticAlignment(DWORD style) {
    Qt::Alignment vertical = (style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop;
    // The static type is a number within the mask, not a set of independent bits, so it is
    // compared as a whole.
    switch (style & SS_TYPEMASK) {
        case SS_CENTER:
            return Qt::AlignHCenter | vertical;
        case SS_RIGHT:
            return Qt::AlignRight | vertical;
        default:
            return Qt::AlignLeft | vertical;
    }
}

Qt::Alignment EditAlignment(DWORD style) {
    // Centre is tested first and wins if both alignment bits are set.
    if (style & ES_CENTER) {
        return Qt::AlignHCenter | Qt::AlignVCenter;
    }
    if (style & ES_RIGHT) {
        return Qt::AlignRight | Qt::AlignVCenter;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

bool IsCheckBox(const ControlTemplate& control) {
    // The button type is a number in the low style bits and must be masked out before it is
    // compared. Those same bits mean other things for other control classes, hence the test of the
    // kind as well.
    const DWORD type = control.style & BS_TYPEMASK;
    return control.kind == ControlClass::Button && (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX);
}

QMessageBox::Icon BoxIcon(UINT type) {
    // The icon choice is one hexadecimal digit of the type; the mask removes the button set below
    // it and the default-button choice above it.
    switch (type & 0xF0) {
        case MB_ICONERROR:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONEXCLAMATION:
            return QMessageBox::Warning;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

// "Binary File(*.BIN)|*.BIN" as Qt's name filter. Patterns match either case here: a file a
// user copied from Windows may well be called update.bin.
QString NameFilters(std::string_view filter) {
    const QStringList parts = FromText(filter).split(u'|');
    QStringList filters;
    // Parts come in pairs of label and patterns, and a last part without a partner is ignored. The
    // label "Binary File(*.BIN)" with the pattern "*.BIN" becomes "Binary File(*.BIN) (*.BIN
    // *.bin)", where Qt takes its patterns from the last parentheses.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
            patterns << pattern;
            if (pattern.toLower() != pattern) {
                patterns << pattern.toLower();
            }
        }
        filters << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return filters.join(QStringLiteral(";;"));
}

// The file dialog's Size column to the byte ("12,696 bytes", the figure a firmware image's size
// is given in), where Qt's model rounds it ("12.40 KiB").
class ExactFileSizes final : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (files != nullptr && index.column() == 1 && role == Qt::DisplayRole) {
            const QModelIndex source = mapToSource(index);
            if (!files->isDir(source)) {
                QLocale locale;
                locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
                return locale.toString(files->size(source)) + QStringLiteral(" bytes");
            }
        }
        return QIdentityProxyModel::data(index, role);
    }
};

QWidget* MakeEdit(const ControlTemplate& control, QWidget& parent) {
    auto* edit = new QLineEdit(&parent);
    edit->setText(FromText(control.text));
    edit->setAlignment(EditAlignment(control.style));
    edit->setFrame((control.style & WS_BORDER) != 0);
    return edit;
}

// The hosted Common Dialog control is invisible at run time and never called: a placeholder
// that draws nothing and takes no input.
QWidget* MakePlaceholder(QWidget& parent) {
    auto* placeholder = new QWidget(&parent);
    placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    return placeholder;
}

// What every kind of control takes from its template: focus, mouse, enabled, shown.
void ApplyTemplateState(QWidget& widget, const ControlTemplate& control) {
    const bool takesFocus = control.kind != ControlClass::Static && control.kind != ControlClass::ActiveX;
    widget.setFocusPolicy(!takesFocus ? Qt::NoFocus : (control.TabStop() ? Qt::StrongFocus : Qt::ClickFocus));
    if (ControlTakesMouse(control)) {
        // The control keeps its mouse messages, and its own cursor.
        widget.setAttribute(Qt::WA_NoMousePropagation);
        if (control.kind != ControlClass::Edit) {
            widget.setCursor(Qt::ArrowCursor);
        }
    } else {
        // Statics without SS_NOTIFY are transparent to the mouse: the dialog gets it.
        widget.setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    widget.setEnabled((control.style & WS_DISABLED) == 0);
    widget.setVisible(control.Visible());
}

// Runs `window` until `finished` quits the loop. Not exec(): that would make every window
// application-modal, and an ownerless box must leave the main dialog usable.
template <class Window, class Signal>
void RunUntil(Window& window, Signal finished) {
    QEventLoop loop;
    // Connected before the window is shown, so that an early finish is not missed. With `loop` as
    // the context object, the connection ends when the loop goes out of scope.
    QObject::connect(&window, finished, &loop, [&loop] { loop.exit(0); });
    window.show();
    loop.exec();
}

// The width a title bar needs to show `caption` whole: the text in a title font (bold, as
// window managers draw it) with room for the window icon and the close button beside it.
int CaptionWidth(const QWidget& window, const QString& caption) {
    QFont title = QApplication::font();
    title.setBold(true);
    const int button = window.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    return QFontMetrics(title).horizontalAdvance(caption) + 4 * button;
}

// A message box is at least as wide as its caption, as Windows sizes one, so the title bar does
// not cut it. QMessageBox fixes its own size from its layout's minimum, so the width goes into
// the layout: an empty row as wide as the caption needs.
void WidenForCaption(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) {
        return;
    }
    const QMargins margins = grid->contentsMargins();
    const int width = CaptionWidth(box, box.windowTitle()) - margins.left() - margins.right();
    grid->addItem(new QSpacerItem(std::max(width, 0), 0, QSizePolicy::Fixed, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

// Mouse and key input, and the window manager's close request: what a user does. Painting,
// timers and everything Qt posts itself pass.
bool IsUserInput(const QEvent& event) {
    switch (event.type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
            return true;
        case QEvent::Close:
            return event.spontaneous();
        default:
            return false;
    }
}

class DiscardUserInput final : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* event) override { return IsUserInput(*event); }
};

}  // namespace

QtBackend::QtBackend(QtBackendOptions options, std::unique_ptr<QApplication> application)
    : application_(std::move(application)), options_(std::move(options)) {
    // Windows come and go with the dialogs' own lifetimes; Qt must not end the loops itself
    // when the last one closes.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // A click on a window an owned box disables gives that window the keyboard (the window
    // manager's focus on click) where it can do nothing; Windows activates the box instead.
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &focusWatch_,
                     [this](QWindow* focused) { HandOnToOwnedWindow(focused); });
}

QtBackend::~QtBackend() {
    EndBusy();
    for (auto& [handle, window] : windows_) {
        if (window->dialog == handle && window->widget != nullptr && window->widget->parent() == nullptr) {
            delete window->widget;
        }
    }
    windows_.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Null for an unknown handle and also for a record whose widget is already gone. The record lives
// on the heap, so the pointer survives insertions of other windows but not the destruction of its
// own.
QtBackend::Window* QtBackend::Find(HWND window) const {
    const auto found = windows_.find(window);
    return found == windows_.end() || found->second->widget == nullptr ? nullptr : found->second.get();
}

QtBackend::Window* QtBackend::FindDialog(HWND window) const {
    Window* found = Find(window);
    // A control's `dialog` field names its parent, so this comparison turns control handles away.
    return found != nullptr && found->dialog == window ? found : nullptr;
}

QWidget* QtBackend::WidgetOf(HWND window) const {
    const Window* found = Find(window);
    return found == nullptr ? nullptr : found->widget.data();
}

HWND QtBackend::HandleOf(const QWidget* widget) const {
    // A linear search in the reverse direction; a widget without a record gives 0.
    for (const auto& [handle, window] : windows_) {
        if (window->widget == widget) {
            return handle;
        }
    }
    return 0;
}

// ---- creating ------------------------------------------------------------------------------

HWND QtBackend::CreateDialogWindow(const DialogTemplate& tmpl, const ResourceSet& resources, HWND owner,
                                   WindowSink& sink) {
    QWidget* ownerWidget = WidgetOf(owner);
    Qt::WindowFlags flags =
        (ownerWidget != nullptr ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (tmpl.style & WS_SYSMENU) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    const bool windowMenu = (tmpl.style & WS_SYSMENU) != 0;
    if (tmpl.style & WS_MINIMIZEBOX) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    auto window = std::make_unique<Window>();
    window->handle = window->dialog = NewHandle();
    window->tmpl = &tmpl;
    window->sink = &sink;
    window->text = std::string(tmpl.caption);
    auto* widget = new DialogWidget(*this, window->handle, ownerWidget, flags);
    window->widget = widget;
    if (windowMenu) {
        widget->EnableWindowMenuKey();
    }
    if (ownerWidget != nullptr) {
        // Blocks the owner only; ownerless boxes and other windows stay usable.
        widget->setWindowModality(Qt::WindowModal);
    }
    widget->setWindowTitle(FromText(tmpl.caption));
    const QFont font = DialogFont(FromText(tmpl.font.face), tmpl.font.pointSize);
    widget->setFont(font);
    const BaseUnits base = BaseUnitsOf(font);
    widget->setFixedSize(DialogToPixels(QSize(tmpl.cx, tmpl.cy), base));
    // Placement is the window manager's: the templates' 0, 0 would put the window under a
    // desktop's panel. Owned windows open centred on their owner.
    Window& dialog = *window;
    windows_.emplace(dialog.handle, std::move(window));

    QWidget* previousInTabOrder = nullptr;
    for (const ControlTemplate& control : tmpl.controls) {
        const HWND handle = CreateControl(dialog, control, resources, *widget);
        QWidget* controlWidget = WidgetOf(handle);
        controlWidget->setGeometry(DialogToPixels(QRect(control.x, control.y, control.cx, control.cy), base));
        if (control.kind == ControlClass::Static && (control.style & SS_TYPEMASK) == SS_ICON) {
            controlWidget->resize(32, 32);  // an icon static takes the icon's size
        }
        if (controlWidget->focusPolicy() != Qt::NoFocus) {
            if (previousInTabOrder != nullptr) {
                QWidget::setTabOrder(previousInTabOrder, controlWidget);
            }
            previousInTabOrder = controlWidget;
        }
    }
    return dialog.handle;
}

HWND QtBackend::CreateControl(Window& dialog, const ControlTemplate& control, const ResourceSet& resources,
                              QWidget& parent) {
    auto window = std::make_unique<Window>();
    window->handle = NewHandle();
    window->dialog = dialog.handle;
    window->control = &control;
    window->text = std::string(control.text);
    QWidget* widget = MakeControlWidget(*window, resources, parent);
    ApplyTemplateState(*widget, control);
    window->widget = widget;
    const HWND handle = window->handle;
    dialog.controls.push_back(handle);
    windows_.emplace(handle, std::move(window));
    return handle;
}

QWidget* QtBackend::MakeControlWidget(Window& control, const ResourceSet& resources, QWidget& parent) {
    switch (control.control->kind) {
        case ControlClass::Button:
            return MakeButton(control, parent);
        case ControlClass::Static:
            return MakeStatic(*control.control, resources, parent);
        case ControlClass::Edit:
            return MakeEdit(*control.control, parent);
        case ControlClass::ListBox:
            return MakeListBox(control, parent);
        case ControlClass::ProgressBar:
            return MakeProgressBar(control, parent);
        case ControlClass::ActiveX:
            break;
    }
    return MakePlaceholder(parent);
}

QWidget* QtBackend::MakeButton(const Window& control, QWidget& parent) {
    const ControlTemplate& tmpl = *control.control;
    QAbstractButton* button = nullptr;
    if (IsCheckBox(tmpl)) {
        button = (tmpl.style & BS_TYPEMASK) == BS_AUTOCHECKBOX ? new QCheckBox(&parent)
                                                               : new ManualCheckBox(&parent);
    } else {
        auto* push = new QPushButton(&parent);
        push->setAutoDefault(false);
        push->setDefault((tmpl.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        button = push;
    }
    button->setText(FromText(tmpl.text));
    // A check box has toggled by the time `clicked` is emitted, as BN_CLICKED expects.
    const WPARAM command = MAKEWPARAM(static_cast<WORD>(tmpl.id), BN_CLICKED);
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [this, dialog = control.dialog, handle = control.handle, command] {
                         Deliver(dialog, WM_COMMAND, command, static_cast<LPARAM>(handle));
                     });
    return button;
}

QWidget* QtBackend::MakeStatic(const ControlTemplate& control, const ResourceSet& resources,
                               QWidget& parent) {
    auto* label = new QLabel(&parent);
    if ((control.style & SS_TYPEMASK) == SS_ICON) {
        const IconResource* icon = resources.FindIcon(control.iconResource);
        const auto made = icon != nullptr ? icons_.find(LoadIcon(*icon)) : icons_.end();
        if (made != icons_.end()) {
            label->setPixmap(made->second.pixmap(32, 32));
        }
        return label;
    }
    label->setText(StaticDisplayText(control.text, control.style));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(StaticAlignment(control.style));
    label->setWordWrap((control.style & SS_TYPEMASK) != SS_LEFTNOWORDWRAP);
    return label;
}

QWidget* QtBackend::MakeListBox(Window& control, QWidget& parent) {
    const ControlTemplate& tmpl = *control.control;
    control.list = std::make_unique<ListBoxModel>((tmpl.style & LBS_SORT) != 0);
    const bool notify = (tmpl.style & LBS_NOTIFY) != 0;
    const WPARAM selchange = MAKEWPARAM(static_cast<WORD>(tmpl.id), LBN_SELCHANGE);
    auto* list = new ListBoxWidget(
        &parent, [this, dialog = control.dialog, handle = control.handle, notify, selchange](int row) {
            Window* self = Find(handle);
            if (self == nullptr) {
                return;
            }
            self->list->SetCurSel(row);
            if (notify) {
                Deliver(dialog, WM_COMMAND, selchange, static_cast<LPARAM>(handle));
            }
        });
    list->setFrameShape((tmpl.style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
    list->setVerticalScrollBarPolicy((tmpl.style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded
                                                               : Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return list;
}

QWidget* QtBackend::MakeProgressBar(Window& control, QWidget& parent) {
    control.progress = std::make_unique<ProgressBarModel>();
    auto* bar = new QProgressBar(&parent);
    bar->setTextVisible(false);
    bar->setRange(control.progress->Low(), control.progress->High());
    bar->setValue(control.progress->Position());  // Qt starts at -1, the control at 0
    return bar;
}

// Removes the records at once but the widget later: a handler still running inside the widget
// finds its handle dead, while the object it stands in remains valid. The dialog's own record goes
// last, because the earlier steps read from it.
void QtBackend::DestroyWindow(HWND window) {
    Window* dialog = FindDialog(window);
    if (dialog == nullptr) {
        return;
    }
    for (auto& [id, timer] : dialog->timers) {
        delete timer;
    }
    dialog->timers.clear();
    // Wakes RunModalLoop if it is waiting on this dialog; it then finds no record and returns -1.
    if (dialog->loop != nullptr) {
        dialog->loop->exit(0);
    }
    for (HWND control : dialog->controls) {
        windows_.erase(control);
    }
    menus_.erase(dialog->systemMenu);
    // Copied out first, because erasing the record destroys the QPointer that holds it.
    QWidget* widget = dialog->widget;
    windows_.erase(window);
    widget->hide();
    // The widget may be inside one of its own event handlers (a click that ended the dialog).
    widget->deleteLater();
}

HWND QtBackend::GetDlgItem(HWND dialog, int controlId) {
    const Window* found = FindDialog(dialog);
    if (found == nullptr) {
        return 0;
    }
    // If two controls share an id, the first in template order is returned.
    for (HWND control : found->controls) {
        const Window* c = Find(control);
        if (c != nullptr && c->control->id == controlId) {
            return control;
        }
    }
    return 0;
}

WindowSink* QtBackend::GetWindowSink(HWND window) {
    const Window* dialog = FindDialog(window);
    return dialog == nullptr ? nullptr : dialog->sink;
}

int QtBackend::GetDlgCtrlID(HWND control) {
    const Window* found = Find(control);
    // A dialog has no control template, so it answers 0 just as a dead handle does.
    return found == nullptr || found->control == nullptr ? 0 : found->control->id;
}

// ---- text, state, geometry -----------------------------------------------------------------

void QtBackend::SetWindowText(HWND window, std::string_view text) {
    Window* found = Find(window);
    if (found == nullptr) {
        return;
    }
    // Stored even for kinds that display no text, such as list boxes, so GetWindowText can still
    // return it.
    found->text = std::string(text);
    QWidget* widget = found->widget;
    if (found->control == nullptr) {
        widget->setWindowTitle(FromText(text));
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(StaticDisplayText(text, found->control->style));
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(FromText(text));
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(FromText(text));
    }
}

std::string QtBackend::GetWindowText(HWND window) {
    const Window* found = Find(window);
    if (found == nullptr) {
        return {};
    }
    if (auto* edit = qobject_cast<QLineEdit*>(found->widget.data())) {
        // What the user typed, unless the edit still shows the text last set.
        const QString shown = edit->text();
        // The comparison is made on decoded text. A stray byte E9 is displayed as U+FFFD, which
        // would convert back to EF BF BD; returning the stored bytes avoids that as long as the
        // user has changed nothing.
        return shown == FromText(found->text) ? found->text : ToText(shown);
    }
    return found->text;
}

void QtBackend::EnableWindow(HWND window, bool enable) {
    if (QWidget* widget = WidgetOf(window)) {
        widget->setEnabled(enable);
    }
}

bool QtBackend::IsWindowEnabled(HWND window) {
    const Window* found = Find(window);
    if (found == nullptr) {
        return false;
    }
    const Window* dialog = FindDialog(found->dialog);
    // A dialog with an owned window open counts as disabled, as an owner is on the platform while
    // a modal window is up. The count is not applied to handles of its controls.
    return found->widget->isEnabled() &&
           (dialog == nullptr || found != dialog || dialog->ownedWindowsUp == 0);
}

void QtBackend::ShowWindow(HWND window, int command) {
    Window* found = Find(window);
    if (found == nullptr) {
        return;
    }
    QPointer<QWidget> widget = found->widget;
    const bool show = command != SW_HIDE;
    // A dialog hears of the change before it happens, and just when its visibility will flip:
    // showing a visible dialog again sends nothing. Controls get no such message.
    if (found->control == nullptr && widget->isVisible() != show) {
        Deliver(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        if (widget == nullptr) {
            return;
        }
    }
    switch (command) {
        case SW_HIDE:
            widget->hide();
            break;
        case SW_SHOWMINIMIZED:
            widget->showMinimized();
            break;
        case SW_RESTORE:
        case SW_SHOWNORMAL:
            found->control == nullptr ? widget->showNormal() : widget->show();
            break;
        default:
            widget->show();
            break;
    }
}

bool QtBackend::IsWindowVisible(HWND window) {
    const QWidget* widget = WidgetOf(window);
    return widget != nullptr && widget->isVisible();
}

bool QtBackend::IsIconic(HWND dialog) {
    const QWidget* widget = FindDialog(dialog) != nullptr ? WidgetOf(dialog) : nullptr;
    return widget != nullptr && widget->isMinimized();
}

void QtBackend::SetFocus(HWND window) {
    if (QWidget* widget = WidgetOf(window)) {
        widget->setFocus(Qt::OtherFocusReason);
    }
}

void QtBackend::SetInitialFocus(HWND dialog) {
    const Window* found = FindDialog(dialog);
    if (found == nullptr) {
        return;
    }
    // If no control qualifies, the focus is left where it is.
    for (HWND control : found->controls) {
        const Window* c = Find(control);
        // The dialog is not shown yet: a control counts as visible when it is not hidden.
        if (c != nullptr && c->control->TabStop() && !c->widget->isHidden() && c->widget->isEnabled() &&
            c->widget->focusPolicy() != Qt::NoFocus) {
            c->widget->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

CRect QtBackend::GetWindowRect(HWND window) {
    const Window* found = Find(window);
    if (found == nullptr) {
        return {};
    }
    // A dialog's rectangle includes its title bar and frame. A control's position is relative to
    // its parent and has to be mapped to the screen first.
    const QRect rect = found->control == nullptr
                           ? found->widget->frameGeometry()
                           : QRect(found->widget->mapToGlobal(QPoint(0, 0)), found->widget->size());
    // QRect::right() is one less than left plus width, while the edge wanted here is exclusive:
    // left 10 and width 50 give 60, not 59.
    return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

CRect QtBackend::GetClientRect(HWND window) {
    const QWidget* widget = WidgetOf(window);
    return widget == nullptr ? CRect{} : CRect{0, 0, widget->width(), widget->height()};
}

CPoint QtBackend::ScreenToClient(HWND window, CPoint screen) {
    const QWidget* widget = WidgetOf(window);
    // Without a window there is no origin to subtract, so the point comes back unchanged.
    if (widget == nullptr) {
        return screen;
    }
    const QPoint client = widget->mapFromGlobal(QPoint(screen.x, screen.y));
    return {client.x(), client.y()};
}

// ---- controls ------------------------------------------------------------------------------

void QtBackend::SetEditSelection(HWND edit, int start, int end) {
    auto* line = qobject_cast<QLineEdit*>(WidgetOf(edit));
    if (line == nullptr) {
        return;
    }
    // A negative start clears the selection, and an end that is negative or past the text means
    // its end. In a five-character text, 0 and -1 select all five; 3 and 1 give a length of max(0,
    // 1 - 3) = 0, so nothing is selected.
    auto select = [line, start, end] {
        const int length = static_cast<int>(line->text().size());
        if (start < 0) {
            line->deselect();
            return;
        }
        const int last = end < 0 || end > length ? length : end;
        const int first = std::min(start, length);
        line->setSelection(first, std::max(0, last - first));
    };
    select();
    // Qt's line edit can drop a selection made while its own processing of a key is still
    // queued (seen when Enter opened a validation prompt and the prompt was answered). Select
    // again once that has run, unless the user has changed the text by then.
    const QString text = line->text();
    // With `line` as the receiver, Qt discards the queued call if the edit is destroyed first, so
    // the captured pointer is not used after that.
    QMetaObject::invokeMethod(
        line,
        [line, text, select] {
            if (line->text() == text)
                select();
        },
        Qt::QueuedConnection);
}

void QtBackend::SetCheck(HWND button, int state) {
    auto* box = qobject_cast<QCheckBox*>(WidgetOf(button));
    if (box == nullptr) {
        return;
    }
    // A check box has to be tristate before it can show the partial state. Other values leave that
    // setting alone, and anything but 1 or 2 clears the box.
    if (state == 2) {
        box->setTristate(true);
    }
    box->setCheckState(state == 1 ? Qt::Checked : state == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
}

int QtBackend::GetCheck(HWND button) {
    const auto* box = qobject_cast<QCheckBox*>(WidgetOf(button));
    if (box == nullptr) {
        return 0;
    }
    switch (box->checkState()) {
        case Qt::Checked:
            return 1;
        case Qt::PartiallyChecked:
            return 2;
        default:
            return 0;
    }
}

int QtBackend::ListAddString(HWND list, std::string_view text) {
    Window* found = Find(list);
    auto* widget = found == nullptr ? nullptr : dynamic_cast<ListBoxWidget*>(found->widget.data());
    if (widget == nullptr || found->list == nullptr) {
        return LB_ERR;
    }
    // The model picks the row and the widget inserts at the same index; if the two orders drifted
    // apart, indexes would name the wrong text. With A and C listed and C selected at 1, a B
    // placed at 1 pushes the selection to 2.
    const int index = found->list->AddString(text);
    widget->insertItem(index, FromText(text));
    // Inserting before the selection moves it down one, in the model and on the screen alike.
    widget->SelectQuietly(found->list->CurSel());
    return index;
}

int QtBackend::ListGetCount(HWND list) {
    const Window* found = Find(list);
    return found == nullptr || found->list == nullptr ? LB_ERR : found->list->Count();
}

int QtBackend::ListSetCurSel(HWND list, int index) {
    Window* found = Find(list);
    auto* widget = found == nullptr ? nullptr : dynamic_cast<ListBoxWidget*>(found->widget.data());
    if (widget == nullptr || found->list == nullptr) {
        return LB_ERR;
    }
    // The model judges the index and supplies the answer; the widget then shows whatever selection
    // the model holds, also after a refusal.
    const int answer = found->list->SetCurSel(index);
    widget->SelectQuietly(found->list->CurSel());
    return answer;
}

int QtBackend::ListGetCurSel(HWND list) {
    const Window* found = Find(list);
    return found == nullptr || found->list == nullptr ? LB_ERR : found->list->CurSel();
}

std::optional<std::string> QtBackend::ListGetText(HWND list, int index) {
    const Window* found = Find(list);
    if (found == nullptr || found->list == nullptr) {
        return std::nullopt;
    }
    return found->list->Text(index);
}

LRESULT QtBackend::ProgressMessage(HWND bar, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* found = Find(bar);
    auto* widget = found == nullptr ? nullptr : qobject_cast<QProgressBar*>(found->widget.data());
    if (widget == nullptr || found->progress == nullptr) {
        return 0;
    }
    // The model interprets the message and keeps the state. The widget just mirrors its range and
    // position afterwards.
    const LRESULT answer = found->progress->Message(message, wParam, lParam);
    const ProgressBarModel& model = *found->progress;
    // An empty range would make Qt's bar a busy indicator; the control shows it empty.
    widget->setRange(model.Low(), std::max(model.High(), model.Low() + 1));
    // Set after the range, because QProgressBar ignores a value that lies outside its current
    // range.
    widget->setValue(model.Position());
    return answer;
}

// ---- modal loops and boxes ------------------------------------------------------------------

INT_PTR QtBackend::RunModalLoop(HWND dialog, HWND owner) {
    if (FindDialog(dialog) == nullptr) {
        return -1;
    }
    EndBusy();  // the user answers a dialog opened from inside a blocking call
    if (Window* ownerWindow = FindDialog(owner)) {
        ++ownerWindow->ownedWindowsUp;
    }
    ShowWindow(dialog, SW_SHOW);
    Window* window = FindDialog(dialog);
    if (window != nullptr && !window->ended) {
        QEventLoop loop;
        window->loop = &loop;
        loop.exec();
        window = FindDialog(dialog);
        if (window != nullptr) {
            window->loop = nullptr;
        }
    }
    if (Window* ownerWindow = FindDialog(owner)) {
        --ownerWindow->ownedWindowsUp;
    }
    return window == nullptr ? -1 : window->result;
}

void QtBackend::EndModalLoop(HWND dialog, INT_PTR result) {
    Window* window = FindDialog(dialog);
    if (window == nullptr) {
        return;
    }
    window->ended = true;
    window->result = result;
    // The dialog disappears at once; its loop ends when control gets back to it, after any
    // box opened from inside it has been dismissed.
    window->widget->hide();
    // The loop is null if the dialog ends while it is still being shown; `ended` then keeps
    // RunModalLoop from waiting for an exit that has already been asked for.
    if (window->loop != nullptr) {
        window->loop->exit(0);
    }
}

// Ownerless boxes are kept above the main dialog: transient for it (Qt would make them
// transient for its hidden leader window, which lets a window manager put them under the
// dialog). Each opens offset from the last one still open, as Windows cascades windows, so two
// boxes never look like one; when one goes, the topmost still open gets the keyboard.
void QtBackend::PlaceOwnerlessBox(QDialog& box) {
    QWidget* main = nullptr;
    for (const auto& [handle, window] : windows_) {
        if (window->dialog == handle && window->widget != nullptr &&
            window->widget->parentWidget() == nullptr && window->widget->isVisible()) {
            main = window->widget;
            break;
        }
    }
    box.winId();  // the native window, to name its transient parent
    if (main != nullptr && box.windowHandle() != nullptr) {
        box.windowHandle()->setTransientParent(main->windowHandle());
    }
    std::erase_if(ownerlessBoxes_,
                  [](const QPointer<QDialog>& open) { return open == nullptr || !open->isVisible(); });
    if (!ownerlessBoxes_.empty()) {
        const int step = box.style()->pixelMetric(QStyle::PM_TitleBarHeight);
        // A window not yet shown is placed by its client area (static gravity), so the step is
        // taken from the last box's client area too.
        box.move(ownerlessBoxes_.back()->geometry().topLeft() + QPoint(step, step));
    }
    ownerlessBoxes_.emplace_back(&box);
    QObject::connect(&box, &QDialog::finished, &box, [this, gone = &box] {
        std::erase_if(ownerlessBoxes_, [gone](const QPointer<QDialog>& open) {
            return open == nullptr || open == gone || !open->isVisible();
        });
        if (!ownerlessBoxes_.empty()) {
            ownerlessBoxes_.back()->raise();
            ownerlessBoxes_.back()->activateWindow();
        }
    });
}

void QtBackend::HandOnToOwnedWindow(QWindow* focused) {
    const Window* dialog = nullptr;
    for (const auto& [handle, window] : windows_) {
        if (window->dialog == handle && window->widget != nullptr &&
            window->widget->windowHandle() == focused) {
            dialog = window.get();
            break;
        }
    }
    if (focused == nullptr || dialog == nullptr || dialog->ownedWindowsUp == 0) {
        return;
    }
    // Down the owned windows to the one that takes input: a box owned by an owned dialog is
    // the one for a click on the main dialog too. The latest opened is the last child.
    QWidget* target = dialog->widget;
    for (QWidget* next = target; next != nullptr;) {
        target = next;
        next = nullptr;
        for (QObject* child : target->children()) {
            auto* owned = qobject_cast<QWidget*>(child);
            if (owned != nullptr && owned->isWindow() && owned->isVisible() &&
                owned->windowModality() != Qt::NonModal) {
                next = owned;
            }
        }
    }
    if (target == dialog->widget) {
        return;
    }
    // Once the window system has finished handing the focus over.
    QMetaObject::invokeMethod(
        target,
        [target] {
            target->raise();
            target->activateWindow();
        },
        Qt::QueuedConnection);
}

void QtBackend::RunOwnedBy(HWND owner, QDialog& box) {
    EndBusy();  // the user answers a box opened from inside a blocking call
    Window* ownerWindow = FindDialog(owner);
    box.setWindowModality(ownerWindow != nullptr ? Qt::WindowModal : Qt::NonModal);
    if (ownerWindow != nullptr) {
        ++ownerWindow->ownedWindowsUp;
    } else {
        PlaceOwnerlessBox(box);
    }
    RunUntil(box, &QDialog::finished);
    // The owner may have gone while the box was up.
    if (Window* stillThere = FindDialog(owner)) {
        --stillThere->ownedWindowsUp;
    }
}

int QtBackend::MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) {
    Window* ownerWindow = FindDialog(owner);
    QMessageBox box(BoxIcon(type), FromText(caption), FromText(text), QMessageBox::Ok,
                    ownerWindow != nullptr ? ownerWindow->widget.data() : nullptr);
    WidenForCaption(box);
    RunOwnedBy(owner, box);
    // With OK as the only button, Esc and the close box answer OK too, as they do for an
    // MB_OK box; nobody looks at the answer.
    return box.clickedButton() == box.button(QMessageBox::Ok) ? IDOK : IDCANCEL;
}

std::optional<std::string> QtBackend::GetOpenFileName(HWND owner, const FileDialogRequest& request) {
    Window* ownerWindow = FindDialog(owner);
    QFileDialog dialog(ownerWindow != nullptr ? ownerWindow->widget.data() : nullptr, FromText(request.title),
                       QString(), NameFilters(request.filter));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's own dialog everywhere (a desktop's native one rounds sizes its own way), with the
    // sizes to the byte in a Size column as wide as they need.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new ExactFileSizes(&dialog));
    if (auto* details = dialog.findChild<QTreeView*>()) {
        details->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    }
    RunOwnedBy(owner, dialog);
    if (dialog.result() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

// ---- timers --------------------------------------------------------------------------------

void QtBackend::SetTimer(HWND window, UINT_PTR id, UINT periodMs) {
    Window* dialog = FindDialog(window);
    if (dialog == nullptr) {
        return;
    }
    // This is a reference into the map. A new id creates an empty slot that is filled below, while
    // a known id restarts its existing timer with the new period, so one id does not tick twice.
    QTimer*& timer = dialog->timers[id];
    if (timer == nullptr) {
        timer = new QTimer(dialog->widget);
        timer->setTimerType(Qt::PreciseTimer);
        // The tick carries the handle and not the record, so Deliver can drop it if the dialog has
        // gone.
        QObject::connect(timer, &QTimer::timeout, timer,
                         [this, window, id] { Deliver(window, WM_TIMER, static_cast<WPARAM>(id), 0); });
    }
    // Qt takes an int; the longest period the core passes is 0x7FFFFFFF.
    timer->start(static_cast<int>(std::min<UINT>(periodMs, USER_TIMER_MAXIMUM)));
}

bool QtBackend::KillTimer(HWND window, UINT_PTR id) {
    Window* dialog = FindDialog(window);
    if (dialog == nullptr) {
        return false;
    }
    const auto found = dialog->timers.find(id);
    if (found == dialog->timers.end()) {
        return false;
    }
    // Killed from inside its own tick: the timer object goes once that tick has returned.
    found->second->stop();
    found->second->deleteLater();
    // Erased right away, so a SetTimer for the same id within the same tick creates a new timer
    // instead of restarting one that is about to be deleted.
    dialog->timers.erase(found);
    return true;
}

// ---- system menu ---------------------------------------------------------------------------

HMENU QtBackend::GetSystemMenu(HWND window) {
    Window* dialog = FindDialog(window);
    if (dialog == nullptr || (dialog->tmpl->style & WS_SYSMENU) == 0) {
        return 0;
    }
    // The handle is made on the first request and reused, so items appended by separate callers
    // collect in one menu. DestroyWindow removes the menu with its dialog.
    if (dialog->systemMenu == 0) {
        dialog->systemMenu = NewHandle();
        menus_[dialog->systemMenu].window = window;
    }
    return dialog->systemMenu;
}

bool QtBackend::AppendMenu(HMENU menu, UINT flags, UINT_PTR id, std::string_view text) {
    const auto found = menus_.find(menu);
    if (found == menus_.end()) {
        return false;
    }
    found->second.items.push_back({flags, id, std::string(text)});
    return true;
}

// Points at the stored items, not a copy, so the result must not be kept past the destruction of
// the menu's dialog.
const std::vector<QtBackend::MenuItem>* QtBackend::MenuItems(HMENU menu) const {
    const auto found = menus_.find(menu);
    return found == menus_.end() ? nullptr : &found->second.items;
}

// Builds a temporary QMenu from the standard commands the style allows, followed by the items the
// program appended. An action carries its command id as data, so one delivery at the end serves
// whichever entry is chosen.
void QtBackend::PopUpSystemMenu(HWND dialog, QPoint globalPosition) {
    Window* window = FindDialog(dialog);
    if (window == nullptr || (window->tmpl->style & WS_SYSMENU) == 0 || window->ownedWindowsUp > 0) {
        return;
    }
    QMenu menu(window->widget);
    if (window->tmpl->style & WS_MINIMIZEBOX) {
        menu.addAction(QStringLiteral("Mi&nimize"))->setData(QVariant::fromValue<qulonglong>(SC_MINIMIZE));
    }
    // Text after the tab is displayed in the shortcut column; it does not bind the key.
    menu.addAction(QStringLiteral("&Close\tAlt+F4"))->setData(QVariant::fromValue<qulonglong>(SC_CLOSE));
    // If the program has not asked for the system menu there is no handle for it, MenuItems gives
    // null and just the standard entries appear.
    if (const std::vector<MenuItem>* items = MenuItems(window->systemMenu)) {
        for (const MenuItem& item : *items) {
            if (item.flags & MF_SEPARATOR) {
                menu.addSeparator();
            } else {
                menu.addAction(FromText(item.text))->setData(QVariant::fromValue<qulonglong>(item.id));
            }
        }
    }
    // exec runs its own event loop, in which the dialog may be destroyed. `window` is not touched
    // after it, and Deliver looks the handle up again.
    const QAction* chosen = menu.exec(globalPosition);
    if (chosen != nullptr) {
        // The sink sees the command first; minimizing happens if it passes the message on to
        // DefWindowProc.
        Deliver(dialog, WM_SYSCOMMAND, static_cast<WPARAM>(chosen->data().toULongLong()), 0);
    }
}

// ---- icons, cursors, metrics ---------------------------------------------------------------

HICON QtBackend::LoadIcon(const IconResource& icon) {
    if (icon.images.empty()) {
        return 0;
    }
    HICON& handle = iconOf_[&icon];
    if (handle == 0) {
        handle = NewHandle();
        icons_.emplace(handle, ToQIcon(icon));
    }
    return handle;
}

HCURSOR QtBackend::LoadCursor(const CursorResource& cursor) {
    if (cursor.image.IsEmpty()) {
        return 0;
    }
    HCURSOR& handle = cursorOf_[&cursor];
    if (handle == 0) {
        handle = NewHandle();
        cursors_.emplace(handle, ToQCursor(cursor));
    }
    return handle;
}

HCURSOR QtBackend::LoadStandardCursor(UINT cursorId) {
    if (cursorId != IDC_ARROW) {
        return 0;
    }
    if (arrowCursor_ == 0) {
        arrowCursor_ = NewHandle();
        cursors_.emplace(arrowCursor_, QCursor(Qt::ArrowCursor));
    }
    return arrowCursor_;
}

void QtBackend::SetWindowIcon(HWND window, WPARAM, HICON icon) {
    QWidget* widget = FindDialog(window) != nullptr ? WidgetOf(window) : nullptr;
    const auto found = icons_.find(icon);
    if (widget == nullptr || found == icons_.end()) {
        return;
    }
    widget->setWindowIcon(found->second);  // one icon with every size: big and small alike
    if (widget->parentWidget() == nullptr) {
        // Ownerless boxes are windows of their own (in the task bar too): they carry it.
        QApplication::setWindowIcon(found->second);
    }
}

HCURSOR QtBackend::SetCursor(HCURSOR cursor) {
    const HCURSOR previous = currentCursor_;
    currentCursor_ = cursor;
    // During a mouse message the choice is merely recorded here, and DeliverMouse applies it once
    // the handler has returned.
    if (mouseDialog_ == nullptr) {
        // Outside a mouse message: the window the user is working in.
        if (Window* active = FindDialog(HandleOf(QApplication::activeWindow()))) {
            ApplyCursor(active->widget, cursor);
        }
    }
    return previous;
}

void QtBackend::ApplyCursor(QWidget* dialog, HCURSOR cursor) {
    Window* window = FindDialog(HandleOf(dialog));
    const auto found = cursors_.find(cursor);
    // A handle that LoadCursor has not loaded is ignored and the present cursor stays, as it does
    // when the same cursor is set again.
    if (window == nullptr || found == cursors_.end() || window->shownCursor == cursor) {
        return;
    }
    window->shownCursor = cursor;
    dialog->setCursor(found->second);
}

int QtBackend::GetSystemMetrics(int index) {
    return index == SM_CXICON || index == SM_CYICON ? 32 : 0;
}

// The dialog fonts are sized for 96 pixels per inch whatever the screen says, so that dialog
// units, and with them the layout, do not depend on the screen.
int QtBackend::LogPixelsY() {
    return 96;
}

// ---- fonts ---------------------------------------------------------------------------------

HFONT QtBackend::CreateFontIndirect(const LOGFONTA& description) {
    // The name may fill the whole field without a terminating zero, so the read is bounded by
    // LF_FACESIZE.
    const std::string_view face(description.lfFaceName, strnlen(description.lfFaceName, LF_FACESIZE));
    QFont font(PinnedFamily(FromText(face)));
    if (description.lfHeight < 0) {
        // A negative height is a character height: -13 asks for 13 pixels.
        font.setPixelSize(-description.lfHeight);
    } else if (description.lfHeight > 0) {
        // A cell height: the largest character height whose cell fits it.
        int pixels = description.lfHeight;
        font.setPixelSize(pixels);
        // Starts at the cell height and shrinks a pixel at a time. For a height of 16, a font that
        // measures 19 at 16 pixels and 16 at 13 pixels ends at 13. The floor of 1 keeps the size
        // valid for Qt even if nothing fits.
        while (pixels > 1 && QFontMetrics(font).height() > description.lfHeight) {
            font.setPixelSize(--pixels);
        }
    } else {
        // Height 0 leaves the choice to the system; 10 points come to (960 + 36) / 72 = 13 pixels.
        font.setPixelSize(PointsToPixels(10));
    }
    // A weight of 0 means no preference and becomes normal. Other values carry over directly,
    // since both scales put normal at 400 and bold at 700; the clamp keeps them within Qt's 1 to
    // 1000.
    font.setWeight(description.lfWeight <= 0
                       ? QFont::Normal
                       : static_cast<QFont::Weight>(std::clamp<LONG>(description.lfWeight, 1, 1000)));
    font.setItalic(description.lfItalic != 0);
    font.setUnderline(description.lfUnderline != 0);
    font.setStrikeOut(description.lfStrikeOut != 0);
    const HFONT handle = NewHandle();
    LOGFONTA made = description;
    // QFontInfo names the family Qt really uses, so GetFontDescription reports the face in effect
    // rather than the one asked for.
    const QByteArray family = QFontInfo(font).family().toUtf8();
    std::memset(made.lfFaceName, 0, sizeof made.lfFaceName);
    // At most LF_FACESIZE - 1 bytes are copied into the cleared field, so the name keeps a
    // terminating zero however long the family is.
    std::memcpy(made.lfFaceName, family.constData(), std::min<std::size_t>(family.size(), LF_FACESIZE - 1));
    // Defaults are written back as the values chosen, so a caller that derives a font from this
    // description starts from -13 and not from 0.
    if (made.lfHeight == 0) {
        made.lfHeight = -font.pixelSize();
    }
    if (made.lfWeight == 0) {
        made.lfWeight = FW_NORMAL;
    }
    fonts_.emplace(handle, Font{font, made});
    return handle;
}

bool QtBackend::GetFontDescription(HFONT font, LOGFONTA& description) {
    const auto found = fonts_.find(font);
    if (found == fonts_.end()) {
        return false;
    }
    description = found->second.description;
    return true;
}

void QtBackend::DeleteFont(HFONT font) {
    // Controls hold their own copy of the QFont, so those already using this font keep their look.
    fonts_.erase(font);
}

void QtBackend::SetControlFont(HWND control, HFONT font, bool) {
    Window* found = Find(control);
    if (found == nullptr || found->control == nullptr) {
        return;
    }
    const auto made = fonts_.find(font);
    // Font 0 (or an unknown one): back to the dialog's font. Qt repaints on its own.
    found->widget->setFont(made == fonts_.end() ? QFont() : made->second.font);
}

// ---- painting ------------------------------------------------------------------------------

void QtBackend::Paint(HWND dialog, QWidget& widget) {
    // Marks the widget as being inside its paint event for the length of the message, which
    // BeginPaint checks before it creates a painter.
    painting_ = &widget;
    Deliver(dialog, WM_PAINT, 0, 0);
    painting_ = nullptr;
}

HDC QtBackend::BeginPaint(HWND window) {
    QWidget* widget = WidgetOf(window);
    // A handle is given out even when painting is not possible, so callers can pair BeginPaint
    // with EndPaint without a test; the null painter makes DrawIcon do nothing.
    const HDC dc = NewHandle();
    // Qt lets a widget be painted on only while it handles its paint event.
    painters_[dc] = widget != nullptr && widget == painting_ ? std::make_unique<QPainter>(widget) : nullptr;
    return dc;
}

void QtBackend::EndPaint(HWND, HDC dc) {
    // Destroying the QPainter ends the painting, which has to happen before the widget's paint
    // event returns.
    painters_.erase(dc);
}

void QtBackend::DrawIcon(HDC dc, int x, int y, HICON icon) {
    const auto painter = painters_.find(dc);
    const auto found = icons_.find(icon);
    if (painter != painters_.end() && painter->second != nullptr && found != icons_.end()) {
        painter->second->drawPixmap(x, y, found->second.pixmap(32, 32));
    }
}

LRESULT QtBackend::DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    QWidget* widget = FindDialog(window) != nullptr ? WidgetOf(window) : nullptr;
    if (widget == nullptr || message != WM_SYSCOMMAND) {
        // Painting, erasing and the cursor are Qt's own; nothing else needs the system here.
        return 0;
    }
    // The system uses the low four bits of a system command for itself, so they are masked off
    // before comparing: 0xF022 & 0xFFF0 gives 0xF020, SC_MINIMIZE.
    switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
            widget->showMinimized();
            break;
        case SC_RESTORE:
            widget->showNormal();
            break;
        default:
            break;  // moving and sizing belong to the window manager
    }
    return 0;
}

void QtBackend::ShellOpen(std::string_view file) {
    if (options_.opener) {
        options_.opener(file);
        return;
    }
    // The dialog does not look at the outcome; the user is told why nothing opened here.
    const std::string program = ToText(QCoreApplication::applicationName());
    OpenWithDesktop(file, "xdg-open", [program](const std::string& why) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), why.c_str());
    });
}

// ---- ahead of time ------------------------------------------------------------------------

// The first text a dialog draws costs the font configuration's reading, the faces' loading
// and a font engine for each: some 4 ms, most of what comes between a dialog's creation and
// its first paint. The template's face, upright and bold (what the dialogs' own fonts add),
// is drawn once off screen. Qt keeps its font engines per thread, so this is done on the
// thread that shows the dialog.
void QtBackend::PrepareDialog(const DialogTemplate& tmpl) {
    QImage scratch(32, 32, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    for (const QFont::Weight weight : {QFont::Normal, QFont::Bold}) {
        QFont font = DialogFont(FromText(tmpl.font.face), tmpl.font.pointSize);
        font.setWeight(weight);
        painter.setFont(font);
        painter.drawText(0, 16, QStringLiteral("Ag"));
    }
}

// ---- blocking calls ------------------------------------------------------------------------

void QtBackend::PumpWhileBusy() {
    if (busyInputFilter_ == nullptr) {
        busyInputFilter_ = std::make_unique<DiscardUserInput>();
        QCoreApplication::instance()->installEventFilter(busyInputFilter_.get());
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtBackend::EndBusy() {
    if (busyInputFilter_ == nullptr) {
        return;
    }
    // What the window system still holds from the busy stretch goes the same way.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::instance()->removeEventFilter(busyInputFilter_.get());
    busyInputFilter_.reset();
    QApplication::restoreOverrideCursor();
}

// ---- delivering ----------------------------------------------------------------------------

LRESULT QtBackend::Deliver(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages reach a sink through this one lookup, so events that arrive after DestroyWindow end
    // here with 0. The handler may destroy the dialog, so callers must look the handle up again
    // before they use its record.
    const Window* window = FindDialog(dialog);
    if (window == nullptr || window->sink == nullptr) {
        return 0;
    }
    return window->sink->WindowProc(message, wParam, lParam);
}

void QtBackend::DeliverMouse(HWND dialog, UINT message, WPARAM flags, QPoint position) {
    QPointer<QWidget> widget = WidgetOf(dialog);
    if (widget == nullptr || FindDialog(dialog)->ownedWindowsUp > 0) {
        return;
    }
    // As WM_SETCURSOR's default does before every mouse message: the dialog's own cursor first;
    // the handler may replace it. Only the final choice reaches the screen.
    const QPointer<QWidget> outer = mouseDialog_;
    mouseDialog_ = widget;
    currentCursor_ = LoadStandardCursor(IDC_ARROW);
    Deliver(dialog, message, flags, MakePointLParam(position.x(), position.y()));
    if (widget != nullptr) {
        ApplyCursor(widget, currentCursor_);
    }
    mouseDialog_ = outer;
}

void QtBackend::DeliverKey(HWND dialog, DialogKey key) {
    const Window* window = FindDialog(dialog);
    if (window == nullptr || window->ownedWindowsUp > 0) {
        return;
    }
    const HWND focused = HandleOf(QApplication::focusWidget());
    // Focus in another window counts as id 0, so a key is not credited to a control this dialog
    // does not own.
    const int focusedId = focused != 0 && Find(focused)->dialog == dialog ? GetDlgCtrlID(focused) : 0;
    // TranslateDialogKey decides which message, if any, the key stands for. The callback lets it
    // ask whether a control id exists in this dialog and is enabled.
    const auto message = TranslateDialogKey(key, *window->tmpl, focusedId, [this, dialog](int id) {
        const HWND control = GetDlgItem(dialog, id);
        return control != 0 && IsWindowEnabled(control);
    });
    if (message) {
        Deliver(dialog, message->message, message->wParam, message->lParam);
    }
}

// ---- the program's backend -----------------------------------------------------------------

std::unique_ptr<Backend> Create(int& argc, char** argv, std::string& reason) {
    reason = NoDisplayReason([](const char* name) { return std::getenv(name); });
    if (!reason.empty()) {
        return nullptr;
    }
    std::unique_ptr<QApplication> application;
    WithPlatformFailureAsExit([&] { application = std::make_unique<QApplication>(argc, argv); });
    return std::make_unique<QtBackend>(QtBackendOptions{}, std::move(application));
}

void SetDesktopEntryName(std::string_view name) {
    QGuiApplication::setDesktopFileName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

}  // namespace zepo::ui::qt
