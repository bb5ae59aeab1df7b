#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Just enough JSON to read the expected contents of the test files.
struct JsonValue {
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue>;
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value;

    bool IsNull() const { return std::holds_alternative<std::nullptr_t>(value); }
    const std::string &String() const { return std::get<std::string>(value); }
    const Array &Items() const { return std::get<Array>(value); }
    const Object &Members() const { return std::get<Object>(value); }
    const JsonValue &operator[](const std::string &key) const { return Members().at(key); }

    // Throws std::runtime_error on malformed text.
    static JsonValue Parse(std::string_view text);
};
