/*
 * Runs RC4 in place: the key schedule permutes a 256-byte state, cycling through the key, and each
 * data byte is then XORed with the next keystream byte. Applying it twice with the same key
 * restores the input.
 */
#include "data/access/rc4.h"

#include <array>
#include <utility>

namespace jet {

void Rc4Apply(std::span<const std::uint8_t> key, std::span<std::uint8_t> data) {
    // An empty key leaves the data unchanged and avoids the modulo by zero below.
    if (key.empty())
        return;
    std::array<std::uint8_t, 256> state;
    for (std::size_t i = 0; i < state.size(); ++i)
        state[i] = static_cast<std::uint8_t>(i);
    std::uint8_t j = 0;
    for (std::size_t i = 0; i < state.size(); ++i) {
        j = static_cast<std::uint8_t>(j + state[i] + key[i % key.size()]);
        std::swap(state[i], state[j]);
    }
    std::uint8_t x = 0;
    std::uint8_t y = 0;
    for (auto &byte : data) {
        x = static_cast<std::uint8_t>(x + 1);
        y = static_cast<std::uint8_t>(y + state[x]);
        std::swap(state[x], state[y]);
        byte ^= state[static_cast<std::uint8_t>(state[x] + state[y])];
    }
}

} // namespace jet
