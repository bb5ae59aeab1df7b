// Access-format bytes as the user database.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::OpenAsUserDatabase({data, size});
    return 0;
}
