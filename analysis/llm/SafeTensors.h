#pragma once
// Read-only, memory-mapped safetensors files: one file or the shards named by
// model.safetensors.index.json. Tensors are views into the mapping; nothing is copied.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velvane::ai::llm {

enum class DType { f32, f16, bf16, u32, i32, u8, i8 };

size_t dtypeSize(DType type);
const char* dtypeName(DType type);

struct TensorView {
    DType dtype = DType::f32;
    std::vector<int64_t> shape;
    const void* data = nullptr;
    size_t bytes = 0;

    int64_t elements() const;
    int64_t dim(size_t i) const { return shape.at(i); }
};

// One mapped file.
class SafeTensorsFile {
public:
    explicit SafeTensorsFile(const std::filesystem::path& path);  // throws RedactError
    ~SafeTensorsFile();
    SafeTensorsFile(const SafeTensorsFile&) = delete;
    SafeTensorsFile& operator=(const SafeTensorsFile&) = delete;

    const std::map<std::string, TensorView>& tensors() const { return tensors_; }

private:
    void* mapping_ = nullptr;
    size_t size_ = 0;
    std::map<std::string, TensorView> tensors_;
};

// Every tensor of a model folder, across its shards.
class WeightSet {
public:
    WeightSet() = default;                                      // empty, for tensors held in memory
    explicit WeightSet(const std::filesystem::path& folder);  // throws RedactError
    // Adds a tensor that the set owns (benchmarks and tests build models in memory).
    void add(const std::string& name, DType dtype, std::vector<int64_t> shape, std::vector<uint8_t> bytes);
    bool has(const std::string& name) const { return index_.count(name) != 0; }
    const TensorView& get(const std::string& name) const;       // throws RedactError when missing
    const TensorView* find(const std::string& name) const;
    std::vector<std::string> names() const;

private:
    std::vector<std::unique_ptr<SafeTensorsFile>> files_;
    std::map<std::string, const TensorView*> index_;
    std::map<std::string, TensorView> owned_;
    std::vector<std::vector<uint8_t>> buffers_;
};

}  // namespace velvane::ai::llm
