#pragma once

#include <functional>
#include <optional>
#include <string>

// Runs `body` in a child process that sees a /dev of its own, whose /dev/log is a datagram socket of ours
// (a private mount namespace over a fresh tmpfs, the few devices a call needs bound into it), and returns
// every message logged through syslog(3) meanwhile, one a line. Nothing of the system's /dev or logging
// is touched. Needs the right to make a mount namespace (root): nullopt without it.
std::optional<std::string> CaptureSyslog(const std::function<void()> &body);
