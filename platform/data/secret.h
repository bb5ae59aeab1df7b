#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include <string.h>

// A password or key held by us: one buffer, wiped when it is freed or replaced. It has no small-string
// buffer inside the object, so nothing of it is left behind by a move.
namespace data {

// Overwrites text we no longer need, where it lives in a buffer we do not own the freeing of. glibc's
// explicit_bzero, which the optimizer may not drop as a dead store; an empty buffer may have no address,
// which it must not be given.
inline void Wipe(void *bytes, std::size_t size) noexcept {
    if (size != 0)
        explicit_bzero(bytes, size);
}

template <typename T> struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <typename U> WipingAllocator(const WipingAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T *p, std::size_t n) noexcept {
        Wipe(p, n * sizeof(T));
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

// Whether two buffers of `size` bytes are equal, taking as long whatever bytes differ, so that the time
// tells nothing of a secret. The volatile reads keep the compiler from stopping at the first difference.
inline bool EqualInConstantTime(const void *a, const void *b, std::size_t size) noexcept {
    const volatile unsigned char *left = static_cast<const volatile unsigned char *>(a);
    const volatile unsigned char *right = static_cast<const volatile unsigned char *>(b);
    unsigned char difference = 0;
    for (std::size_t i = 0; i < size; ++i)
        difference |= left[i] ^ right[i];
    return difference == 0;
}

} // namespace data
