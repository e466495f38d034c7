#pragma once
// A tiny protobuf writer that builds ONNX models for the runner's tests.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace onnxtest {

class Message {
public:
    Message& varint(int field, uint64_t value) {
        key(field, 0);
        raw(value);
        return *this;
    }
    Message& fixed32(int field, float value) {
        key(field, 5);
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        for (int i = 0; i < 4; ++i) out_.push_back(char((bits >> (8 * i)) & 0xff));
        return *this;
    }
    Message& bytes(int field, const std::string& value) {
        key(field, 2);
        raw(value.size());
        out_ += value;
        return *this;
    }
    Message& message(int field, const Message& m) { return bytes(field, m.str()); }
    Message& packedInts(int field, const std::vector<int64_t>& values) {
        Message packed;
        for (int64_t v : values) packed.raw(uint64_t(v));
        return bytes(field, packed.str());
    }
    Message& packedFloats(int field, const std::vector<float>& values) {
        std::string data(values.size() * 4, '\0');
        if (!values.empty()) std::memcpy(data.data(), values.data(), data.size());
        return bytes(field, data);
    }
    const std::string& str() const { return out_; }

private:
    void key(int field, int wire) { raw(uint64_t(field) << 3 | uint64_t(wire)); }
    void raw(uint64_t v) {
        do {
            uint8_t b = v & 0x7f;
            v >>= 7;
            out_.push_back(char(v ? b | 0x80 : b));
        } while (v);
    }
    std::string out_;
};

inline Message floatTensor(const std::string& name, const std::vector<int64_t>& dims, const std::vector<float>& values) {
    Message t;
    t.packedInts(1, dims).varint(2, 1).packedFloats(4, values).bytes(8, name);
    return t;
}

inline Message intTensor(const std::string& name, const std::vector<int64_t>& dims, const std::vector<int64_t>& values) {
    Message t;
    t.packedInts(1, dims).varint(2, 7).packedInts(7, values).bytes(8, name);
    return t;
}

struct Attribute {
    Message proto;
    static Attribute integer(const std::string& name, int64_t v) { return {Message().bytes(1, name).varint(3, uint64_t(v)).varint(20, 2)}; }
    static Attribute real(const std::string& name, float v) { return {Message().bytes(1, name).fixed32(2, v).varint(20, 1)}; }
    static Attribute text(const std::string& name, const std::string& v) { return {Message().bytes(1, name).bytes(4, v).varint(20, 3)}; }
    static Attribute ints(const std::string& name, const std::vector<int64_t>& v) {
        return {Message().bytes(1, name).packedInts(8, v).varint(20, 7)};
    }
    static Attribute tensor(const std::string& name, const Message& t) { return {Message().bytes(1, name).message(5, t).varint(20, 4)}; }
};

inline Message node(const std::string& op, const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                    const std::vector<Attribute>& attributes = {}) {
    Message n;
    for (const auto& i : inputs) n.bytes(1, i);
    for (const auto& o : outputs) n.bytes(2, o);
    n.bytes(3, op + "_" + outputs.front()).bytes(4, op);
    for (const auto& a : attributes) n.message(5, a.proto);
    return n;
}

inline Message valueInfo(const std::string& name) {
    Message tensorType;
    tensorType.varint(1, 1);
    Message type;
    type.message(1, tensorType);
    Message info;
    info.bytes(1, name).message(2, type);
    return info;
}

struct GraphSpec {
    std::vector<Message> nodes;
    std::vector<Message> initializers;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    int64_t opset = 13;
};

inline std::string model(const GraphSpec& spec) {
    Message graph;
    for (const auto& n : spec.nodes) graph.message(1, n);
    graph.bytes(2, "test");
    for (const auto& i : spec.initializers) graph.message(5, i);
    for (const auto& i : spec.inputs) graph.message(11, valueInfo(i));
    for (const auto& o : spec.outputs) graph.message(12, valueInfo(o));
    Message opset;
    opset.bytes(1, "").varint(2, uint64_t(spec.opset));
    Message m;
    m.varint(1, 8).bytes(2, "velvane-test").message(7, graph).message(8, opset);
    return m.str();
}

}  // namespace onnxtest
