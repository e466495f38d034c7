#include "analysis/llm/ModelConfig.h"

#include <fstream>
#include <sstream>

#include <simdjson.h>

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::ai::llm {

using velvane::core::RedactError;

namespace {

RedactError invalid() { return RedactError("模型設定檔 config.json 無效。"); }

int64_t requiredInt(simdjson::dom::object& object, const char* key) {
    int64_t value = 0;
    if (object[key].get_int64().get(value) || value <= 0) throw invalid();
    return value;
}

double optionalDouble(simdjson::dom::object& object, const char* key, double fallback) {
    auto element = object[key];
    if (element.error()) return fallback;
    double value;
    if (!element.get_double().get(value)) return value;
    int64_t integer;
    if (!element.get_int64().get(integer)) return double(integer);
    throw invalid();
}

bool readQuantization(simdjson::dom::element element, Quantization& out) {
    simdjson::dom::object object;
    if (element.get_object().get(object)) return false;
    int64_t bits = 0, group = 0;
    if (object["bits"].get_int64().get(bits) || object["group_size"].get_int64().get(group)) return false;
    if ((bits != 4 && bits != 8) || (group != 32 && group != 64 && group != 128)) throw invalid();
    out = {int(bits), int(group)};
    return true;
}

}  // namespace

ModelConfig ModelConfig::parse(const std::string& json) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    simdjson::dom::object object;
    if (parser.parse(json).get(root) || root.get_object().get(object)) throw invalid();
    ModelConfig config;
    config.hiddenSize = requiredInt(object, "hidden_size");
    config.intermediateSize = requiredInt(object, "intermediate_size");
    config.layers = requiredInt(object, "num_hidden_layers");
    config.heads = requiredInt(object, "num_attention_heads");
    config.vocabSize = requiredInt(object, "vocab_size");
    int64_t kv = 0;
    config.kvHeads = object["num_key_value_heads"].get_int64().get(kv) ? config.heads : kv;
    int64_t headDim = 0;
    config.headDim = object["head_dim"].get_int64().get(headDim) ? config.hiddenSize / config.heads : headDim;
    if (config.kvHeads <= 0 || config.heads % config.kvHeads != 0 || config.headDim <= 0 || config.headDim % 2)
        throw invalid();
    config.rmsNormEps = optionalDouble(object, "rms_norm_eps", 1e-6);
    config.ropeTheta = optionalDouble(object, "rope_theta", 1000000.0);
    bool tie = false;
    if (!object["tie_word_embeddings"].get_bool().get(tie)) config.tieWordEmbeddings = tie;

    auto eos = object["eos_token_id"];
    int64_t single;
    simdjson::dom::array list;
    if (!eos.get_int64().get(single)) {
        config.eosTokenIDs.push_back(single);
    } else if (!eos.get_array().get(list)) {
        for (auto item : list)
            if (!item.get_int64().get(single)) config.eosTokenIDs.push_back(single);
    }

    simdjson::dom::object quant;
    auto quantElement = object["quantization"];
    if (quantElement.error()) quantElement = object["quantization_config"];
    if (!quantElement.error() && !quantElement.get_object().get(quant)) {
        if (!readQuantization(quantElement.value(), config.quantization)) throw invalid();
        // Mixed-precision folders name single modules with their own settings (or false for plain).
        for (auto field : quant) {
            std::string key(field.key);
            if (key == "bits" || key == "group_size" || key == "mode") continue;
            Quantization override;
            bool plain = false;
            if (readQuantization(field.value, override))
                config.quantizationOverrides[key] = override;
            else if (!field.value.get_bool().get(plain) && !plain)
                config.quantizationOverrides[key] = Quantization{};
        }
    }
    return config;
}

ModelConfig ModelConfig::load(const std::filesystem::path& folder) {
    std::ifstream in(folder / "config.json", std::ios::binary);
    if (!in) throw RedactError("模型資料夾缺少 config.json。");
    std::stringstream buffer;
    buffer << in.rdbuf();
    return parse(buffer.str());
}

}  // namespace velvane::ai::llm
