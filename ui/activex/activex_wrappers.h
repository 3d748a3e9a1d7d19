// The wrapper classes of the two ActiveX controls the resources know. This toolkit hosts no
// ActiveX control: the Common Dialog control 1003 is an inert placeholder that is only bound
// (nothing calls it), and the Label control is placed nowhere. The classes keep their record.
#pragma once

#include <memory>
#include <string_view>

#include "ui/toolkit/cwnd.h"

namespace zepo::ui {

// The run-time class record of a dynamically creatable window class.
struct CRuntimeClass {
    std::string_view m_lpszClassName;
    int m_nObjectSize = 0;
    UINT m_wSchema = 0xFFFF;
    std::unique_ptr<CWnd> (*m_pfnCreateObject)() = nullptr;
    std::string_view m_pBaseClassName;

    std::unique_ptr<CWnd> CreateObject() const {
        return m_pfnCreateObject != nullptr ? m_pfnCreateObject() : nullptr;
    }
};

// Asks the toolkit to create an ActiveX control; this toolkit hosts none, so it answers FALSE.
BOOL CreateControl(std::string_view classId, std::string_view windowName, DWORD style, const CRect& rect,
                   CWnd* parent, UINT id);

class CCommonDialog1 : public CWnd {
  public:
    static constexpr std::string_view kClassId = "{F9043C85-F6F2-101A-A3C9-08002B2F49FB}";
    static const CRuntimeClass classCCommonDialog1;

    virtual const CRuntimeClass* GetRuntimeClass() const { return &classCCommonDialog1; }
    // The window-class argument is ignored: the class id decides.
    virtual BOOL Create(std::string_view className, std::string_view windowName, DWORD style,
                        const CRect& rect, CWnd* parent, UINT id);
};

class CLabelControl : public CWnd {
  public:
    static constexpr std::string_view kClassId = "{978C9E23-D4B0-11CE-BF2D-00AA003F40D0}";
    static const CRuntimeClass classCLabelControl;

    virtual const CRuntimeClass* GetRuntimeClass() const { return &classCLabelControl; }
    virtual BOOL Create(std::string_view className, std::string_view windowName, DWORD style,
                        const CRect& rect, CWnd* parent, UINT id);
};

}  // namespace zepo::ui
