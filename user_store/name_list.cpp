/*
 * The column named "name", case ignored, is found once; the first match wins, and cells are then
 * read as row times column count plus that index.
 */
#include "user_store/name_list.h"

#include <utility>

#include "data/ascii_text.h"
#include "data/database_error.h"

namespace user_store {

NameList::NameList(data::HeldResult result) : result_(std::move(result)), stride_(result_.columns.size()) {
    for (column_ = 0; column_ < result_.columns.size(); ++column_)
        if (data::EqualsIgnoringAsciiCase(result_.columns[column_], "name"))
            return;
    throw EDatabaseError("Field 'name' not found");
}

} // namespace user_store
