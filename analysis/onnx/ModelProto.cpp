#include "analysis/onnx/ModelProto.h"

#include "analysis/onnx/ProtobufReader.h"

namespace velvane::ai::onnx {

namespace {

std::string text(const ProtobufField& f) {
    if (f.type != WireType::lengthDelimited) throw ProtobufError("string field with a wrong wire type");
    return std::string(f.bytes);
}

int64_t integer(const ProtobufField& f) {
    if (f.type != WireType::varint) throw ProtobufError("integer field with a wrong wire type");
    return f.asInt64();
}

std::string_view message(const ProtobufField& f) {
    if (f.type != WireType::lengthDelimited) throw ProtobufError("message field with a wrong wire type");
    return f.bytes;
}

AttributeProto parseAttribute(std::string_view bytes) {
    AttributeProto a;
    ProtobufReader r(bytes);
    while (!r.atEnd()) {
        ProtobufField f = r.next();
        switch (f.number) {
        case 1: a.name = text(f); break;
        case 2:
            if (f.type != WireType::fixed32) throw ProtobufError("attribute f with a wrong wire type");
            a.f = f.asFloat();
            break;
        case 3: a.i = integer(f); break;
        case 4: a.s = text(f); break;
        case 5: a.t = std::make_shared<TensorProto>(parseTensor(message(f))); break;
        case 6: a.hasGraph = true; break;
        case 7: appendFloats(f, a.floats); break;
        case 8: appendInt64s(f, a.ints); break;
        case 9: a.strings.push_back(text(f)); break;
        case 20: a.type = static_cast<AttributeType>(integer(f)); break;
        default: break;
        }
    }
    return a;
}

NodeProto parseNode(std::string_view bytes) {
    NodeProto n;
    ProtobufReader r(bytes);
    while (!r.atEnd()) {
        ProtobufField f = r.next();
        switch (f.number) {
        case 1: n.inputs.push_back(text(f)); break;
        case 2: n.outputs.push_back(text(f)); break;
        case 3: n.name = text(f); break;
        case 4: n.opType = text(f); break;
        case 5: n.attributes.push_back(parseAttribute(message(f))); break;
        case 7: n.domain = text(f); break;
        default: break;
        }
    }
    return n;
}

void parseShape(std::string_view bytes, ValueInfoProto& info) {
    info.hasShape = true;
    ProtobufReader r(bytes);
    while (!r.atEnd()) {
        ProtobufField f = r.next();
        if (f.number != 1) continue;
        DimensionProto d;
        ProtobufReader dr(message(f));
        while (!dr.atEnd()) {
            ProtobufField df = dr.next();
            if (df.number == 1) d.value = integer(df);
            else if (df.number == 2) d.parameter = text(df);
        }
        info.shape.push_back(d);
    }
}

ValueInfoProto parseValueInfo(std::string_view bytes) {
    ValueInfoProto info;
    ProtobufReader r(bytes);
    while (!r.atEnd()) {
        ProtobufField f = r.next();
        if (f.number == 1) {
            info.name = text(f);
        } else if (f.number == 2) {
            // TypeProto: only tensor_type (1) is read.
            ProtobufReader tr(message(f));
            while (!tr.atEnd()) {
                ProtobufField tf = tr.next();
                if (tf.number != 1) continue;
                ProtobufReader tensor(message(tf));
                while (!tensor.atEnd()) {
                    ProtobufField xf = tensor.next();
                    if (xf.number == 1) info.elementType = static_cast<DataType>(integer(xf));
                    else if (xf.number == 2) parseShape(message(xf), info);
                }
            }
        }
    }
    return info;
}

GraphProto parseGraph(std::string_view bytes) {
    GraphProto g;
    ProtobufReader r(bytes);
    while (!r.atEnd()) {
        ProtobufField f = r.next();
        switch (f.number) {
        case 1: g.nodes.push_back(parseNode(message(f))); break;
        case 2: g.name = text(f); break;
        case 5: g.initializers.push_back(parseTensor(message(f))); break;
        case 11: g.inputs.push_back(parseValueInfo(message(f))); break;
        case 12: g.outputs.push_back(parseValueInfo(message(f))); break;
        default: break;
        }
    }
    return g;
}

}  // namespace

const AttributeProto* NodeProto::attribute(std::string_view attributeName) const {
    for (const auto& a : attributes)
        if (a.name == attributeName) return &a;
    return nullptr;
}

TensorProto parseTensor(std::string_view bytes) {
    TensorProto t;
    ProtobufReader r(bytes);
    while (!r.atEnd()) {
        ProtobufField f = r.next();
        switch (f.number) {
        case 1: appendInt64s(f, t.dims); break;
        case 2: t.dataType = static_cast<DataType>(integer(f)); break;
        case 4: appendFloats(f, t.floatData); break;
        case 5: appendInt64s(f, t.int64Data); break;  // int32_data, widened
        case 7: appendInt64s(f, t.int64Data); break;
        case 8: t.name = text(f); break;
        case 9: t.rawData = text(f); break;
        case 10: appendDoubles(f, t.doubleData); break;
        case 13: t.hasExternalData = true; break;
        case 14: if (integer(f) == 1) t.hasExternalData = true; break;
        default: break;
        }
    }
    return t;
}

ModelProto parseModel(std::string_view bytes) {
    ModelProto m;
    bool sawGraph = false;
    ProtobufReader r(bytes);
    while (!r.atEnd()) {
        ProtobufField f = r.next();
        switch (f.number) {
        case 1: m.irVersion = integer(f); break;
        case 2: m.producerName = text(f); break;
        case 7: m.graph = parseGraph(message(f)); sawGraph = true; break;
        case 8: {
            OperatorSetID id;
            ProtobufReader or_(message(f));
            while (!or_.atEnd()) {
                ProtobufField of = or_.next();
                if (of.number == 1) id.domain = text(of);
                else if (of.number == 2) id.version = integer(of);
            }
            m.opsetImports.push_back(id);
            break;
        }
        default: break;
        }
    }
    if (!sawGraph) throw ProtobufError("the model has no graph");
    return m;
}

}  // namespace velvane::ai::onnx
