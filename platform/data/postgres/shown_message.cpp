#include "data/postgres/shown_message.h"

#include "data/postgres/box_text.h"
#include "data/postgres/secret_scrubber.h"
#include "data/secret.h"

namespace postgres {

std::string ShownMessage(std::string_view message, std::span<const std::string_view> secrets) {
    std::string scrubbed = WithoutSecrets(std::string(message), secrets);
    std::string box = AsBoxText(scrubbed);
    data::Wipe(scrubbed.data(), scrubbed.size());
    std::string shown = WithoutSecrets(box, secrets);
    data::Wipe(box.data(), box.size());
    return shown;
}

} // namespace postgres
