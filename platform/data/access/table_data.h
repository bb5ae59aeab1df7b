#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The user tables of one file, read whole, as the engine will see them.
namespace jet {

struct Value {
    enum class Kind : std::uint8_t { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes; // UTF-8 for Text
};

struct ColumnData {
    std::string name;
    std::string declaredType; // as the engine's CREATE TABLE takes it
};

struct TableData {
    std::string name;
    std::vector<ColumnData> columns;
    std::vector<Value> cells; // row-major
    std::size_t RowCount() const { return columns.empty() ? 0 : cells.size() / columns.size(); }
};

// The block a string holds outside itself: none while its text fits inline.
inline std::size_t HeapBytes(const std::string &text) {
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

// What a table holds in memory, as the reader counts it against ReadLimits::maxHeldBytes while it reads.
inline std::size_t HeldBytes(const TableData &table) {
    std::size_t bytes = sizeof(TableData) + HeapBytes(table.name) +
                        table.columns.capacity() * sizeof(ColumnData) +
                        table.cells.capacity() * sizeof(Value);
    for (const ColumnData &column : table.columns)
        bytes += HeapBytes(column.name) + HeapBytes(column.declaredType);
    for (const Value &value : table.cells)
        bytes += HeapBytes(value.bytes);
    return bytes;
}

} // namespace jet
