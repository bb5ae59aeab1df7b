#include "data/postgres/shown_message.h"

#include "data/postgres/box_text.h"
#include "data/postgres/secret_scrubber.h"
#include "data/secret.h"

namespace postgres {
namespace {

// Each round hides what the one before left joined (a dropped control character, a byte made U+FFFD, a
// character cut by a secret that ended inside it); a secret that the stand-in text itself spells would go
// on for ever.
constexpr int kMostRounds = 8;

} // namespace

std::string ShownMessage(std::string_view message, std::span<const std::string_view> secrets) {
    std::string shown(message);
    for (int round = 0; round < kMostRounds; ++round) {
        std::string scrubbed = WithoutSecrets(shown, secrets);
        std::string next = AsBoxText(scrubbed);
        data::Wipe(scrubbed.data(), scrubbed.size());
        const bool settled = next == shown;
        data::Wipe(shown.data(), shown.size());
        shown = std::move(next);
        if (settled)
            break;
    }
    return shown;
}

} // namespace postgres
