/*
 * Serialises a dialog template into the word stream the dialog manager parses: one header, then
 * one record per control in template order. TemplateWriter holds the growing buffer, and its
 * alignment counts from the buffer's start. Fields carry no tags, so the order and width of the
 * writes are the format; a missing or extra word shifts what follows it.
 */
#include "ui/toolkit/win32/dialog_template.h"

#include <string>
#include <string_view>

#include "platform/wide_text.h"

namespace zepo::ui::win32 {
namespace {

// Predefined window classes by atom, as resource compilers write them.
constexpr std::uint16_t kButtonAtom = 0x0080;
constexpr std::uint16_t kEditAtom = 0x0081;
constexpr std::uint16_t kStaticAtom = 0x0082;
constexpr std::uint16_t kListBoxAtom = 0x0083;
constexpr std::uint16_t kOrdinalMarker = 0xFFFF;

class TemplateWriter {
  public:
    void Word(std::uint16_t value) { words_.push_back(value); }
    // Low word first, the little-endian layout: 0x00010002 becomes 0x0002, 0x0001.
    void Dword(std::uint32_t value) {
        Word(static_cast<std::uint16_t>(value & 0xFFFF));
        Word(static_cast<std::uint16_t>(value >> 16));
    }
    void Short(short value) { Word(static_cast<std::uint16_t>(value)); }
    void Text(std::string_view utf8) {
        // A Windows wchar_t is one UTF-16 unit, so the cast loses nothing; empty text is just the
        // terminating 0.
        for (const wchar_t c : platform::WideFromUtf8(utf8)) {
            Word(static_cast<std::uint16_t>(c));
        }
        Word(0);
    }
    void Ordinal(std::uint16_t atom) {
        Word(kOrdinalMarker);
        Word(atom);
    }
    // Every item starts on a 32-bit boundary.
    void AlignToDword() {
        if (words_.size() % 2 != 0) {
            Word(0);
        }
    }
    // Moves the buffer out, so the writer is finished afterwards.
    std::vector<std::uint16_t> Take() { return std::move(words_); }

  private:
    std::vector<std::uint16_t> words_;
};

void WriteClass(TemplateWriter& out, const ControlTemplate& control) {
    switch (control.kind) {
        case ControlClass::Button:
            out.Ordinal(kButtonAtom);
            return;
        case ControlClass::Edit:
            out.Ordinal(kEditAtom);
            return;
        case ControlClass::Static:
        case ControlClass::ActiveX:
            out.Ordinal(kStaticAtom);
            return;
        case ControlClass::ListBox:
            out.Ordinal(kListBoxAtom);
            return;
        case ControlClass::ProgressBar:
            // This class has no atom, so its name is written as text.
            out.Text(WindowClassName(control.kind));
            return;
    }
}

bool IsIconStatic(const ControlTemplate& control) {
    return control.kind == ControlClass::Static && (control.style & SS_TYPEMASK) == SS_ICON;
}

void WriteControl(TemplateWriter& out, const ControlTemplate& control) {
    const bool placeholder = control.kind == ControlClass::ActiveX;
    out.AlignToDword();
    out.Dword(0);  // help id
    out.Dword(placeholder ? 0 : control.exStyle);
    out.Dword(placeholder ? (WS_CHILD | WS_DISABLED) : control.style);
    out.Short(control.x);
    out.Short(control.y);
    out.Short(control.cx);
    out.Short(control.cy);
    out.Dword(static_cast<std::uint32_t>(control.id));
    WriteClass(out, control);
    // An empty string still writes its terminator, which keeps the creation-data word in place.
    out.Text(placeholder || IsIconStatic(control) ? std::string_view() : control.text);
    out.Word(0);  // no creation data
}

}  // namespace

std::vector<std::uint16_t> BuildDialogTemplate(const DialogTemplate& tmpl) {
    TemplateWriter out;
    out.Word(1);       // dlgVer
    out.Word(0xFFFF);  // signature: extended
    out.Dword(0);      // help id
    out.Dword(tmpl.exStyle);
    out.Dword(tmpl.style & ~WS_VISIBLE);
    // Must equal the number of records written below.
    out.Word(static_cast<std::uint16_t>(tmpl.controls.size()));
    out.Short(tmpl.x);
    out.Short(tmpl.y);
    out.Short(tmpl.cx);
    out.Short(tmpl.cy);
    out.Word(0);  // no menu
    out.Word(0);  // the dialog class
    out.Text(tmpl.caption);
    // The font fields may be present only with DS_SETFONT; otherwise the reader would take them
    // for the first control.
    if (tmpl.style & DS_SETFONT) {
        out.Word(tmpl.font.pointSize);
        out.Word(tmpl.font.weight);
        // Two bytes in one word, italic low and character set high: italic 1 with set 128 gives
        // 0x8001.
        out.Word(static_cast<std::uint16_t>(tmpl.font.italic | (tmpl.font.charSet << 8)));
        out.Text(tmpl.font.face);
    }
    for (const ControlTemplate& control : tmpl.controls) {
        WriteControl(out, control);
    }
    return out.Take();
}

}  // namespace zepo::ui::win32
