// The text forms of dates, money, exact numerics and GUIDs, from bytes as the file keeps them: no sample
// file has such a column, so each form is checked against its own table.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "data/access/value_text.h"

namespace {

template <std::size_t N> std::array<std::uint8_t, N> LittleEndian(std::uint64_t value) {
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N && i < 8; ++i)
        bytes[i] = std::uint8_t(value >> (8 * i));
    return bytes;
}

// A sign byte, then the magnitude as four little-endian 32-bit words, the most significant first.
std::array<std::uint8_t, 17> Numeric(bool negative, std::array<std::uint32_t, 4> words) {
    std::array<std::uint8_t, 17> bytes{};
    bytes[0] = negative ? 0x80 : 0x00;
    for (std::size_t w = 0; w < 4; ++w)
        for (std::size_t i = 0; i < 4; ++i)
            bytes[1 + 4 * w + i] = std::uint8_t(words[w] >> (8 * i));
    return bytes;
}

TEST(ValueText, Dates) {
    const struct {
        double value;
        std::optional<std::string> text;
    } cases[] = {
        // clang-format off
        {0.0,                  "1899-12-30 00:00:00"},
        {1.5,                  "1899-12-31 12:00:00"},
        {2.0,                  "1900-01-01 00:00:00"},
        {60.0,                 "1900-02-28 00:00:00"}, // no 29 February in 1900
        {61.0,                 "1900-03-01 00:00:00"},
        {36526.75,             "2000-01-01 18:00:00"},
        {-1.25,                "1899-12-29 06:00:00"}, // before the start the fraction still counts forward
        {-657434.0,            "0100-01-01 00:00:00"},
        {1.9999999,            "1900-01-01 00:00:00"}, // rounded into the next day
        {-1.9999999,           "1899-12-30 00:00:00"}, // the same before the start
        {-0.9999999,           "1899-12-31 00:00:00"},
        {2958465.0,            "9999-12-31 00:00:00"},
        {2958465.5,            std::nullopt},
        {-2958466.0,           std::nullopt},
        {std::nan(""),         std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        // clang-format on
    };
    for (const auto &c : cases)
        EXPECT_EQ(jet::DateText(c.value), c.text) << c.value;
}

TEST(ValueText, Money) {
    const struct {
        std::int64_t value;
        const char *text;
    } cases[] = {
        // clang-format off
        {0,                                        "0.0000"},
        {1,                                        "0.0001"},
        {12345,                                    "1.2345"},
        {-1,                                       "-0.0001"},
        {-1234567,                                 "-123.4567"},
        {std::numeric_limits<std::int64_t>::max(), "922337203685477.5807"},
        {std::numeric_limits<std::int64_t>::min(), "-922337203685477.5808"},
        // clang-format on
    };
    for (const auto &c : cases)
        EXPECT_EQ(jet::MoneyText(LittleEndian<8>(std::uint64_t(c.value))), c.text) << c.value;
}

TEST(ValueText, Numerics) {
    const struct {
        std::array<std::uint8_t, 17> bytes;
        int scale;
        const char *text;
    } cases[] = {
        // clang-format off
        {Numeric(false, {0, 0, 0, 42}),          0,  "42"},
        {Numeric(false, {0, 0, 0, 42}),          -1, "42"}, // a negative scale reads as none
        {Numeric(false, {0, 0, 0, 12345}),       2,  "123.45"},
        {Numeric(true, {0, 0, 0, 5}),            3,  "-0.005"},
        {Numeric(false, {0, 0, 0, 0}),           4,  "0.0000"},
        {Numeric(false, {1, 0, 0, 0}),           0,  "79228162514264337593543950336"}, // 2^96: word order
        {Numeric(false, {~0u, ~0u, ~0u, ~0u}),   28, "34028236692.0938463463374607431768211455"},
        // clang-format on
    };
    for (const auto &c : cases)
        EXPECT_EQ(jet::NumericText(c.bytes, c.scale), c.text) << c.text;
}

TEST(ValueText, GuidsTakeTheirFirstThreeGroupsLittleEndian) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i == 15 ? 0xAF : i);
    EXPECT_EQ(jet::GuidText(bytes), "{03020100-0504-0706-0809-0A0B0C0D0EAF}");
}

} // namespace
