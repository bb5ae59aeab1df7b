/*
 * Test helpers for files: a folder made by mkdtemp and removed with its contents when it goes out
 * of scope, and whole-file binary write and read that throw on failure.
 */
#include "test_database.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "userlogin-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // The error is swallowed because a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    // Checked once, after the write, so a failed open and a failed write end in the same throw.
    if (!file)
        throw std::runtime_error("cannot write a test file");
}

std::string ReadFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read a test file");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
