/*
 * Turns page numbers into page contents and meters every page read. count_ rounds up, so a
 * 10000-byte image with 4096-byte pages has 3 pages, the last partial. The budget allows
 * visitsPerPage reads per page plus 1024. Read fills one reused buffer and, when the header has a
 * page key, deciphers it with RC4.
 */
#include "data/access/page_source.h"

#include <algorithm>

#include "data/access/rc4.h"
#include "data/access/read_errors.h"

namespace jet {

PageSource::PageSource(std::vector<std::uint8_t> &image, const JetHeader &header, std::size_t visitsPerPage)
    : image_(image), header_(header), count_((image.size() + header.pageSize - 1) / header.pageSize),
      budget_(count_ * visitsPerPage + 1024) {}

void PageSource::Visit() {
    if (++visited_ > budget_)
        TooLarge("too many page reads");
}

const std::vector<std::uint8_t> &PageSource::Read(std::uint32_t pageNumber, const std::string &where) {
    if (pageNumber == 0 || pageNumber >= count_)
        Damaged(where + " points outside the file");
    Visit();
    const std::size_t pageSize = header_.pageSize;
    // Assigning zeros first means a partial last page ends in zeros, not in bytes left over from
    // the previous Read.
    page_.assign(pageSize, 0);
    const std::size_t from = pageNumber * pageSize;
    std::copy(image_.begin() + static_cast<std::ptrdiff_t>(from),
              image_.begin() + static_cast<std::ptrdiff_t>(std::min(image_.size(), from + pageSize)),
              page_.begin());
    if (header_.pageKey != 0) {
        // Each page has its own key: pageKey XOR the page number, taken as four bytes, low byte
        // first.
        const std::uint32_t key = header_.pageKey ^ pageNumber;
        const std::uint8_t keyBytes[4] = {std::uint8_t(key), std::uint8_t(key >> 8), std::uint8_t(key >> 16),
                                          std::uint8_t(key >> 24)};
        Rc4Apply(keyBytes, page_);
    }
    return page_;
}

} // namespace jet
