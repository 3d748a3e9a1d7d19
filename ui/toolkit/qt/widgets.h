// The Qt widgets behind dialogs and controls. They only translate Qt's events into calls on the
// backend, which turns them into window messages for the dialog's sink.
#pragma once

#include <QCheckBox>
#include <QListWidget>
#include <QWidget>
#include <functional>

#include "ui/toolkit/win_types.h"

namespace zepo::ui::qt {

class QtBackend;

// The MK_* flags of a mouse message from Qt's buttons and modifiers.
UINT MouseKeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);

// A dialog window: its client area is the widget itself.
class DialogWidget final : public QWidget {
  public:
    DialogWidget(QtBackend& backend, HWND handle, QWidget* owner, Qt::WindowFlags flags);
    // Alt+Space opens the window menu, as it opens the system menu on Windows; so do the
    // context-menu keys, Shift+F10 and the Menu key.
    void EnableWindowMenuKey();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void Mouse(UINT message, QMouseEvent* event);

    QtBackend& backend_;
    HWND handle_;
};

// A list box: tells the user's selections apart from the program's and from Qt's own (a list
// that gets the focus makes its first entry current). Only a press, a drag or a key of the
// user's selects; a press on an entry counts even when that entry was already selected, as a
// list box notifies it.
class ListBoxWidget final : public QListWidget {
  public:
    ListBoxWidget(QWidget* parent, std::function<void(int row)> userSelected);

    // Selects `row` (-1: none) without telling anyone.
    void SelectQuietly(int row);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Runs Qt's handling of a user's event and tells the dialog when it selected an entry.
    template <class Handle>
    void ByUser(bool pressOnEntry, Handle handle);

    std::function<void(int)> userSelected_;
};

// A BS_CHECKBOX: the program sets its check; a click only tells the dialog.
class ManualCheckBox final : public QCheckBox {
  public:
    using QCheckBox::QCheckBox;

  protected:
    void nextCheckState() override {}
};

}  // namespace zepo::ui::qt
