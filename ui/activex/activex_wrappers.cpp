#include "ui/activex/activex_wrappers.h"

namespace zepo::ui {

BOOL CreateControl(std::string_view, std::string_view, DWORD, const CRect&, CWnd*, UINT) {
    return FALSE;
}

// The recorded size is CWnd's, as the wrapper adds no data members. The lambda lets CreateObject
// make a wrapper the caller owns.
const CRuntimeClass CCommonDialog1::classCCommonDialog1{
    "CCommonDialog1", static_cast<int>(sizeof(CWnd)), 0xFFFF,
    []() -> std::unique_ptr<CWnd> { return std::make_unique<CCommonDialog1>(); }, "CWnd"};

BOOL CCommonDialog1::Create(std::string_view, std::string_view windowName, DWORD style, const CRect& rect,
                            CWnd* parent, UINT id) {
    return CreateControl(kClassId, windowName, style, rect, parent, id);
}

const CRuntimeClass CLabelControl::classCLabelControl{
    "CLabelControl", static_cast<int>(sizeof(CWnd)), 0xFFFF,
    []() -> std::unique_ptr<CWnd> { return std::make_unique<CLabelControl>(); }, "CWnd"};

BOOL CLabelControl::Create(std::string_view, std::string_view windowName, DWORD style, const CRect& rect,
                           CWnd* parent, UINT id) {
    return CreateControl(kClassId, windowName, style, rect, parent, id);
}

}  // namespace zepo::ui
