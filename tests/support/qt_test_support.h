// What the Qt tests share: one QApplication for the process, input through QWindow (so Qt's
// modal blocking applies as it does to a user), and answering windows that open later.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace zepo::ui::qt::testing {

// Installed once; tests use QApplication::instance().
class QtEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "zepo-qt-test";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { application_.reset(); }

  private:
    std::unique_ptr<QApplication> application_;
};

// Where `widget` is in its window, for QWindow input.
inline QPoint InWindow(const QWidget* widget, QPoint local) {
    return widget->mapTo(widget->window(), local);
}

inline void Click(const QWidget* widget, QPoint local, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, modifiers, InWindow(widget, local));
}
inline void Click(const QWidget* widget) {
    Click(widget, widget->rect().center());
}
inline void MoveTo(const QWidget* widget, QPoint local) {
    QTest::mouseMove(widget->window()->windowHandle(), InWindow(widget, local));
}
inline void Key(const QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window->window()->windowHandle(), key, modifiers);
}

// From a 1 ms timer: finds the first visible top-level widget of type T for which `match` holds
// and hands it to `act`, once. Fails the test (and closes every box and menu, so no loop is left
// waiting) when none has appeared within `deadlineMs`.
template <class T>
void WhenShown(std::function<bool(T*)> match, std::function<void(T*)> act, int deadlineMs = 5000) {
    auto* poller = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    poller->setInterval(1);
    QObject::connect(poller, &QTimer::timeout, [=] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            T* candidate = qobject_cast<T*>(widget);
            if (candidate != nullptr && candidate->isVisible() && match(candidate)) {
                poller->stop();
                poller->deleteLater();
                delete clock;
                act(candidate);
                return;
            }
        }
        if (clock->elapsed() > deadlineMs) {
            ADD_FAILURE() << "the expected window did not appear";
            poller->stop();
            poller->deleteLater();
            delete clock;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->inherits("QDialog") || widget->inherits("QMenu")) {
                    widget->close();
                }
            }
        }
    });
    poller->start();
}

// Runs the event loop until `done` holds or `deadlineMs` passes; answers `done()`. (For a
// window to be active, wait for QApplication::activeWindow(): QTest::qWaitForWindowActive
// answers true for a dialog while its owner still has the keyboard.)
inline bool WaitFor(const std::function<bool()>& done, int deadlineMs = 5000) {
    return QTest::qWaitFor(done, deadlineMs);
}

}  // namespace zepo::ui::qt::testing
