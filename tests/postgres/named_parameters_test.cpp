// Named parameters become $1, $2 outside quoted text, identifiers, comments and casts.
#include <gtest/gtest.h>

#include "data/database_error.h"
#include "data/postgres/named_parameters.h"

namespace {

using postgres::NumberParameters;

// Tests NumberParameters, which turns each :name into a $n numbered by first use and lists the
// bound values in that order. Colons in literals, quoted identifiers, comments, dollar quotes,
// casts and slices are left alone.
const data::BoundParameter kBound[] = {{"name", "N"}, {"password", "P"}};

TEST(NumberParametersTest, numbersEachNameOnceInOrderOfFirstUse) {
    const auto numbered =
        NumberParameters("select * from t where a = :password and b = :name::text or c = :password", kBound);
    // :password comes first, so both its uses become $1, and the cast after :name stays.
    EXPECT_EQ(numbered.text, "select * from t where a = $1 and b = $2::text or c = $1");
    EXPECT_EQ(numbered.values, (std::vector<std::string_view>{"P", "N"}));
}

TEST(NumberParametersTest, leavesWhatOnlyLooksLikeAParameter) {
    // clang-format off
    const char *const kept[] = {
        "select ':name', 'it'':name'",
        "select E'\\':name', \":name\", \"a\"\":name\"",
        "select 1 -- :name\n",
        "select /* :name /* nested */ :name */ 1",
        "select $$:name$$, $q$ :name $$ $q$",
        "select x::name, a[1:2]",
    };
    // clang-format on
    for (const char *sql : kept) {
        const auto numbered = NumberParameters(sql, kBound);
        EXPECT_EQ(numbered.text, sql);
        EXPECT_TRUE(numbered.values.empty()) << sql;
    }
}

TEST(NumberParametersTest, aParameterWithoutValueFailsNamingItNotAValue) {
    try {
        NumberParameters("select :name, :other", kBound);
        FAIL() << "no failure";
    } catch (const EDatabaseError &error) {
        // Placeholders count by first use, so :other is the second; the message names it and shows
        // no value.
        EXPECT_STREQ(error.what(), "The statement's parameter 2 (other) has no value");
    }
}

} // namespace
