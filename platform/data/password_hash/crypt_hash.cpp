/*
 * Hashes and verifies crypt(3) passwords through libxcrypt's reentrant calls. ShapeOf classifies a
 * stored value before any hashing. It rejects what crypt_checksalt refuses, then bounds the cost
 * per scheme: yescrypt through a table of the parameter fields crypt_gensalt itself writes, bcrypt
 * through its two-digit cost, and sha512crypt through its rounds= field. Verify hashes only
 * Verifiable values; IsHash also requires the encoded output to be of full length. Passwords and
 * settings travel as NUL-terminated Secrets, and the crypt_data area is wiped when it is
 * destroyed.
 */
#include "data/password_hash/crypt_hash.h"

#include <crypt.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <set>

#include "data/database_error.h"
#include "data/secret.h"

namespace data::crypt_hash {
namespace {

// Bounds on the work one stored hash may ask for; each is about half a second or less here.
constexpr unsigned long kMaxYescryptCost = 8;
// The bcrypt cost is a base-2 logarithm: 12 means 4096 iterations.
constexpr unsigned kMaxBcryptCost = 12;
constexpr unsigned long kMaxSha512Rounds = 1'000'000;

// libxcrypt's working area holds password-derived state: wiped before it is freed.
struct CryptArea {
    // make_unique value-initialises the struct, so the area starts zeroed.
    CryptArea() : data(std::make_unique<crypt_data>()) {}
    ~CryptArea() { data::Wipe(data.get(), sizeof *data); }
    std::unique_ptr<crypt_data> data;
};

// crypt(3) takes C strings; a NUL inside would cut the password short.
data::Secret Terminated(std::string_view text) {
    std::string copy(text);
    copy.push_back('\0');
    data::Secret secret(copy);
    // The temporary std::string held the password, so it is wiped before it goes out of scope.
    data::Wipe(copy.data(), copy.size());
    return secret;
}

bool AllOf(std::string_view text, bool (*accept)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), accept);
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHashCharacter(char c) {
    return c == '.' || c == '/' || IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The encoded output after the setting: its length per scheme, so a value cut short is no hash.
bool HasWholeOutput(std::string_view stored) {
    // With no '$', rfind gives npos, and npos + 1 is 0, so the output is the whole value.
    const auto last = stored.rfind('$');
    const std::string_view output = stored.substr(last + 1);
    if (stored.starts_with("$2b$"))
        return stored.size() == 60 && AllOf(stored.substr(7), IsHashCharacter);
    // Only $y$, $2b$ and $6$ values can be Verifiable, so anything reaching this point is
    // sha512crypt, with 86 output characters.
    const std::size_t length = stored.starts_with("$y$") ? 43 : 86;
    return output.size() == length && AllOf(output, IsHashCharacter);
}

// The parameter fields ("j9T") crypt_gensalt writes for each yescrypt cost we verify.
const std::set<std::string, std::less<>> &YescryptParameters() {
    // A function-local static is built once, even under concurrent first calls.
    static const std::set<std::string, std::less<>> fields = [] {
        std::set<std::string, std::less<>> made;
        for (unsigned long cost = 1; cost <= kMaxYescryptCost; ++cost) {
            char setting[CRYPT_GENSALT_OUTPUT_SIZE];
            // A cost that gensalt refuses is left out, so stored values with its field are not
            // Verifiable.
            if (!crypt_gensalt_rn("$y$", cost, nullptr, 0, setting, sizeof setting))
                continue;
            const std::string_view text(setting);
            // From "$y$j9T$...", this keeps "j9T": the text between the third character and the
            // next '$'.
            made.emplace(text.substr(3, text.find('$', 3) - 3));
        }
        return made;
    }();
    return fields;
}

enum class Shape { NoHash, TooCostly, Verifiable };

Shape ShapeOf(std::string_view stored) {
    // The NUL check comes first, because c_str would show crypt_checksalt a shorter value than the
    // stored one.
    if (stored.find('\0') != std::string_view::npos ||
        crypt_checksalt(std::string(stored).c_str()) != CRYPT_SALT_OK)
        return Shape::NoHash;
    if (stored.starts_with("$y$")) {
        const auto end = stored.find('$', 3);
        if (end == std::string_view::npos)
            return Shape::NoHash;
        const std::string_view field = stored.substr(3, end - 3);
        if (YescryptParameters().contains(field))
            return Shape::Verifiable;
        // Same flavour, a larger memory cost than any we made the table for.
        return field.size() == 3 && field[0] == 'j' && field[2] == 'T' ? Shape::TooCostly : Shape::NoHash;
    }
    if (stored.starts_with("$2b$")) {
        unsigned cost = 0;
        const auto digits = stored.substr(4, 2);
        if (stored.size() < 7 || stored[6] != '$' || !AllOf(digits, IsDigit))
            return Shape::NoHash;
        // Two digits always fit in an unsigned value; "$2b$13$" gives 13, which is above 12, so it
        // is TooCostly.
        std::from_chars(digits.data(), digits.data() + digits.size(), cost);
        return cost > kMaxBcryptCost ? Shape::TooCostly : Shape::Verifiable;
    }
    if (stored.starts_with("$6$")) {
        constexpr std::string_view kRounds = "rounds=";
        std::string_view rest = stored.substr(3);
        if (!rest.starts_with(kRounds))
            return Shape::Verifiable; // the default, 5,000 rounds
        rest.remove_prefix(kRounds.size());
        const std::string_view digits = rest.substr(0, rest.find('$'));
        if (!AllOf(digits, IsDigit))
            return Shape::NoHash;
        unsigned long rounds = 0;
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), rounds);
        // A count too large to parse gives result_out_of_range and counts as too costly, as does
        // "rounds=2000000".
        return parsed.ec != std::errc() || rounds > kMaxSha512Rounds ? Shape::TooCostly : Shape::Verifiable;
    }
    return Shape::NoHash;
}

} // namespace

