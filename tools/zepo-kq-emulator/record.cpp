#include "tools/zepo-kq-emulator/record.h"

#include <cstdio>

namespace zepo::emulator {
namespace {

std::string JsonText(const JsonValue& value) {
    if (std::holds_alternative<std::nullptr_t>(value))
        return "null";
    if (const bool* flag = std::get_if<bool>(&value))
        return *flag ? "true" : "false";
    if (const std::int64_t* number = std::get_if<std::int64_t>(&value))
        return std::to_string(*number);
    return JsonString(std::get<std::string>(value));
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string JsonLine(const Record& record) {
    std::string line = "{\"event\":" + JsonString(record.event) + ",\"text\":" + JsonString(record.text);
    for (const auto& [key, value] : record.fields)
        line += "," + JsonString(key) + ":" + JsonText(value);
    return line + "}";
}

}  // namespace zepo::emulator
