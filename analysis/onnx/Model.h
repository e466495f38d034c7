#pragma once
// An ONNX model ready to run: the file is read and checked once (every operator must be one
// the runner has), weights are prepared, and runs may then happen from several threads at once.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/onnx/Tensor.h"

namespace velvane::ai::onnx {

struct Graph;
class Operator;
class ThreadPool;
class Workspace;

struct ModelOptions {
    // Threads of the model's kernels, the caller included; ignored when a pool is given.
    int threads = 1;
    std::shared_ptr<ThreadPool> pool;
    // Freed tensor memory each concurrent run keeps for the next one.
    size_t retainedBytesPerRun = size_t(256) << 20;
};

class Model {
public:
    // Throw ModelError (unreadable file, malformed protobuf, unsupported operator).
    static std::shared_ptr<Model> load(const std::filesystem::path& file, ModelOptions options = {});
    static std::shared_ptr<Model> fromBytes(std::string_view bytes, ModelOptions options = {});
    ~Model();

    const std::vector<std::string>& inputNames() const { return inputNames_; }
    const std::vector<std::string>& outputNames() const { return outputNames_; }
    // Operator types of the executed graph after fusion, in order (for diagnostics and tests).
    std::vector<std::string> executedOperators() const;
    const std::shared_ptr<ThreadPool>& pool() const { return pool_; }

    // Runs with the named inputs and returns the requested outputs. Kernels spread over the
    // model's pool unless the caller is itself a pool worker (then the run is single-threaded).
    std::map<std::string, Tensor> run(const std::map<std::string, Tensor>& inputs,
                                      const std::vector<std::string>& outputs) const;

private:
    Model() = default;
    void prepare(ModelOptions options);
    std::unique_ptr<Workspace> borrowWorkspace() const;
    void returnWorkspace(std::unique_ptr<Workspace> workspace) const;

    std::unique_ptr<Graph> graph_;
    std::vector<std::unique_ptr<Operator>> operators_;
    std::vector<std::vector<int>> freeAfter_;  // per node: values whose last use it is
    std::vector<std::string> inputNames_, outputNames_;
    std::shared_ptr<ThreadPool> pool_;
    size_t retainedBytes_ = 0;
    mutable std::mutex workspaceMutex_;
    mutable std::vector<std::unique_ptr<Workspace>> workspaces_;
};

}  // namespace velvane::ai::onnx
