#pragma once

#include <string>
#include <string_view>

#include "data/secret.h"

// Passwords as an operator gives them: a prompt that does not echo, standard input, or a file.
namespace users_tool {

// Whether standard input is a terminal, which prompts then read.
bool OnTerminal();

// Asks on the terminal with echo off; asked twice when `confirm`, failing when the two differ.
data::Secret Prompt(std::string_view question, bool confirm);

// The first line of standard input, its line end (LF or CR LF) dropped. Fails when there is none.
data::Secret FirstLineOfInput();

// The whole content of a regular file, one trailing line end dropped.
data::Secret ReadPasswordFile(const std::string &path);

} // namespace users_tool
