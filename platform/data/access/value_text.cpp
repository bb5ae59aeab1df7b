/*
 * Turns stored values into text. Dates go from a day count through a civil-calendar calculation,
 * and money and exact numerics both go through ScaledText, which writes a magnitude in decimal and
 * places the point. GUIDs are formatted directly from their bytes.
 */
#include "data/access/value_text.h"

#include <cmath>
#include <cstdio>

#include "data/access/little_endian.h"

namespace jet {
namespace {

// Digits are written least significant first by prepending, so zero still gives "0"; when the
// digits don't outnumber `scale`, zeros are padded in front so one digit stays before the point,
// as magnitude 5 at scale 4 gives "00005" and then "0.0005".
std::string ScaledText(bool negative, unsigned __int128 magnitude, unsigned scale) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (scale > 0) {
        if (digits.size() <= scale)
            digits.insert(0, scale + 1 - digits.size(), '0');
        digits.insert(digits.size() - scale, 1, '.');
    }
    return negative ? "-" + digits : digits;
}

} // namespace

std::optional<std::string> DateText(double value) {
    if (!std::isfinite(value) || std::fabs(value) > 2958465.0)
        return std::nullopt;
    // Truncation rounds toward zero, so for a negative value the time of day comes from the
    // fraction's absolute value.
    double whole = std::trunc(value);
    auto days = static_cast<long long>(whole);
    auto seconds = static_cast<long long>(std::llround(std::fabs(value - whole) * 86400.0));
    // The fraction counts forward from midnight on either side of the start, so a time rounded up to the
    // next midnight is the next day's.
    if (seconds >= 86400) {
        seconds -= 86400;
        ++days;
    }
    // Civil date from a day count (proleptic Gregorian), counted from 1970-01-01.
    long long z = days - 25569 + 719468;
    // Floor division for negative z: 400-year eras of 146097 days. Worked example: value 25569
    // gives z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, d 1, m 1, and y 1969 plus one,
    // so 1970-01-01.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so January and February belong to the following year, hence the
    // increment below.
    long long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", y, m, d, seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
    return std::string(text);
}

std::string MoneyText(std::span<const std::uint8_t, 8> bytes) {
    const std::uint8_t *p = bytes.data();
    std::uint64_t bits = std::uint64_t(Le32(p)) | std::uint64_t(Le32(p + 4)) << 32;
    bool negative = (bits >> 63) != 0;
    // Two's-complement negation in unsigned arithmetic; the most negative value maps to 2^63,
    // which still prints correctly.
    std::uint64_t magnitude = negative ? ~bits + 1 : bits;
    return ScaledText(negative, magnitude, 4);
}

std::string NumericText(std::span<const std::uint8_t, 17> bytes, int scale) {
    const std::uint8_t *p = bytes.data();
    unsigned __int128 magnitude = 0;
    for (int word = 0; word < 4; ++word)
        magnitude = magnitude << 32 | Le32(p + 1 + 4 * word);
    // A negative scale is taken as zero digits after the point.
    return ScaledText((p[0] & 0x80) != 0, magnitude, static_cast<unsigned>(scale < 0 ? 0 : scale));
}

std::string GuidText(std::span<const std::uint8_t, 16> bytes) {
    const std::uint8_t *p = bytes.data();
    char text[40];
    // The first three groups are read little-endian; the last eight bytes print in stored order.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Le32(p),
                  Le16(p + 4), Le16(p + 6), p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
    return text;
}

} // namespace jet
