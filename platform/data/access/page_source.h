#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/access/jet_header.h"

// The pages of one file: how many there are, the budget of page reads (the library's and ours), and our
// own decoded copy of one page.
namespace jet {

class PageSource {
public:
    PageSource(std::vector<std::uint8_t> &image, const JetHeader &header, std::size_t visitsPerPage);

    std::vector<std::uint8_t> &Image() noexcept { return image_; }
    std::size_t Count() const noexcept { return count_; }
    // Counts one page read; throws EDatabaseError once the reads pass the budget.
    void Visit();
    // The page decoded into a buffer of ours, valid until the next Read; counted. Throws EDatabaseError
    // (`where` names what pointed there) for a page outside the file.
    const std::vector<std::uint8_t> &Read(std::uint32_t pageNumber, const std::string &where);

private:
    std::vector<std::uint8_t> &image_;
    const JetHeader &header_;
    const std::size_t count_;
    const std::size_t budget_;
    std::size_t visited_ = 0;
    std::vector<std::uint8_t> page_;
};

} // namespace jet
