#pragma once

#include <string>
#include <utility>

#include "data/database_error.h"

// What a call threw as EDatabaseError: the message and the engine's code. `thrown` is false, and the
// message empty, when it threw nothing.
struct Failure {
    bool thrown = false;
    std::string message;
    int code = 0;
};

template <typename Call> Failure FailureOf(Call &&call) {
    try {
        std::forward<Call>(call)();
    } catch (const EDatabaseError &error) {
        return {true, error.what(), error.Code()};
    }
    return {};
}
