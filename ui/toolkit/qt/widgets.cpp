#include "ui/toolkit/qt/widgets.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QStyledItemDelegate>

#include "ui/toolkit/qt/qt_backend.h"

namespace zepo::ui::qt {
namespace {

// The list box's focus rectangle: a dotted frame just inside the current entry while the list
// has the keyboard, as a list box draws it (Qt's style draws one only after a key was pressed).
class FocusFrameDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem plain = option;
        plain.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, plain, index);
        if (!(option.state & QStyle::State_HasFocus)) {
            return;
        }
        painter->save();
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        QPen pen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text), 1, Qt::DotLine);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

}  // namespace

// The left button held with Shift gives MK_LBUTTON | MK_SHIFT = 0x0001 | 0x0004 = 0x0005. On a
// release Qt's buttons() no longer includes the released button, so WM_LBUTTONUP comes without
// MK_LBUTTON.
UINT MouseKeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    UINT flags = 0;
    if (buttons & Qt::LeftButton) {
        flags |= MK_LBUTTON;
    }
    if (buttons & Qt::RightButton) {
        flags |= MK_RBUTTON;
    }
    if (buttons & Qt::MiddleButton) {
        flags |= MK_MBUTTON;
    }
    if (modifiers & Qt::ShiftModifier) {
        flags |= MK_SHIFT;
    }
    if (modifiers & Qt::ControlModifier) {
        flags |= MK_CONTROL;
    }
    return flags;
}

DialogWidget::DialogWidget(QtBackend& backend, HWND handle, QWidget* owner, Qt::WindowFlags flags)
    : QWidget(owner, flags), backend_(backend), handle_(handle) {
    // Moves without a button pressed reach the dialog only with tracking on.
    setMouseTracking(true);
}

void DialogWidget::EnableWindowMenuKey() {
    // Shortcuts rather than a key handler: the focused control (a list takes Space) must not
    // see the key first. Desktops often keep Alt+Space for their own menu; the context-menu
    // keys stay the program's.
    for (const QKeySequence& keys : {QKeySequence(Qt::ALT | Qt::Key_Space),
                                     QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this,
                [this] { backend_.PopUpSystemMenu(handle_, mapToGlobal(QPoint(0, 0))); });
    }
}

void DialogWidget::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is dropped so that it cannot make a plain F1 count as modified. Enter and
    // Escape are taken with any modifiers.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            backend_.DeliverKey(handle_, DialogKey::Enter);
            return;
        case Qt::Key_Escape:
            backend_.DeliverKey(handle_, DialogKey::Escape);
            return;
        case Qt::Key_F1:
            if (modifiers == Qt::NoModifier) {
                backend_.DeliverKey(handle_, DialogKey::F1);
                return;
            }
            break;
        default:
            break;
    }
    QWidget::keyPressEvent(event);
}

void DialogWidget::Mouse(UINT message, QMouseEvent* event) {
    backend_.DeliverMouse(handle_, message, MouseKeyFlags(event->buttons(), event->modifiers()),
                          event->position().toPoint());
}

void DialogWidget::mouseMoveEvent(QMouseEvent* event) {
    Mouse(WM_MOUSEMOVE, event);
}

void DialogWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        Mouse(WM_LBUTTONDOWN, event);
    }
}

void DialogWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        Mouse(WM_LBUTTONUP, event);
    }
}

// Qt sends the second press of a double click here instead of to mousePressEvent, so the dialog
// gets down, up, double click, up.
void DialogWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        Mouse(WM_LBUTTONDBLCLK, event);
    }
}

void DialogWidget::contextMenuEvent(QContextMenuEvent* event) {
    backend_.PopUpSystemMenu(handle_, event->globalPos());
}

void DialogWidget::closeEvent(QCloseEvent* event) {
    // The dialog decides: the close box is a system command, which the dialog turns into
    // IDCANCEL. The window itself goes only when the dialog destroys it.
    event->ignore();
    backend_.Deliver(handle_, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void DialogWidget::paintEvent(QPaintEvent*) {
    backend_.Paint(handle_, *this);
}

ListBoxWidget::ListBoxWidget(QWidget* parent, std::function<void(int row)> userSelected)
    : QListWidget(parent), userSelected_(std::move(userSelected)) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);  // the list box's own order is kept by the model
    setItemDelegate(new FocusFrameDelegate(this));
}

// Silent because userSelected_ is called from ByUser alone and not from a Qt selection signal.
void ListBoxWidget::SelectQuietly(int row) {
    if (row < 0) {
        // Qt keeps the current row apart from the selection, so "none" has to reset both.
        setCurrentRow(-1);
        clearSelection();
    } else {
        setCurrentRow(row);
    }
}

// With row 2 current, a left press on row 2 leaves before == after == 2 and still reports 2
// through `pressOnEntry`; an arrow key that cannot move further reports nothing. A list left
// without a current row (-1) never reports.
template <class Handle>
void ListBoxWidget::ByUser(bool pressOnEntry, Handle handle) {
    const int before = currentRow();
    handle();
    const int after = currentRow();
    if (after >= 0 && (after != before || pressOnEntry)) {
        userSelected_(after);
    }
}

void ListBoxWidget::mousePressEvent(QMouseEvent* event) {
    if (!indexAt(event->position().toPoint()).isValid()) {
        // The empty part below the entries: a list box keeps its selection and only takes the
        // focus (Qt's view would clear the highlight while the choice stays).
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    ByUser(event->button() == Qt::LeftButton, [&] { QListWidget::mousePressEvent(event); });
}

// A drag reports when it reaches another row, not on every move.
void ListBoxWidget::mouseMoveEvent(QMouseEvent* event) {
    ByUser(false, [&] { QListWidget::mouseMoveEvent(event); });
}

void ListBoxWidget::keyPressEvent(QKeyEvent* event) {
    ByUser(false, [&] { QListWidget::keyPressEvent(event); });
}

}  // namespace zepo::ui::qt
