#include "refused_rows.h"

namespace users_tool {
namespace {

// Places named for each reason: enough to find the pattern, a line a thousand refusals or not.
constexpr std::size_t kPlacesShown = 10;

} // namespace

std::size_t RefusedRows::Count() const {
    std::size_t count = 0;
    for (const auto &[why, places] : places_)
        count += places.size();
    return count;
}

std::string RefusedRows::Text(const std::string &unit) const {
    if (places_.empty())
        return {};
    std::string text = "refused " + std::to_string(Count()) + " that the window could never match:";
    bool first = true;
    for (const auto &[why, places] : places_) {
        text += first ? " " : "; ";
        first = false;
        text += places.size() == 1 ? unit : unit + "s";
        for (std::size_t i = 0; i < places.size() && i < kPlacesShown; ++i)
            text += (i ? ", " : " ") + std::to_string(places[i]);
        if (places.size() > kPlacesShown)
            text += " and " + std::to_string(places.size() - kPlacesShown) + " more";
        text += " (" + std::string(Phrase(why)) + ")";
    }
    return text;
}

} // namespace users_tool