std::string Hash(std::string_view password, unsigned long yescryptCost) {
    if (password.find('\0') != std::string_view::npos)
        throw EDatabaseError("A password cannot contain a NUL character");
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // With no random bytes passed (nullptr, 0), libxcrypt draws the salt bytes itself.
    if (!crypt_gensalt_rn("$y$", yescryptCost, nullptr, 0, setting, sizeof setting))
        throw EDatabaseError(std::string("Cannot make a salt for the password hash: ") +
                             std::strerror(errno));
    const data::Secret phrase = Terminated(password);
    CryptArea area;
    const char *hash = crypt_rn(phrase.View().data(), setting, area.data.get(), sizeof *area.data);
    // libxcrypt marks a failed hash with a leading '*'.
    if (!hash || hash[0] == '*')
        throw EDatabaseError("Cannot hash the password");
    return hash;
}

bool IsHash(std::string_view stored) {
    return ShapeOf(stored) == Shape::Verifiable && HasWholeOutput(stored);
}

bool Verify(std::string_view password, std::string_view stored) {
    switch (ShapeOf(stored)) {
    case Shape::NoHash:
        return false;
    case Shape::TooCostly:
        throw EDatabaseError("A stored password hash asks for more work than a check may take");
    case Shape::Verifiable:
        break;
    }
    // This check comes after the shape check, so a too-costly stored value still throws even for a
    // password holding NUL.
    if (password.find('\0') != std::string_view::npos)
        return false;
    const data::Secret phrase = Terminated(password);
    const data::Secret setting = Terminated(stored);
    CryptArea area;
    const char *hash =
        crypt_rn(phrase.View().data(), setting.View().data(), area.data.get(), sizeof *area.data);
    if (!hash || hash[0] == '*')
        return false;
    const std::size_t length = std::strlen(hash);
    // The lengths are compared first, and only equal-length strings go to the constant-time
    // comparison.
    return length == stored.size() && data::EqualInConstantTime(hash, stored.data(), length);
}

} // namespace data::crypt_hash
