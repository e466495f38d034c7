#pragma once
// Saved comparisons under <root>/Comparisons/<id>/: session.json, summary.json and the two
// layout snapshots. A session folder appears complete by one no-replace rename of a staged
// folder; later only session.json is replaced, under the session's work lease and only against
// the revision the caller read.
#include <filesystem>
#include <optional>
#include <string>

#include "VelvaneCore/comparison/ComparisonHistory.h"
#include "VelvaneCore/comparison/ComparisonSession.h"

namespace velvane::core {

struct ResumedComparison {
    ComparisonSession session;
    ComparisonSource before;
    ComparisonSource after;
};

class ComparisonSessionStore {
public:
    static constexpr int64_t maximumRecordBytes = 134217728;
    static constexpr int64_t maximumSummaryBytes = 262144;

    explicit ComparisonSessionStore(const std::filesystem::path& root,
                                    const std::optional<std::filesystem::path>& boundary = std::nullopt);

    const std::filesystem::path& root() const { return root_; }
    const std::optional<std::filesystem::path>& boundary() const { return boundary_; }

    void checkPath(const std::filesystem::path& path) const;
    void checkAccess(const std::filesystem::path& file) const;
    std::filesystem::path sessionFolder(const std::string& id) const;

    ComparisonSession create(const ComparisonSession& session, const ComparisonSource& before,
                             const ComparisonSource& after, const ComparisonCheckpoint& checkpoint = {}) const;
    ComparisonSession update(const ComparisonSession& session, int64_t expectedRevision,
                             const ComparisonCheckpoint& checkpoint = {}) const;
    ComparisonSession relocate(const std::string& id, bool beforeSide, const std::filesystem::path& file,
                               int64_t expectedRevision, const ComparisonCheckpoint& checkpoint = {}) const;
    ComparisonSession load(const std::string& id, const ComparisonCheckpoint& checkpoint = {}) const;
    ResumedComparison resume(const std::string& id, const ComparisonCheckpoint& checkpoint = {}) const;
    ComparisonHistory history(int64_t limit, const ComparisonCheckpoint& checkpoint = {}) const;

    // The record's stored bytes: compact canonical JSON, refused over 128 MiB.
    static std::string encode(const nlohmann::json& record);

private:
    void checkOriginalPaths(const ComparisonSession& session) const;
    void checkSnapshot(const ComparisonSource& source, const ComparisonCheckpoint& checkpoint) const;
    void copySnapshot(const std::filesystem::path& from, const std::filesystem::path& to,
                      const ComparisonCheckpoint& checkpoint) const;
    ComparisonSession storeNext(ComparisonSession next, const ComparisonCheckpoint& checkpoint) const;

    std::filesystem::path root_;
    std::optional<std::filesystem::path> boundary_;
};

}  // namespace velvane::core
