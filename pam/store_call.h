#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "pam/module_options.h"

// One call of the module on the user store: opened, asked once and closed, nothing kept between calls.
namespace pam_userlogin {

enum class Answer {
    Yes,        // the pair matched; the name is listed
    No,         // no match (unknown name or wrong password); the name is not listed
    Unavailable // the store could not be read
};

struct StoreAnswer {
    Answer answer = Answer::Unavailable;
    // Why the store could not be read: the database layer's message, which holds no secret.
    std::string failure;
};

// The longest a call may take: the server's connect timeout when one is given and shorter.
inline constexpr std::chrono::milliseconds kLongestCall{10'000};

// The window's check of the pair, both texts trimmed as the window trims them.
StoreAnswer CheckPair(const ModuleOptions &options, const std::string &reader, std::string_view name,
                      std::string_view password) noexcept;
// Whether the trimmed name is listed in userinfo.
StoreAnswer CheckListed(const ModuleOptions &options, const std::string &reader,
                        std::string_view name) noexcept;

} // namespace pam_userlogin
