// What a server's or libpq's message becomes before anyone sees it: secrets out, only text in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "data/postgres/box_text.h"
#include "data/postgres/secret_scrubber.h"
#include "data/postgres/shown_message.h"

namespace {

// Tests three steps a message goes through before it is shown. WithoutSecrets writes (hidden) for
// each secret in any form a server may quote it in, and (bytes not shown) for byte renderings such
// as 0xe2. AsBoxText keeps only printable text, turns invalid UTF-8 into U+FFFD and replaces
// libpq's unreadable reasons for a file it could not read. ShownMessage does both, in an order
// where neither undoes the other. ScrubCase is one row of the first and last tables.
struct ScrubCase {
    const char *what;
    std::string message;
    std::vector<std::string_view> secrets;
    std::string expected;
};

// A lone 'alice' would leave '42secret' showing, so the longer secret goes first. 'ab' is hidden
// only where quoted, not inside 'about'. An empty secret matches nothing. 0x counts as a byte
// rendering only as a word of its own with two hex digits, so 10x41 and 0x4142 stay.
TEST(WithoutSecrets, hidesEachSecretInEveryFormAServerQuotesItIn) {
    // clang-format off
    const ScrubCase cases[] = {
        {"raw bytes", "no \"hunter22\" here", {"hunter22"}, "no \"(hidden)\" here"},
        {"every time", "hunter22 and hunter22", {"hunter22"}, "(hidden) and (hidden)"},
        {"Latin-1", "x \xe9t\xe9-pass x", {"\xc3\xa9t\xc3\xa9-pass"}, "x (hidden) x"},
        {"Windows-1252", "x \x80uro-pass x", {"\xe2\x82\xacuro-pass"}, "x (hidden) x"},
        {"byte renderings", "sequence 0xe2 0x82 0xac in", {}, "sequence (bytes not shown) in"},
        {"one byte rendering", "invalid byte 0xFF.", {}, "invalid byte (bytes not shown)."},
        {"not inside a word", "code 10x41 or 0x4142", {}, "code 10x41 or 0x4142"},
        {"a short secret, quoted", "value \"ab\" or 'ab' in about", {"ab"}, "value \"(hidden)\" or '(hidden)' in about"},
        {"the longest first", "user alice42secret", {"alice", "alice42secret"}, "user (hidden)"},
        {"an empty secret", "nothing", {""}, "nothing"},
        {"a secret that is no UTF-8", "a \xff\xfe\xfdzz b", {"\xff\xfe\xfdzz"}, "a (hidden) b"},
    };
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(postgres::WithoutSecrets(c.message, c.secrets), c.expected) << c.what;
}

// A real file and a missing one are both needed because AsBoxText's replacement depends on the
// file. A missing one gets the system's reason. An existing one keeps a readable reason from
// libpq, or gets a fixed note in place of an unreadable one.
class AsBoxText : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent runs apart.
        folder_ = std::filesystem::temp_directory_path() / ("box-text-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        readable_ = (folder_ / "client.key").string();
        std::ofstream(readable_) << "not a key\n";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
    std::string readable_;
};

// ASCII and C1 controls are dropped rather than replaced, and a leading tab and the final newline
// vanish. Each byte of a cut or overlong sequence becomes its own U+FFFD, while valid multibyte
// text passes untouched.
TEST_F(AsBoxText, keepsOnlyTextAndTheReasonAFileHas) {
    const std::string missing = (folder_ / "missing.key").string();
    // clang-format off
    const std::pair<std::string, std::string> cases[] = {
        {"line\n\thint\n", "line\nhint"},
        {"a\tb\r\nc", "a b\nc"},
        {"bell\x07 and \x1b[2J", "bell and [2J"},
        {"C1 \xc2\x9b" "31m", "C1 31m"},
        {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
        {"z\xc3\xab \xe5\xbc\xa0", "z\xc3\xab \xe5\xbc\xa0"},
        // libpq 15's reason for a file it could not read is an unwritten buffer.
        {"could not load private key file \"" + missing + "\": \xa4\xeb",
         "could not load private key file \"" + missing + "\": No such file or directory"},
        {"could not read root certificate file \"" + missing + "\": ",
         "could not read root certificate file \"" + missing + "\": No such file or directory"},
        {"could not load private key file \"" + readable_ + "\": Vp9\xef\xbf\xbd" "9V\x01",
         "could not load private key file \"" + readable_ + "\": (libpq gave no readable reason)"},
        {"could not load private key file \"" + readable_ + "\": no start line",
         "could not load private key file \"" + readable_ + "\": no start line"},
    };
    // clang-format on
    for (const auto &[message, expected] : cases)
        EXPECT_EQ(postgres::AsBoxText(message), expected) << message;
}

// The secret is sought in the converted text. A control character inside it hides it until that
// character is dropped, and an invalid byte matches the secret's U+FFFD only after conversion. In
// the third case, hiding 'ped-' plus the first two bytes of U+FFFD leaves the last byte alone, and
// that byte becomes a U+FFFD again.
TEST(ShownMessage, hidesWhatBecomingBoxTextJoinsAndMendsWhatHidingCuts) {
    // clang-format off
    const ScrubCase cases[] = {
        {"joined by a dropped control character", "hun\x01ter22 and hunter\x7f" "22", {"hunter22"},
         "(hidden) and (hidden)"},
        {"a byte become U+FFFD", "pass\xff-word", {"pass\xef\xbf\xbd-word"}, "(hidden)"},
        {"a secret that ends inside a character", "x ped\x01-\xff y", {"ped-\xef\xbf"},
         "x (hidden)\xef\xbf\xbd y"},
        {"secrets and bytes at once", "\"p\xe2\x82\xacss\"\tis 0xe2 0x82 0xac", {"p\xe2\x82\xacss"},
         "\"(hidden)\" is (bytes not shown)"},
    };
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(postgres::ShownMessage(c.message, c.secrets), c.expected) << c.what;
}

} // namespace
