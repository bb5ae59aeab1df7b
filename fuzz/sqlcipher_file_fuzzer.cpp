// SQLCipher-format bytes as the user database, keyed with a raw key. The first byte picks the mode:
//   0: the rest is the encrypted file as it stands (the ciphertext is what mutates);
//   1 to 4: the rest is a plain image, encrypted under that generation before it is opened (the content
//   mutates under a valid encryption).
// Other values of the first byte wrap around.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "data/database_error.h"
#include "data/files/sqlite_header.h"
#include "data/sqlite/cipher_format.h"
#include "fuzz_support.h"

namespace {

using sqlite::cipher::Generation;

// Whole pages with the header a generation's file needs, so that EncryptImage takes the image instead of
// most inputs ending there.
std::vector<std::uint8_t> PlainImage(std::span<const std::uint8_t> bytes, const Generation &generation) {
    const std::size_t pageSize = generation.pageSize;
    const std::size_t pages = std::max<std::size_t>(1, (bytes.size() + pageSize - 1) / pageSize);
    std::vector<std::uint8_t> image(pages * pageSize);
    std::copy(bytes.begin(), bytes.end(), image.begin());
    // With the payload fractions every SQLite file has: generation 1 has no page check and goes by them.
    data::files::LayOutSqliteHeader(image, pageSize, std::uint8_t(generation.Reserve()));
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const int mode = data[0] % 5;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (mode == 0) {
        fuzz::OpenAsUserDatabase(rest);
        return 0;
    }
    const Generation &generation = sqlite::cipher::StandardGeneration(mode);
    std::vector<std::uint8_t> encrypted;
    try {
        encrypted = sqlite::cipher::EncryptImage(PlainImage(rest, generation), fuzz::kRawKey, generation);
    } catch (const EDatabaseError &) {
        fuzz::Fail("EncryptImage rejected an image made to fit its generation");
    }
    fuzz::OpenAsUserDatabase(encrypted);
    return 0;
}
