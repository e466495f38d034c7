#pragma once
// A reader of the protocol-buffer wire format: enough to walk the messages of an .onnx file.
// Every read is bounds-checked; a malformed message throws ProtobufError.
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace velvane::ai::onnx {

struct ProtobufError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class WireType : uint8_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };

// One field of a message as it appears on the wire.
struct ProtobufField {
    uint32_t number = 0;
    WireType type = WireType::varint;
    uint64_t value = 0;           // varint, fixed32 and fixed64 payloads
    std::string_view bytes;       // length-delimited payload

    int64_t asInt64() const { return static_cast<int64_t>(value); }
    float asFloat() const;        // fixed32
    double asDouble() const;      // fixed64
};

class ProtobufReader {
public:
    explicit ProtobufReader(std::string_view message) : data_(message) {}
    bool atEnd() const { return position_ >= data_.size(); }
    // Reads the next field; call only when !atEnd().
    ProtobufField next();

    static uint64_t readVarint(std::string_view data, size_t& position);

private:
    std::string_view data_;
    size_t position_ = 0;
};

// Repeated scalar fields arrive packed (one length-delimited field) or one value per field;
// these append either form.
void appendInt64s(const ProtobufField& field, std::vector<int64_t>& out);
void appendFloats(const ProtobufField& field, std::vector<float>& out);
void appendDoubles(const ProtobufField& field, std::vector<double>& out);

}  // namespace velvane::ai::onnx
