// Message maps as data: each class lists the messages and commands it handles, in order, with
// the handler and its name; dispatch walks the class's map, then its base class's.
#pragma once

#include <span>
#include <string_view>

#include "ui/toolkit/win_types.h"

namespace zepo::ui {

// Declared ahead of its definition because the entry's function pointer takes a reference to it.
class CCmdTarget;

// An aggregate that the entry makers fill by position. Swapping id and lastId here would still
// compile and silently break them.
struct MessageMapEntry {
    UINT message = 0;
    WORD code = 0;    // WM_COMMAND: the notification code (BN_CLICKED 0, LBN_SELCHANGE 1)
    UINT id = 0;      // WM_COMMAND: the first command id of the entry
    UINT lastId = 0;  // WM_COMMAND: the last one (= id for a single command)
    // One signature for all handlers: the makers store a detail::Invoke function that unpacks
    // wParam and lParam into the handler's own parameters.
    LRESULT (*invoke)(CCmdTarget& target, WPARAM wParam, LPARAM lParam) = nullptr;
    // A view that owns nothing, so the text must outlive the entry; the macros pass string
    // literals.
    std::string_view handlerName;

    // For WM_COMMAND, wParam 0x000103E9 splits into code 1 and id 1001, so it matches an entry for
    // LBN_SELCHANGE with id 1001. A click from that id has code 0 and does not.
    constexpr bool Matches(UINT msg, WPARAM wParam) const {
        if (msg != message) {
            return false;
        }
        // Other messages match on the number alone, so one WM_TIMER entry receives every timer id
        // and its handler must tell them apart.
        if (msg != WM_COMMAND) {
            return true;
        }
        const UINT commandId = LOWORD(wParam);
        // Both ends are inclusive. A lastId left at 0 beside a nonzero id would match nothing.
        return HIWORD(wParam) == code && commandId >= id && commandId <= lastId;
    }
};

// The entries are a span, not a copy: the array behind them must live as long as the map. A null
// base ends the chain.
struct MessageMap {
    const MessageMap* base = nullptr;
    std::span<const MessageMapEntry> entries;
};

// The object that owns a message map: windows and the application.
class CCmdTarget {
  public:
    virtual ~CCmdTarget() = default;
    // Virtual, so that the lookup can start at the object's most derived map; null means the class
    // has none.
    virtual const MessageMap* GetMessageMap() const { return nullptr; }

    // Runs the first entry of the map chain that matches; false when none does.
    bool DispatchFromMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
};

namespace detail {

// Left undefined, so a handler that the specialization below does not fit, such as a const method,
// fails to compile.
template <class F>
struct MemberOf;
// T is the class that declares the handler. An inherited method named through a derived class
// therefore gives the base.
template <class T, class R, class... A>
struct MemberOf<R (T::*)(A...)> {
    using Class = T;
};

template <auto Handler>
auto& Target(CCmdTarget& target) {
    // An unchecked cast: an entry may only run on an object of the handler's class or one derived
    // from it.
    return static_cast<typename MemberOf<decltype(Handler)>::Class&>(target);
}

template <auto Handler>
LRESULT InvokeVoid(CCmdTarget& t, WPARAM, LPARAM) {
    (Target<Handler>(t).*Handler)();
    // The handler returns nothing, so the message's result is fixed at 0.
    return 0;
}
template <auto Handler>
LRESULT InvokeSysCommand(CCmdTarget& t, WPARAM w, LPARAM l) {
    (Target<Handler>(t).*Handler)(static_cast<UINT>(w), l);
    return 0;
}
template <auto Handler>
LRESULT InvokeShowWindow(CCmdTarget& t, WPARAM w, LPARAM l) {
    (Target<Handler>(t).*Handler)(static_cast<BOOL>(w), static_cast<UINT>(l));
    return 0;
}
template <auto Handler>
LRESULT InvokeTimer(CCmdTarget& t, WPARAM w, LPARAM) {
    (Target<Handler>(t).*Handler)(static_cast<UINT_PTR>(w));
    return 0;
}
// The coordinates are signed 16-bit halves of lParam: a low word of 0xFFFB is x = -5, not 65531,
// as when the pointer lies left of the client area.
template <auto Handler>
LRESULT InvokeMouse(CCmdTarget& t, WPARAM w, LPARAM l) {
    (Target<Handler>(t).*Handler)(static_cast<UINT>(w), CPoint{GET_X_LPARAM(l), GET_Y_LPARAM(l)});
    return 0;
}
template <auto Handler>
LRESULT InvokeReturnsHandle(CCmdTarget& t, WPARAM, LPARAM) {
    // A static_cast, so handles must be integers; a pointer type would not compile here.
    return static_cast<LRESULT>((Target<Handler>(t).*Handler)());
}

}  // namespace detail

// Entry makers; the ON_ macros below spell them the toolkit's way.
template <auto Handler>
constexpr MessageMapEntry CommandEntry(UINT id, std::string_view name) {
    // The id is both ends of the range, which makes it a single command.
    return {WM_COMMAND, BN_CLICKED, id, id, &detail::InvokeVoid<Handler>, name};
}
template <auto Handler>
constexpr MessageMapEntry NotifyEntry(WORD code, UINT id, std::string_view name) {
    return {WM_COMMAND, code, id, id, &detail::InvokeVoid<Handler>, name};
}
template <auto Handler>
constexpr MessageMapEntry VoidMessageEntry(UINT message, std::string_view name) {
    return {message, 0, 0, 0, &detail::InvokeVoid<Handler>, name};
}
template <auto Handler>
constexpr MessageMapEntry SysCommandEntry(std::string_view name) {
    return {WM_SYSCOMMAND, 0, 0, 0, &detail::InvokeSysCommand<Handler>, name};
}
template <auto Handler>
constexpr MessageMapEntry ShowWindowEntry(std::string_view name) {
    return {WM_SHOWWINDOW, 0, 0, 0, &detail::InvokeShowWindow<Handler>, name};
}
template <auto Handler>
constexpr MessageMapEntry TimerEntry(std::string_view name) {
    return {WM_TIMER, 0, 0, 0, &detail::InvokeTimer<Handler>, name};
}
template <auto Handler>
constexpr MessageMapEntry MouseEntry(UINT message, std::string_view name) {
    return {message, 0, 0, 0, &detail::InvokeMouse<Handler>, name};
}
template <auto Handler>
constexpr MessageMapEntry HandleMessageEntry(UINT message, std::string_view name) {
    return {message, 0, 0, 0, &detail::InvokeReturnsHandle<Handler>, name};
}

}  // namespace zepo::ui

