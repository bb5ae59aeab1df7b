// Drives the user store as the program does, from wherever this executable is placed: prints each name of
// the list, then "matched" or "not matched" for each NAME PASSWORD pair given, or "error: ..." and exit 1.
#include <cstdio>
#include <exception>

#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "user_store/user_store.h"

int main(int argc, char **argv) {
    TADOConnection connection;
    TADOQuery query;
    user_store::UserStore store(connection, query);
    try {
        store.OpenDeployed();
        store.WalkNames(
            [](std::string_view name) { std::printf("name: %.*s\n", int(name.size()), name.data()); });
        for (int i = 1; i + 1 < argc; i += 2) {
            const auto outcome = store.Check(argv[i], argv[i + 1]);
            std::printf("%s\n", outcome == user_store::CheckOutcome::Matched ? "matched" : "not matched");
        }
    } catch (const std::exception &error) {
        std::printf("error: %s\n", error.what());
        return 1;
    }
    return 0;
}
