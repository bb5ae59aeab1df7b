#pragma once

#include <security/pam_appl.h>

#include <optional>
#include <string>

// A PAM application of the tests' own: each call starts a transaction on `service` of the private
// configuration folder `configFolder` (Linux-PAM's pam_start_confdir: no file under /etc is read), answers
// the module's prompts with the given texts (nullopt: a NULL answer), runs one operation and ends.
struct PamCall {
    std::string configFolder;
    std::string service = "userlogin-test";
    std::optional<std::string> user;       // handed to pam_start; nullopt: asked through the conversation
    std::optional<std::string> password;   // the answer to the password prompt
    std::optional<std::string> remoteHost; // PAM_RHOST, as sshd sets it from the client's address or name
};

enum class PamOperation { Authenticate, Account };

// The operation's PAM return code.
int RunPam(const PamCall &call, PamOperation operation);

// A service file `service` in `folder` whose auth and account lines name the module by path with
// `arguments`.
void WriteService(const std::string &folder, const std::string &service, const std::string &module,
                  const std::string &arguments);