// Inside a class with `using ThisClass = <the class>;`.
#define ON_COMMAND(id, fn) ::zepo::ui::CommandEntry<&ThisClass::fn>((id), #fn)
#define ON_LBN_SELCHANGE(id, fn) ::zepo::ui::NotifyEntry<&ThisClass::fn>(::zepo::ui::LBN_SELCHANGE, (id), #fn)
// Macros without a handler argument fix the method name: the class must have an accessible
// OnSysCommand taking a UINT and an LPARAM.
#define ON_WM_SYSCOMMAND() ::zepo::ui::SysCommandEntry<&ThisClass::OnSysCommand>("OnSysCommand")
#define ON_WM_PAINT() ::zepo::ui::VoidMessageEntry<&ThisClass::OnPaint>(::zepo::ui::WM_PAINT, "OnPaint")
#define ON_WM_QUERYDRAGICON()                                                                 \
    ::zepo::ui::HandleMessageEntry<&ThisClass::OnQueryDragIcon>(::zepo::ui::WM_QUERYDRAGICON, \
                                                                "OnQueryDragIcon")
#define ON_WM_DESTROY() \
    ::zepo::ui::VoidMessageEntry<&ThisClass::OnDestroy>(::zepo::ui::WM_DESTROY, "OnDestroy")
#define ON_WM_TIMER() ::zepo::ui::TimerEntry<&ThisClass::OnTimer>("OnTimer")
#define ON_WM_SHOWWINDOW() ::zepo::ui::ShowWindowEntry<&ThisClass::OnShowWindow>("OnShowWindow")
#define ON_WM_MOUSEMOVE() \
    ::zepo::ui::MouseEntry<&ThisClass::OnMouseMove>(::zepo::ui::WM_MOUSEMOVE, "OnMouseMove")
#define ON_WM_LBUTTONDOWN() \
    ::zepo::ui::MouseEntry<&ThisClass::OnLButtonDown>(::zepo::ui::WM_LBUTTONDOWN, "OnLButtonDown")
#define ON_WM_LBUTTONUP() \
    ::zepo::ui::MouseEntry<&ThisClass::OnLButtonUp>(::zepo::ui::WM_LBUTTONUP, "OnLButtonUp")
#define ON_WM_LBUTTONDBLCLK() \
    ::zepo::ui::MouseEntry<&ThisClass::OnLButtonDblClk>(::zepo::ui::WM_LBUTTONDBLCLK, "OnLButtonDblClk")
