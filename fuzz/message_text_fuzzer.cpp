// A message as the server may send it, and the secrets of the moment: what the box would show. The input
// is up to three secrets and then the message, separated by NUL bytes. What is shown must be valid UTF-8
// without control characters but line ends, and must hold no secret of 4 bytes or more (one without
// parentheses that is no piece of the texts standing in for what was hidden: those the replacement itself
// may spell).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/postgres/secret_scrubber.h"
#include "data/postgres/shown_message.h"
#include "data/postgres/utf8_decoding.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kMostSecrets = 3;

bool SpelledByAReplacement(std::string_view secret) {
    return std::string_view(postgres::kHiddenText).find(secret) != std::string_view::npos ||
           std::string_view(postgres::kHiddenBytes).find(secret) != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string_view> secrets;
    std::size_t start = 0;
    while (secrets.size() < kMostSecrets) {
        const auto end = input.find('\0', start);
        if (end == std::string_view::npos)
            break;
        secrets.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    const auto message = input.substr(start);
    const std::string shown = postgres::ShownMessage(message, secrets);

    for (std::size_t at = 0; at < shown.size();) {
        const auto character = postgres::DecodeUtf8(shown, at);
        fuzz::Require(character.has_value(), "the shown message is no valid UTF-8");
        fuzz::Require(*character >= 0x20 || *character == '\n',
                      "the shown message holds a control character");
        fuzz::Require(*character < 0x7f || *character >= 0xa0, "the shown message holds a control character");
    }
    for (const auto secret : secrets) {
        if (secret.size() < 4 || secret.find_first_of("()") != std::string_view::npos ||
            SpelledByAReplacement(secret))
            continue;
        fuzz::Require(shown.find(secret) == std::string::npos, "the shown message holds a secret");
    }
    return 0;
}
