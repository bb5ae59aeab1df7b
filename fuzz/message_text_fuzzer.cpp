// A message as the server may send it, and the secrets of the moment: what the box would show. The input
// is up to three secrets and then the message, separated by NUL bytes. What is shown must be valid UTF-8
// without control characters but line ends, and must hold no secret of 4 bytes or more: one without
// parentheses that is no piece of the texts we put in ourselves (what stands for a hidden secret, the
// system's words for why a file cannot be read), which may spell it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "data/postgres/box_text.h"
#include "data/postgres/secret_scrubber.h"
#include "data/postgres/shown_message.h"
#include "data/postgres/utf8_decoding.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kMostSecrets = 3;

bool SpelledByOurWords(std::string_view secret) {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> made = {std::string(postgres::kHiddenText),
                                         std::string(postgres::kHiddenBytes),
                                         std::string(postgres::kNoReadableReason)};
        for (int error = 0; error < 256; ++error)
            made.push_back(std::error_code(error, std::system_category()).message());
        return made;
    }();
    for (const auto &word : words)
        if (word.find(secret) != std::string::npos)
            return true;
    return false;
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
            SpelledByOurWords(secret))
            continue;
        fuzz::Require(shown.find(secret) == std::string::npos, "the shown message holds a secret");
    }
    return 0;
}
