// The frames between the program and its database reader, from either side: the input is a stream of
// frames (each a 4-byte length and a body), each body decoded as the program decodes an answer and as
// the reader decodes a request (a shared result's body as the memory file's layout). Any failure other than
// the data layer's error, a crash, a leak or a hang is a fault; a decoded result must hold together.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "data/database_error.h"
#include "data/reader/protocol.h"
#include "data/reader/shared_result.h"

namespace {

using data::reader::FrameReader;
using data::reader::MessageType;

void CheckResult(const data::HeldResult &result) {
    if (result.shared.ends) {
        // Every cell a slice of the shared text, as the checks let it be read.
        const std::string_view text = result.shared.text;
        for (std::size_t cell = 0; cell < result.rowCount * result.columns.size(); ++cell) {
            const std::string_view value = result.Cell(cell);
            if (value.data() < text.data() || value.data() + value.size() > text.data() + text.size())
                __builtin_trap();
            (void)result.IsNull(cell);
        }
        return;
    }
    const std::size_t cells = result.cellEnds.size();
    if (cells != result.cellNull.size() || cells != result.rowCount * result.columns.size())
        __builtin_trap();
    std::size_t previous = 0;
    for (const auto end : result.cellEnds) {
        if (end < previous || end > result.cellText.size())
            __builtin_trap();
        previous = end;
    }
}

void DecodeAnswer(std::string_view body) {
    FrameReader frame(body);
    switch (frame.Type()) {
    case MessageType::Result:
        CheckResult(data::reader::ReadResult(frame));
        break;
    case MessageType::SharedResult:
        // What follows the type stands for the memory file's bytes.
        CheckResult(data::reader::ReadSharedResult({}, frame.Take(frame.Remaining())));
        break;
    case MessageType::Failed:
        frame.Word();
        frame.Text();
        frame.End();
        break;
    case MessageType::Opened:
        (void)data::reader::ReadOpened(frame);
        break;
    case MessageType::Waiting:
    case MessageType::Verified:
        frame.Byte();
        frame.End();
        break;
    default:
        break;
    }
}

void DecodeRequest(std::string_view body) {
    FrameReader frame(body);
    switch (frame.Type()) {
    case MessageType::Open:
        (void)data::reader::ReadOpen(frame);
        break;
    case MessageType::Run:
        (void)data::reader::ReadRun(frame);
        break;
    case MessageType::Verify:
        (void)data::reader::ReadVerify(frame);
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view stream(reinterpret_cast<const char *>(data), size);
    while (stream.size() >= 4) {
        const std::size_t length = data::reader::FrameLength(stream);
        stream.remove_prefix(4);
        if (length == 0 || length > stream.size())
            break;
        const auto body = stream.substr(0, length);
        stream.remove_prefix(length);
        for (auto decode : {DecodeAnswer, DecodeRequest}) {
            try {
                decode(body);
            } catch (const EDatabaseError &) {
            }
        }
    }
    return 0;
}
