/*
 * Runs one PAM transaction per call against a service file in a private folder, and writes such
 * service files. RunPam gives Converse a pointer to the PamCall through the conversation's data
 * pointer, so each prompt the module raises is answered from the call's user or password.
 * WriteService makes the file that pam_start_confdir then reads from that folder.
 */
#include "pam_application.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace {

// Carries the call to Converse. It lives on RunPam's stack, which is enough because pam_end closes
// the transaction before RunPam returns.
struct Answers {
    const PamCall *call;
};

// strdup'd rather than new'd because the module that receives a response frees it; nullopt yields
// a NULL answer.
char *Copy(const std::optional<std::string> &text) { return text ? ::strdup(text->c_str()) : nullptr; }

int Converse(int count, const pam_message **messages, pam_response **responses, void *data) {
    const PamCall &call = *static_cast<Answers *>(data)->call;
    // calloc zeroes every resp, so a prompt of any other style (error or info text) gets a NULL
    // answer.
    auto *answers = static_cast<pam_response *>(std::calloc(std::size_t(count), sizeof(pam_response)));
    if (!answers)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            answers[i].resp = Copy(call.password);
            break;
        case PAM_PROMPT_ECHO_ON:
            answers[i].resp = Copy(call.user);
            break;
        default:
            break;
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

} // namespace

int RunPam(const PamCall &call, PamOperation operation) {
    Answers answers{&call};
    const pam_conv conversation{Converse, &answers};
    pam_handle_t *pamh = nullptr;
    // A name asked through the conversation comes from PamCall::user too, unless that is nullopt.
    const int started =
        pam_start_confdir(call.service.c_str(), nullptr, &conversation, call.configFolder.c_str(), &pamh);
    if (started != PAM_SUCCESS)
        throw std::runtime_error("pam_start_confdir failed: " + std::to_string(started));
    if (call.user)
        pam_set_item(pamh, PAM_USER, call.user->c_str());
    if (call.remoteHost)
        pam_set_item(pamh, PAM_RHOST, call.remoteHost->c_str());
    const int code =
        operation == PamOperation::Authenticate ? pam_authenticate(pamh, 0) : pam_acct_mgmt(pamh, 0);
    // pam_end receives the operation's code as its status; the same code is then returned
    // unchanged.
    pam_end(pamh, code);
    return code;
}

void WriteService(const std::string &folder, const std::string &service, const std::string &module,
                  const std::string &arguments) {
    // Opening truncates any earlier file of that name, so each call replaces both lines. Example:
    // module "/m/pam_userlogin.so" with arguments "database=/d/users.db" writes "auth required
    // /m/pam_userlogin.so database=/d/users.db".
    std::ofstream file(folder + "/" + service);
    file << "auth required " << module << " " << arguments << "\n"
         << "account required " << module << " " << arguments << "\n";
    // A failed open leaves the stream failed as well, so this one check covers both opening and
    // writing.
    if (!file.flush())
        throw std::runtime_error("cannot write the service file");
}
