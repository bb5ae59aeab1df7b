#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include <openssl/crypto.h>

// A password or key held by us: one buffer, wiped when it is freed or replaced. It has no small-string
// buffer inside the object, so nothing of it is left behind by a move.
namespace data {

template <typename T> struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <typename U> WipingAllocator(const WipingAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T *p, std::size_t n) noexcept {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    bool operator==(const WipingAllocator &) const noexcept = default;
};

class Secret {
public:
    Secret() = default;
    explicit Secret(std::string_view text) : bytes_(text.begin(), text.end()) {}

    std::string_view View() const noexcept { return {bytes_.data(), bytes_.size()}; }
    bool Empty() const noexcept { return bytes_.empty(); }
    void Clear() noexcept { bytes_ = {}; }

private:
    std::vector<char, WipingAllocator<char>> bytes_;
};

// Overwrites text we no longer need, where it lives in a buffer we do not own the freeing of.
inline void Wipe(void *bytes, std::size_t size) noexcept { OPENSSL_cleanse(bytes, size); }

} // namespace data
