#pragma once

#include <functional>
#include <string>
#include <string_view>

class TADOConnection;
class TADOQuery;

namespace user_store {

enum class CheckOutcome { Matched, NotMatched };

// Sets the query's connection; once, right after the connection opened.
void AttachQuery(TADOQuery &query, TADOConnection &connection);

// Replaces the statement with the name list and opens it; the result stays open.
void OpenNameList(TADOQuery &query);

// Hands each name of the open list to `take`, in the order received; NULL reads as empty text.
void WalkNameList(TADOQuery &query, const std::function<void(std::string_view name)> &take);

// Replaces the statement with the check of one pair, both bound as parameters. Throws EDatabaseError:
// a failure is never answered NotMatched.
CheckOutcome CheckPair(TADOQuery &query, std::string_view name, std::string_view password);

} // namespace user_store
