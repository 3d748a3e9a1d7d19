// One line of the emulator's output: a sentence for people, and the same as the fields of one
// JSON object for scripts and tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zepo::emulator {

using JsonValue = std::variant<std::nullptr_t, bool, std::int64_t, std::string>;

struct Record {
    Record(std::string eventName, std::string line) : event(std::move(eventName)), text(std::move(line)) {}

    std::string event;  // what kind of thing: "command", "firmware", "broken", ...
    std::string text;   // the line people read
    std::vector<std::pair<std::string, JsonValue>> fields;

    Record& With(std::string key, JsonValue value) {
        fields.emplace_back(std::move(key), std::move(value));
        return *this;
    }
};

// {"event":…,"text":…, then the fields in order}, on one line.
std::string JsonLine(const Record& record);

// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);

}  // namespace zepo::emulator
