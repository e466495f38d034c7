#include "analysis/onnx/ProtobufReader.h"

#include <cstring>

namespace velvane::ai::onnx {

float ProtobufField::asFloat() const {
    uint32_t bits = static_cast<uint32_t>(value);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

double ProtobufField::asDouble() const {
    double d;
    std::memcpy(&d, &value, 8);
    return d;
}

uint64_t ProtobufReader::readVarint(std::string_view data, size_t& position) {
    uint64_t result = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (position >= data.size()) throw ProtobufError("truncated varint");
        uint8_t byte = static_cast<uint8_t>(data[position++]);
        result |= uint64_t(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) return result;
    }
    throw ProtobufError("varint longer than ten bytes");
}

ProtobufField ProtobufReader::next() {
    ProtobufField field;
    uint64_t key = readVarint(data_, position_);
    field.number = static_cast<uint32_t>(key >> 3);
    if (field.number == 0) throw ProtobufError("field number 0");
    switch (key & 7) {
    case 0:
        field.type = WireType::varint;
        field.value = readVarint(data_, position_);
        break;
    case 1:
        field.type = WireType::fixed64;
        if (data_.size() - position_ < 8) throw ProtobufError("truncated fixed64");
        std::memcpy(&field.value, data_.data() + position_, 8);
        position_ += 8;
        break;
    case 2: {
        field.type = WireType::lengthDelimited;
        uint64_t length = readVarint(data_, position_);
        if (length > data_.size() - position_) throw ProtobufError("length past end of message");
        field.bytes = data_.substr(position_, length);
        position_ += length;
        break;
    }
    case 5: {
        field.type = WireType::fixed32;
        if (data_.size() - position_ < 4) throw ProtobufError("truncated fixed32");
        uint32_t bits;
        std::memcpy(&bits, data_.data() + position_, 4);
        field.value = bits;
        position_ += 4;
        break;
    }
    default:
        throw ProtobufError("unsupported wire type " + std::to_string(key & 7));
    }
    return field;
}

void appendInt64s(const ProtobufField& field, std::vector<int64_t>& out) {
    if (field.type == WireType::varint) {
        out.push_back(field.asInt64());
    } else if (field.type == WireType::lengthDelimited) {
        size_t position = 0;
        while (position < field.bytes.size())
            out.push_back(static_cast<int64_t>(ProtobufReader::readVarint(field.bytes, position)));
    } else {
        throw ProtobufError("integer field with a wrong wire type");
    }
}

void appendFloats(const ProtobufField& field, std::vector<float>& out) {
    if (field.type == WireType::fixed32) {
        out.push_back(field.asFloat());
    } else if (field.type == WireType::lengthDelimited) {
        if (field.bytes.size() % 4 != 0) throw ProtobufError("packed floats not a multiple of 4 bytes");
        size_t count = field.bytes.size() / 4;
        size_t start = out.size();
        out.resize(start + count);
        if (count > 0) std::memcpy(out.data() + start, field.bytes.data(), count * 4);
    } else {
        throw ProtobufError("float field with a wrong wire type");
    }
}

void appendDoubles(const ProtobufField& field, std::vector<double>& out) {
    if (field.type == WireType::fixed64) {
        out.push_back(field.asDouble());
    } else if (field.type == WireType::lengthDelimited) {
        if (field.bytes.size() % 8 != 0) throw ProtobufError("packed doubles not a multiple of 8 bytes");
        size_t count = field.bytes.size() / 8;
        size_t start = out.size();
        out.resize(start + count);
        if (count > 0) std::memcpy(out.data() + start, field.bytes.data(), count * 8);
    } else {
        throw ProtobufError("double field with a wrong wire type");
    }
}

}  // namespace velvane::ai::onnx
