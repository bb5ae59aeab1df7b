// Makes the demo user database the program opens, unless one is there already.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string_view>

#include "tools/user_database_writer.h"
#include "user_store/user_database.h"

namespace {

// Prints the help to stdout when it is asked for and to stderr after a misuse, naming the program
// as it was invoked.
void Usage(std::FILE *stream, const char *program) {
    std::fprintf(stream,
                 "Usage: %s PATH-OF-test.mdb\n"
                 "Makes the demo user database at PATH-OF-test.mdb, unless a file is there already; it is\n"
                 "encrypted with the database password setting found beside this program, if there is one.\n"
                 "A path that begins with '-' is refused: write it as ./-name.\n\n"
                 "Options:\n"
                 "  -h, --help     Displays this help.\n"
                 "  -v, --version  Displays version information.\n",
                 program);
}

} // namespace

int main(int argc, char **argv) {
    // argv[0] may be missing when argc is 0, so a fixed name is used then.
    const char *program = argc > 0 ? argv[0] : "make-demo-database";
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (argc == 2 && (first == "-h" || first == "--help")) {
        Usage(stdout, program);
        return 0;
    }
    if (argc == 2 && (first == "-v" || first == "--version")) {
        // The version line shows only the last path component of the program name.
        const char *slash = std::strrchr(program, '/');
        std::printf("%s %s\n", slash ? slash + 1 : program, USERLOGIN_VERSION);
        return 0;
    }
    // Never a file named after a mistyped option.
    if (argc != 2 || first.empty() || first.front() == '-') {
        // The unknown option line is printed only for a single operand that starts with '-'; no
        // operand, several, or an empty one get the usage alone, and every such case exits 2.
        if (argc == 2 && !first.empty())
            std::fprintf(stderr, "%s: unknown option %s\n", program, argv[1]);
        Usage(stderr, program);
        return 2;
    }
    const std::string path = argv[1];
    // An existing file is left as it is and counts as success, so running the tool twice does no
    // harm.
    if (std::filesystem::exists(path)) {
        std::printf("%s is there already; left as it is.\n", path.c_str());
        return 0;
    }
    // The names and passwords include non-ASCII UTF-8 text.
    const std::vector<UserRow> users = {
        {"admin", "admin"}, {"alice", "wonderland"}, {"Bob", "secret"},
        {"José", "olé"},    {"Zoë", "zoë-2026"},     {"张三", "密码"},
    };
    // Declared outside the try so the closing line can tell whether the file was encrypted; an
    // empty setting gives a plain SQLite file.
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
