// The tests' PAM application as a command, for a session by hand: userlogin-pam-client FOLDER SERVICE USER
// OPERATION..., each operation "authenticate" (the password read from standard input, one line) or
// "account"; a user "-" is asked for through the conversation and answered NULL. With --peak first, it
// also prints its own peak resident memory and its reader's (the benchmark's figure).
#include <security/pam_appl.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "data/secret.h"
#include "pam_application.h"

int main(int argc, char **argv) {
    const bool peak = argc > 1 && std::string(argv[1]) == "--peak";
    if (peak) {
        --argc;
        ++argv;
    }
    if (argc < 5) {
        std::cerr << "usage: " << argv[0] << " FOLDER SERVICE USER authenticate|account...\n";
        return 2;
    }
    PamCall call{argv[1], argv[2],
                 std::string(argv[3]) == "-" ? std::nullopt : std::optional<std::string>(argv[3]),
                 std::nullopt, std::nullopt};
    int code = PAM_SUCCESS;
    for (int i = 4; i < argc && code == PAM_SUCCESS; ++i) {
        const std::string operation = argv[i];
        if (operation == "authenticate") {
            std::string line;
            if (std::getline(std::cin, line))
                call.password = line;
            code = RunPam(call, PamOperation::Authenticate);
            if (call.password)
                data::Wipe(call.password->data(), call.password->size());
            data::Wipe(line.data(), line.size());
        } else if (operation == "account") {
            code = RunPam(call, PamOperation::Account);
        } else {
            std::cerr << "unknown operation " << operation << "\n";
            return 2;
        }
        std::printf("%s: %s (%d)\n", operation.c_str(), pam_strerror(nullptr, code), code);
    }
    if (peak) {
        // VmHWM is this program's own since its start; ru_maxrss would count the pages of the process
        // that started it.
        std::ifstream status("/proc/self/status");
        std::string line, own = "?";
        while (std::getline(status, line))
            if (line.starts_with("VmHWM:"))
                own = line.substr(6);
        rusage reader{};
        getrusage(RUSAGE_CHILDREN, &reader);
        std::printf("  host peak%s, reader peak %.1f MiB\n", own.c_str(), double(reader.ru_maxrss) / 1024);
    }
    return code;
}
