// The real program (CControlApp and its main dialog) on the Qt backend with the in-memory MIDI
// service, driven as its user drives it.
#pragma once

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "midi/memory/service.h"
#include "midi/service_choice.h"
#include "res/templates/builtin_resources.h"
#include "tests/support/qt_test_support.h"
#include "ui/app/control_app.h"
#include "ui/control_dialog/control_dialog.h"
#include "ui/toolkit/qt/qt_backend.h"

namespace zepo::ui::qt::testing {

// `script` runs once the main dialog is up and has the keyboard; the program ends with Esc
// afterwards unless the script ended it. What the program opens is recorded, never started.
class QtProgram {
  public:
    explicit QtProgram(std::vector<std::string> devices)
        : backend(QtBackendOptions{[this](std::string_view file) { opened.emplace_back(file); }}) {
        auto service = std::make_unique<midi::memory::MemoryOutputService>(std::move(devices));
        memory = service.get();
        choice.service = std::move(service);
        choice.description = "in-memory test service";
        app = std::make_unique<CControlApp>(backend, res::BuiltInResources(), "zepo-control", choice);
    }

    int Run(const std::function<void()>& script) {
        QTimer::singleShot(0, [this, script] {
            ASSERT_NE(Main(), nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(Main()));
            Main()->activateWindow();
            ASSERT_TRUE(WaitFor([this] { return QApplication::activeWindow() == Main(); }));
            script();
            if (Main() != nullptr && Main()->isVisible()) {
                Key(Main(), Qt::Key_Escape);
            }
        });
        return app->Run();
    }

    CControlDlg& Dialog() const { return *static_cast<CControlDlg*>(app->m_pMainWnd); }
    HWND Window() const { return app->m_pMainWnd->GetSafeHwnd(); }
    QWidget* Main() const { return app->m_pMainWnd == nullptr ? nullptr : backend.WidgetOf(Window()); }
    QWidget* Control(int id) const { return backend.WidgetOf(backend.GetDlgItem(Window(), id)); }
    QListWidget* List() const { return qobject_cast<QListWidget*>(Control(res::IDC_DEVICE_LIST)); }
    void SelectDevice(int row) const {
        Click(List()->viewport(), List()->visualItemRect(List()->item(row)).center());
    }

    std::vector<std::string> opened;
    mutable QtBackend backend;
    midi::memory::MemoryOutputService* memory = nullptr;
    midi::ServiceChoice choice;
    std::unique_ptr<CControlApp> app;
};

inline bool HasText(const QMessageBox* box, const char* text) {
    return box->text() == QString::fromUtf8(text);
}

}  // namespace zepo::ui::qt::testing
