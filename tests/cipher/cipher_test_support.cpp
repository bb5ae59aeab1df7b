#include "cipher_test_support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sqlite3.h>
#include <stdexcept>

namespace cipher_test {

const Generation &GenerationNumbered(int number) {
    const auto generations = sqlite::cipher::StandardGenerations();
    const auto found = std::find_if(generations.begin(), generations.end(),
                                    [&](const Generation &generation) { return generation.number == number; });
    if (found == generations.end())
        throw std::runtime_error("no such generation");
    return *found;
}

std::string GenerationName(int number) { return "Generation" + std::to_string(number); }

Bytes ReadBytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string &path, std::span<const std::uint8_t> bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

Bytes PlainImage(const Generation &generation, int rows) {
    auto db = sqlite::Database::OpenInMemory();
    db.Execute("pragma page_size=" + std::to_string(generation.pageSize));
    db.SetReserveBytes(int(generation.Reserve()));
    db.Execute("create table t(a, b)");
    db.Execute("with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(rows) +
               ") insert into t select i, printf('row %06d of the round trip', i) from n");
    return db.Serialize();
}

sqlite::cipher::FileKeys UnlockFile(const std::string &path, const std::string &password) {
    const auto generations = sqlite::cipher::StandardGenerations();
    Bytes start = ReadBytes(path);
    start.resize(std::min(start.size(), sqlite::cipher::FileStartSize(generations)));
    return sqlite::cipher::Unlock(start, password, generations);
}

sqlite::Database OpenThrough(const sqlite::cipher::CipherVfs &vfs, const std::string &name, int flags) {
    return sqlite::Database::Open(name, flags, vfs.Name());
}

std::string Scalar(const sqlite::Database &db, const std::string &sql) {
    sqlite::Statement statement(db, sql);
    if (!statement.Step())
        throw std::runtime_error("no row from " + sql);
    return std::string(statement.ColumnText(0));
}

} // namespace cipher_test
