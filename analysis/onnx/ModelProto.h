#pragma once
// The parts of an ONNX model file that the runner reads, decoded from the protobuf wire format.
// Field numbers follow the published onnx.proto schema.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velvane::ai::onnx {

// Element types of TensorProto.DataType.
enum class DataType : int32_t {
    undefined = 0, float32 = 1, uint8 = 2, int8 = 3, uint16 = 4, int16 = 5, int32 = 6, int64 = 7,
    string = 8, boolean = 9, float16 = 10, float64 = 11, uint32 = 12, uint64 = 13,
};

struct TensorProto {
    std::string name;
    std::vector<int64_t> dims;
    DataType dataType = DataType::undefined;
    std::vector<float> floatData;
    std::vector<int64_t> int64Data;   // int64_data, or int32_data widened
    std::vector<double> doubleData;
    std::string rawData;
    bool hasExternalData = false;
};

struct GraphProto;

enum class AttributeType : int32_t {
    undefined = 0, floatValue = 1, intValue = 2, stringValue = 3, tensor = 4, graph = 5,
    floats = 6, ints = 7, strings = 8, tensors = 9, graphs = 10,
};

struct AttributeProto {
    std::string name;
    AttributeType type = AttributeType::undefined;
    float f = 0;
    int64_t i = 0;
    std::string s;
    std::shared_ptr<TensorProto> t;
    std::vector<float> floats;
    std::vector<int64_t> ints;
    std::vector<std::string> strings;
    bool hasGraph = false;
};

struct NodeProto {
    std::string name;
    std::string opType;
    std::string domain;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<AttributeProto> attributes;

    const AttributeProto* attribute(std::string_view attributeName) const;
};

// A dimension is either a value or a named (dynamic) parameter.
struct DimensionProto {
    int64_t value = -1;  // -1 when unknown
    std::string parameter;
};

struct ValueInfoProto {
    std::string name;
    DataType elementType = DataType::undefined;
    bool hasShape = false;
    std::vector<DimensionProto> shape;
};

struct GraphProto {
    std::string name;
    std::vector<NodeProto> nodes;
    std::vector<TensorProto> initializers;
    std::vector<ValueInfoProto> inputs;
    std::vector<ValueInfoProto> outputs;
};

struct OperatorSetID {
    std::string domain;
    int64_t version = 0;
};

struct ModelProto {
    int64_t irVersion = 0;
    std::string producerName;
    std::vector<OperatorSetID> opsetImports;
    GraphProto graph;
};

// Throws ProtobufError on malformed input.
ModelProto parseModel(std::string_view bytes);
TensorProto parseTensor(std::string_view bytes);

}  // namespace velvane::ai::onnx
