// Makes the demo user database the program opens, unless one is there already.
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "tools/user_database_writer.h"
#include "user_store/user_database.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH-OF-test.mdb\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    if (std::filesystem::exists(path)) {
        std::printf("%s is there already; left as it is.\n", path.c_str());
        return 0;
    }
    const std::vector<UserRow> users = {
        {"admin", "admin"}, {"alice", "wonderland"}, {"Bob", "secret"},
        {"José", "olé"},    {"Zoë", "zoë-2026"},     {"张三", "密码"},
    };
    std::string key;
    try {
        // The same setting the program reads, found beside this tool, which stands beside the program.
        key = user_store::DatabasePasswordSetting().View();
        WriteUserDatabase(path, users, key);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "Cannot make %s: %s\n", path.c_str(), error.what());
        return 1;
    }
    std::printf("Made %s with %zu users (%s).\n", path.c_str(), users.size(),
                key.empty() ? "not encrypted: no database password setting"
                            : "encrypted with the database password setting");
    return 0;
}
