#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The text forms of the stored values that have no engine type of their own: dates, money, exact numerics
// and GUIDs, each from its bytes as the file keeps them.
namespace jet {

// Days since 1899-12-30, the time of day as the fraction, as "YYYY-MM-DD HH:MM:SS" to the nearest second;
// nullopt when the value is not finite or more than 2,958,465 days (9999-12-31 at midnight) from the start.
std::optional<std::string> DateText(double value);

// A 64-bit two's-complement count of ten-thousandths, as "-123.4500".
std::string MoneyText(std::span<const std::uint8_t, 8> bytes);

// A sign byte (bit 7) and a 128-bit magnitude as four 32-bit words, the most significant first, with
// `scale` digits after the point (none when negative).
std::string NumericText(std::span<const std::uint8_t, 17> bytes, int scale);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the first three groups little-endian.
std::string GuidText(std::span<const std::uint8_t, 16> bytes);

} // namespace jet
