#include "ui/toolkit/qt/widgets.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/toolkit/qt/qt_backend.h"

namespace zepo::ui::qt {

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

void DialogWidget::keyPressEvent(QKeyEvent* event) {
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
    case Qt::Key_Space:
        // Alt+Space opens the window menu, as it opens the system menu on Windows.
        if (modifiers == Qt::AltModifier) {
            backend_.PopUpSystemMenu(handle_, mapToGlobal(QPoint(0, 0)));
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

void DialogWidget::mouseMoveEvent(QMouseEvent* event) { Mouse(WM_MOUSEMOVE, event); }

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

void DialogWidget::paintEvent(QPaintEvent*) { backend_.Paint(handle_, *this); }

ListBoxWidget::ListBoxWidget(QWidget* parent, std::function<void(int row)> userSelected)
    : QListWidget(parent), userSelected_(std::move(userSelected)) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);  // the list box's own order is kept by the model
    connect(this, &QListWidget::currentRowChanged, this, [this](int row) { RowChanged(row); });
}

void ListBoxWidget::SelectQuietly(int row) {
    quiet_ = true;
    if (row < 0) {
        setCurrentRow(-1);
        clearSelection();
    } else {
        setCurrentRow(row);
    }
    quiet_ = false;
}

void ListBoxWidget::RowChanged(int row) {
    if (quiet_ || pressing_ || row < 0) {
        return;
    }
    userSelected_(row);
}

void ListBoxWidget::mousePressEvent(QMouseEvent* event) {
    const int before = currentRow();
    pressing_ = true;
    QListWidget::mousePressEvent(event);
    pressing_ = false;
    const int after = currentRow();
    const bool onEntry = indexAt(event->position().toPoint()).isValid();
    if (after >= 0 && (after != before || (onEntry && event->button() == Qt::LeftButton))) {
        userSelected_(after);
    }
}

}  // namespace zepo::ui::qt
