/*
 * Checks the connection-string grammar: keys match case-insensitively and only in full, unquoted
 * values are trimmed, quotes keep separators and unescape doubled quotes, and the last duplicate
 * key wins. Broken quoting must throw, and QuoteValue must round-trip through Parse.
 */
#include <gtest/gtest.h>

#include "data/ado/connection_string.h"
#include "data/database_error.h"
#include "failure_of.h"

namespace {

using connection_string::Find;
using connection_string::Parse;

struct ParseCase {
    const char *text;
    const char *key;
    const char *expected; // nullptr: the key is absent
};

// Lets gtest show a failing case as its text and key.
void PrintTo(const ParseCase &c, std::ostream *out) { *out << c.text << " [" << c.key << "]"; }

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, readsTheValueOfTheKey) {
    const auto &c = GetParam();
    const auto value = Find(Parse(c.text), c.key);
    if (c.expected) {
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, c.expected);
    } else {
        EXPECT_FALSE(value.has_value());
    }
}

// "bare" has no equals sign, so it yields no entry; "Data" finds nothing in "Data Source" because
// a key must match in full.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ParseTest,
    testing::Values(ParseCase{"Provider=P;Data Source=/a/test.mdb", "data source", "/a/test.mdb"},
                    ParseCase{"PROVIDER=P", "Provider", "P"},
                    ParseCase{"  Provider =  P  ;", "Provider", "P"},
                    ParseCase{"Jet OLEDB:Database Password=a=b", "Jet OLEDB:Database Password", "a=b"},
                    ParseCase{"Password=\"a;b\";X=1", "Password", "a;b"},
                    ParseCase{"Password='it''s';X=1", "Password", "it's"},
                    ParseCase{"Password=\"say \"\"hi\"\"\"", "Password", "say \"hi\""},
                    ParseCase{"Password=\" padded \"", "Password", " padded "},
                    ParseCase{"Password=;X=1", "Password", ""}, ParseCase{"A=1;A=2", "A", "2"},
                    ParseCase{"Password=x;Data Source=y", "Data", nullptr},
                    ParseCase{"bare;A=1", "bare", nullptr}));

TEST(ConnectionStringTest, rejectsBrokenQuotingWithoutShowingTheValue) {
    // The first text never closes its quote; the second has text after the closing quote and
    // before the separator.
    for (const char *text : {"Password=\"secret", "Password='secret'x;A=1"}) {
        const Failure failure = FailureOf([&] { Parse(text); });
        EXPECT_TRUE(failure.thrown) << "parsed: " << text;
        // The message names the broken entry's key but must not repeat its value.
        EXPECT_EQ(failure.message.find("secret"), std::string::npos) << failure.message;
        EXPECT_NE(failure.message.find("Password"), std::string::npos) << failure.message;
    }
}

TEST(ConnectionStringTest, quotedValuesReadBackUnchanged) {
    for (const std::string value : {"plain", "", "a;b", "it's", "say \"hi\"", "both ' and \"", " lead",
                                    "trail ", "x;Data Source=/elsewhere/test.mdb", "密码;12"}) {
        // One value looks like a later Data Source entry, so the Data Source check proves quoting
        // kept it inside Password.
        const auto text = "Password=" + connection_string::QuoteValue(value) + ";Data Source=/db";
        EXPECT_EQ(Find(Parse(text), "Password"), value) << text;
        EXPECT_EQ(Find(Parse(text), "Data Source"), "/db") << text;
    }
}

TEST(ConnectionStringTest, valuesThatNeedNoQuotesStayAsTheyAre) {
    // "a=b" needs no quotes because only the first equals sign splits key from value.
    for (const std::string value : {"secret", "", "a=b", "密码12", "/home/user/bin/test.mdb", "x\\y"})
        EXPECT_EQ(connection_string::QuoteValue(value), value);
}

TEST(ConnectionStringTest, withoutKeyDropsOnlyThatEntry) {
    // The key matches case-insensitively, and a quoted value holding a separator is removed as one
    // entry.
    EXPECT_EQ(connection_string::WithoutKey("Provider=P;Jet OLEDB:Database Password=\"a;b\";Data Source=/x",
                                            "jet oledb:database password"),
              "Provider=P;Data Source=/x");
    EXPECT_EQ(connection_string::WithoutKey("Provider=P;Password=s", "Password"), "Provider=P");
    // With no matching key, the text comes back unchanged, trailing separator included.
    EXPECT_EQ(connection_string::WithoutKey("Provider=P;", "Password"), "Provider=P;");
}

} // namespace
