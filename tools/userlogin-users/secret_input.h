#pragma once

#include <string>
#include <string_view>

#include "data/secret.h"

// Passwords as an operator gives them: a prompt that does not echo, standard input, or a file.
namespace users_tool {

// Whether standard input is a terminal, which prompts then read.
bool OnTerminal();

// Asks `question` on the terminal with echo off. With `again`, asks that too and compares: two answers that
// differ are asked for once more, up to three times, then fail.
data::Secret Prompt(std::string_view question, std::string_view again = {});

// The first line of standard input, its line end (LF or CR LF) dropped. Fails when there is none.
data::Secret FirstLineOfInput();

// The whole content of a regular file, one trailing line end dropped.
data::Secret ReadPasswordFile(const std::string &path);

} // namespace users_tool
