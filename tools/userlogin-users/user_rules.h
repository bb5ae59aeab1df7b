#pragma once

#include <optional>
#include <string_view>

// What a user's name and password must be for the window to match them: it trims codes 32 and below from
// both ends of what is typed, and what is typed is UTF-8. `add`, `passwd` and `import` apply the same rules.
namespace users_tool {

enum class Refusal {
    EmptyName,
    NameEnds,
    NameNotUtf8,
    NoPassword,
    PasswordEnds,
    PasswordNul,
    PasswordNotUtf8
};

std::optional<Refusal> NameRefusal(std::optional<std::string_view> name);
std::optional<Refusal> PasswordRefusal(std::optional<std::string_view> password);

// The refusal as a sentence of its own, for one user given on the command line.
std::string_view Sentence(Refusal refusal);
// The refusal as a short phrase, for a row of an import.
std::string_view Phrase(Refusal refusal);

bool ValidUtf8(std::string_view text);

} // namespace users_tool
