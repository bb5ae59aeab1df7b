// PAM's entry points: the user store behind Linux-PAM. A guest in another program's process: nothing of it
// is changed (no signal handler, limit, locale or environment), nothing is kept between calls, and no
// exception leaves.
#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <syslog.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <variant>

#include "data/secret.h"
#include "pam/module_options.h"
#include "pam/reader_location.h"
#include "pam/store_call.h"

namespace {

using pam_userlogin::Answer;
using pam_userlogin::ModuleOptions;

// A name or message as one log line: a control character in a user name must not start a line of its
// own in the log; long texts are cut.
std::string Printable(std::string_view text) {
    constexpr std::size_t kLongest = 256;
    std::string shown;
    for (const char c : text.substr(0, kLongest)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    if (text.size() > kLongest)
        shown += "...";
    return shown;
}

std::string Item(pam_handle_t *pamh, int type) {
    const void *item = nullptr;
    if (pam_get_item(pamh, type, &item) != PAM_SUCCESS || !item)
        return {};
    return Printable(static_cast<const char *>(item));
}

// What the configuration says, or nullptr after logging why it is none.
const ModuleOptions *Configured(pam_handle_t *pamh, const std::variant<ModuleOptions, std::string> &parsed) {
    if (const auto *failure = std::get_if<std::string>(&parsed)) {
        pam_syslog(pamh, LOG_ERR, "configuration error: %s", failure->c_str());
        return nullptr;
    }
    return &std::get<ModuleOptions>(parsed);
}

// The name PAM holds or asks for; nullptr after `code` is set to what the call answers without one.
const char *UserName(pam_handle_t *pamh, const ModuleOptions &options, int noName, int &code) {
    const char *user = nullptr;
    const int got = pam_get_user(pamh, &user, nullptr);
    if (got == PAM_SUCCESS && user)
        return user;
    code = got == PAM_CONV_AGAIN ? PAM_INCOMPLETE : noName;
    if (options.debug)
        pam_syslog(pamh, LOG_DEBUG, "no user name: %s", pam_strerror(pamh, got));
    return nullptr;
}

int Authenticate(pam_handle_t *pamh, int argc, const char **argv) {
    const auto parsed = pam_userlogin::ParseArguments(argc, argv);
    const ModuleOptions *options = Configured(pamh, parsed);
    if (!options)
        return PAM_SERVICE_ERR;
    int code = PAM_AUTH_ERR;
    const char *user = UserName(pamh, *options, PAM_AUTH_ERR, code);
    if (!user)
        return code;
    const char *token = nullptr;
    const int got = pam_get_authtok(pamh, PAM_AUTHTOK, &token, nullptr);
    if (got != PAM_SUCCESS || !token) {
        if (options->debug)
            pam_syslog(pamh, LOG_DEBUG, "no password for user %s: %s", Printable(user).c_str(),
                       pam_strerror(pamh, got));
        return got == PAM_CONV_AGAIN ? PAM_INCOMPLETE : PAM_AUTH_ERR;
    }
    // Our copy is wiped when it goes; the item is PAM's, which wipes it at pam_end.
    const data::Secret password{std::string_view(token)};
    const auto answer =
        pam_userlogin::CheckPair(*options, pam_userlogin::ReaderExecutable(), user, password.View());
    switch (answer.answer) {
    case Answer::Yes:
        if (options->debug)
            pam_syslog(pamh, LOG_DEBUG, "user %s: the password matched", Printable(user).c_str());
        return PAM_SUCCESS;
    case Answer::No:
        pam_syslog(pamh, LOG_NOTICE, "authentication failure; service=%s user=%s rhost=%s",
                   Item(pamh, PAM_SERVICE).c_str(), Printable(user).c_str(), Item(pamh, PAM_RHOST).c_str());
        return PAM_AUTH_ERR;
    case Answer::Unavailable:
        break;
    }
    pam_syslog(pamh, LOG_ERR, "cannot check user %s: %s", Printable(user).c_str(),
               Printable(answer.failure).c_str());
    return PAM_AUTHINFO_UNAVAIL;
}

int Account(pam_handle_t *pamh, int argc, const char **argv) {
    const auto parsed = pam_userlogin::ParseArguments(argc, argv);
    const ModuleOptions *options = Configured(pamh, parsed);
    if (!options)
        return PAM_SERVICE_ERR;
    int code = PAM_USER_UNKNOWN;
    const char *user = UserName(pamh, *options, PAM_USER_UNKNOWN, code);
    if (!user)
        return code;
    const auto answer = pam_userlogin::CheckListed(*options, pam_userlogin::ReaderExecutable(), user);
    switch (answer.answer) {
    case Answer::Yes:
        if (options->debug)
            pam_syslog(pamh, LOG_DEBUG, "user %s is listed", Printable(user).c_str());
        return PAM_SUCCESS;
    case Answer::No:
        if (options->debug)
            pam_syslog(pamh, LOG_DEBUG, "user %s is not listed", Printable(user).c_str());
        return PAM_USER_UNKNOWN;
    case Answer::Unavailable:
        break;
    }
    pam_syslog(pamh, LOG_ERR, "cannot look up user %s: %s", Printable(user).c_str(),
               Printable(answer.failure).c_str());
    return PAM_AUTHINFO_UNAVAIL;
}

// No exception crosses into the host, which is most likely C.
template <typename Call> int Guarded(pam_handle_t *pamh, Call call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc &) {
        return PAM_BUF_ERR;
    } catch (...) {
        pam_syslog(pamh, LOG_ERR, "internal error");
        return PAM_SERVICE_ERR;
    }
}

} // namespace

extern "C" {

PAM_EXTERN __attribute__((visibility("default"))) int pam_sm_authenticate(pam_handle_t *pamh, int, int argc,
                                                                          const char **argv) {
    return Guarded(pamh, [&] { return Authenticate(pamh, argc, argv); });
}

// No credentials of ours to set: the store only says yes or no.
PAM_EXTERN __attribute__((visibility("default"))) int pam_sm_setcred(pam_handle_t *, int, int,
                                                                     const char **) {
    return PAM_SUCCESS;
}

PAM_EXTERN __attribute__((visibility("default"))) int pam_sm_acct_mgmt(pam_handle_t *pamh, int, int argc,
                                                                       const char **argv) {
    return Guarded(pamh, [&] { return Account(pamh, argc, argv); });
}

} // extern "C"
