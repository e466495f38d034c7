#include "analysis/llm/SafeTensors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include <simdjson.h>

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::ai::llm {

using velvane::core::RedactError;

size_t dtypeSize(DType type) {
    switch (type) {
        case DType::f32: case DType::u32: case DType::i32: return 4;
        case DType::f16: case DType::bf16: return 2;
        case DType::u8: case DType::i8: return 1;
    }
    return 0;
}

const char* dtypeName(DType type) {
    switch (type) {
        case DType::f32: return "F32";
        case DType::f16: return "F16";
        case DType::bf16: return "BF16";
        case DType::u32: return "U32";
        case DType::i32: return "I32";
        case DType::u8: return "U8";
        case DType::i8: return "I8";
    }
    return "?";
}

int64_t TensorView::elements() const {
    int64_t n = 1;
    for (auto d : shape) n *= d;
    return n;
}

namespace {

RedactError badFile(const std::filesystem::path& path) {
    return RedactError("模型權重檔格式無效：" + path.filename().string() + "。");
}

// Bytes of a tensor of this shape and type; nullopt when a dimension is negative or the
// product does not fit in 64 bits (a wrapped product could match a small byte range).
std::optional<uint64_t> tensorBytes(const std::vector<int64_t>& shape, DType dtype) {
    uint64_t bytes = dtypeSize(dtype);
    for (int64_t d : shape)
        if (d < 0 || __builtin_mul_overflow(bytes, uint64_t(d), &bytes)) return std::nullopt;
    return bytes;
}

bool parseDType(std::string_view text, DType& out) {
    static const std::pair<std::string_view, DType> table[] = {
        {"F32", DType::f32}, {"F16", DType::f16}, {"BF16", DType::bf16}, {"U32", DType::u32},
        {"I32", DType::i32}, {"U8", DType::u8},   {"I8", DType::i8}};
    for (auto& [name, type] : table)
        if (name == text) { out = type; return true; }
    return false;
}

}  // namespace

SafeTensorsFile::SafeTensorsFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw RedactError("無法讀取模型權重檔：" + path.filename().string() + "。");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 8) {
        ::close(fd);
        throw badFile(path);
    }
    size_ = static_cast<size_t>(st.st_size);
    mapping_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw RedactError("無法讀取模型權重檔：" + path.filename().string() + "。");
    }
    // Every byte is read for each token: start reading the file in now rather than page by page.
    ::madvise(mapping_, size_, MADV_WILLNEED);
    try {
        const auto* base = static_cast<const uint8_t*>(mapping_);
        uint64_t headerSize = 0;
        std::memcpy(&headerSize, base, 8);  // little-endian on every supported machine
        if (headerSize > size_ - 8) throw badFile(path);
        const size_t dataStart = 8 + headerSize;
        const size_t dataSize = size_ - dataStart;

        simdjson::dom::parser parser;
        simdjson::padded_string header(reinterpret_cast<const char*>(base + 8), headerSize);
        simdjson::dom::element root;
        if (parser.parse(header).get(root)) throw badFile(path);
        simdjson::dom::object object;
        if (root.get_object().get(object)) throw badFile(path);
        for (auto field : object) {
            std::string name(field.key);
            if (name == "__metadata__") continue;
            simdjson::dom::object info;
            std::string_view dtypeText;
            simdjson::dom::array shape, offsets;
            if (field.value.get_object().get(info) || info["dtype"].get_string().get(dtypeText) ||
                info["shape"].get_array().get(shape) || info["data_offsets"].get_array().get(offsets))
                throw badFile(path);
            TensorView view;
            if (!parseDType(dtypeText, view.dtype)) throw badFile(path);
            for (auto d : shape) {
                int64_t v;
                if (d.get_int64().get(v) || v < 0) throw badFile(path);
                view.shape.push_back(v);
            }
            std::vector<uint64_t> range;
            for (auto o : offsets) {
                uint64_t v;
                if (o.get_uint64().get(v)) throw badFile(path);
                range.push_back(v);
            }
            if (range.size() != 2 || range[0] > range[1] || range[1] > dataSize) throw badFile(path);
            view.bytes = range[1] - range[0];
            if (tensorBytes(view.shape, view.dtype) != view.bytes) throw badFile(path);
            view.data = base + dataStart + range[0];
            tensors_.emplace(std::move(name), std::move(view));
        }
    } catch (...) {
        ::munmap(mapping_, size_);
        mapping_ = nullptr;
        throw;
    }
}

SafeTensorsFile::~SafeTensorsFile() {
    if (mapping_) ::munmap(mapping_, size_);
}

WeightSet::WeightSet(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::set<std::string> shardNames;
    auto indexPath = folder / "model.safetensors.index.json";
    if (fs::exists(indexPath)) {
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        simdjson::dom::object map;
        if (parser.load(indexPath.string()).get(root) || root["weight_map"].get_object().get(map))
            throw RedactError("模型權重索引無效：model.safetensors.index.json。");
        for (auto field : map) {
            std::string_view shard;
            if (field.value.get_string().get(shard)) throw RedactError("模型權重索引無效：model.safetensors.index.json。");
            // Shard names come from the folder's own index; they must stay inside the folder.
            if (shard.find('/') != std::string_view::npos || shard == ".." || shard.empty())
                throw RedactError("模型權重索引無效：model.safetensors.index.json。");
            shardNames.insert(std::string(shard));
        }
    } else {
        std::error_code ec;
        for (auto& entry : fs::directory_iterator(folder, ec))
            if (entry.path().extension() == ".safetensors") shardNames.insert(entry.path().filename().string());
    }
    if (shardNames.empty()) throw RedactError("模型資料夾中沒有權重檔。");
    for (auto& name : shardNames) {
        files_.push_back(std::make_unique<SafeTensorsFile>(folder / name));
        for (auto& [tensor, view] : files_.back()->tensors()) index_[tensor] = &view;
    }
}

void WeightSet::add(const std::string& name, DType dtype, std::vector<int64_t> shape, std::vector<uint8_t> bytes) {
    TensorView view;
    view.dtype = dtype;
    view.shape = std::move(shape);
    if (tensorBytes(view.shape, dtype) != bytes.size()) throw RedactError("模型權重形狀不符：" + name + "。");
    buffers_.push_back(std::move(bytes));
    view.data = buffers_.back().data();
    view.bytes = buffers_.back().size();
    auto [it, inserted] = owned_.insert_or_assign(name, std::move(view));
    index_[name] = &it->second;
}

const TensorView* WeightSet::find(const std::string& name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : it->second;
}

const TensorView& WeightSet::get(const std::string& name) const {
    if (auto* view = find(name)) return *view;
    throw RedactError("模型權重缺少張量：" + name + "。");
}

std::vector<std::string> WeightSet::names() const {
    std::vector<std::string> out;
    for (auto& [name, view] : index_) out.push_back(name);
    return out;
}

}  // namespace velvane::ai::llm
