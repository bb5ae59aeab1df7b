#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace jet {

// The stream cipher the file format uses both for its header and for "encoded" pages.
void Rc4Apply(std::span<const std::uint8_t> key, std::span<std::uint8_t> data);

} // namespace jet
