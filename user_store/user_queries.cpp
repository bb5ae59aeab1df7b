#include "user_store/user_queries.h"

#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"

namespace user_store {

void AttachQuery(TADOQuery &query, TADOConnection &connection) { query.SetConnection(&connection); }

void OpenNameList(TADOQuery &query) {
    query.SQL().Clear();
    query.SQL().Add("select name from userinfo order by name");
    query.Open();
}

void WalkNameList(TADOQuery &query, const std::function<void(std::string_view name)> &take) {
    query.First();
    while (!query.Eof()) {
        take(query.FieldAsString("name"));
        query.Next();
    }
}

CheckOutcome CheckPair(TADOQuery &query, std::string_view name, std::string_view password) {
    query.SQL().Clear();
    // A name the file stores as a number matches its own text, through the index still; the password
    // compares as text, byte for byte, even where the file compares text without regard to case.
    query.SQL().Add("select * from userinfo where name in (:name, case when cast(cast(:name as numeric) as "
                    "text) = :name then cast(:name as numeric) end) and cast(password as text) = :password "
                    "collate binary");
    query.SetParameter("name", name);
    query.SetParameter("password", password);
    query.Close();
    query.Open();
    return query.RecordCount() > 0 ? CheckOutcome::Matched : CheckOutcome::NotMatched;
}

} // namespace user_store
