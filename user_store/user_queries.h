#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "user_store/name_list.h"

class TADOConnection;
class TADOQuery;

namespace user_store {

enum class CheckOutcome { Matched, NotMatched };

// How the file keeps passwords: as plain text (every file made before hashing, every Access-format file)
// or in crypt(3) form, which the file says with the row ('password_storage', 'crypt') of table
// userlogin_settings. Unknown until read: a check then fails rather than guess.
enum class PasswordStorage { Unknown, PlainText, Crypt };

// Sets the query's connection; once, right after the connection opened.
void AttachQuery(TADOQuery &query, TADOConnection &connection);

// Replaces the statement with the reading of the file's password storage; once, right after AttachQuery.
// Throws EDatabaseError, also for a storage this program does not know.
PasswordStorage ReadPasswordStorage(TADOQuery &query);

// Replaces the statement with the name list and opens it; the result stays open.
void OpenNameList(TADOQuery &query);

// Hands each name of the open list to `take`, in the order received; NULL reads as empty text.
void WalkNameList(TADOQuery &query, const std::function<void(std::string_view name)> &take);

// Replaces the statement with the name list, runs it and takes its result over whole: the query ends
// closed. Throws EDatabaseError.
NameList TakeNameList(TADOQuery &query);

// Replaces the statement with the check of one pair, both bound as parameters. Throws EDatabaseError:
// a failure is never answered NotMatched.
CheckOutcome CheckPair(TADOQuery &query, std::string_view name, std::string_view password);
// The same under the storage read with ReadPasswordStorage: in crypt form, each stored value of the name is
// verified (see user_store/password_hash.h); a value that is no valid hash never matches.
CheckOutcome CheckPair(TADOQuery &query, std::string_view name, std::string_view password,
                       PasswordStorage storage);

} // namespace user_store
