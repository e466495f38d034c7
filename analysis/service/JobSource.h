#pragma once
// What every processing job does first with its source file: reads its extension and holds the
// document's work lease, its caller's or one of its own that ends with the job.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>

#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"

namespace velvane::ai {

// Lower case, without the dot; empty when there is none.
inline std::string lowerExtension(const std::filesystem::path& source) {
    std::string extension = source.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

// The caller's lease, or one taken in the data folder and closed when this ends; either way
// confirmed to be open and this document's.
class JobLease {
public:
    JobLease(const std::string& fingerprint, const std::shared_ptr<core::DocumentWorkLease>& given)
        : dataRoot_(core::AppPaths::dataRoot()),
          lease_(given ? given : core::DocumentWorkLease::open(fingerprint, dataRoot_)),
          owned_(!given) {
        try {
            lease_->commit(fingerprint, dataRoot_, [](const std::shared_ptr<core::DocumentWorkLease>&) {});
        } catch (...) {
            if (owned_) lease_->close();
            throw;
        }
    }
    ~JobLease() {
        if (owned_) lease_->close();
    }
    JobLease(const JobLease&) = delete;
    JobLease& operator=(const JobLease&) = delete;

    const std::shared_ptr<core::DocumentWorkLease>& lease() const { return lease_; }

private:
    std::filesystem::path dataRoot_;
    std::shared_ptr<core::DocumentWorkLease> lease_;
    bool owned_;
};

}  // namespace velvane::ai
