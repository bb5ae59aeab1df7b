#pragma once

#include <cstddef>
#include <string_view>

#include "data/query_backend.h"

namespace user_store {

// The user list's names as the query held them, taken over whole: one packed buffer of stored bytes (UTF-8
// as a rule, not always), in the order received, read-only (the reader's own memory file, mapped, when it
// sent one). A NULL name reads as empty text.
class NameList {
public:
    NameList() = default;
    // Throws EDatabaseError when the result has no column "name".
    explicit NameList(data::HeldResult result);

    std::size_t Size() const noexcept { return result_.rowCount; }
    // Valid while the list lives; `row` < Size().
    std::string_view Name(std::size_t row) const noexcept { return result_.Cell(row * stride_ + column_); }

private:
    data::HeldResult result_;
    std::size_t column_ = 0;
    std::size_t stride_ = 1;
};

} // namespace user_store
