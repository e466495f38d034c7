// The test program doubles as the second writer of the concurrent-save test: started with
// "--save-review-child" it saves one review edit as a separate process and reports the outcome
// in its exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "StoreTestSupport.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/ReviewConflict.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/platform/FileDigest.h"

namespace {

using namespace velvane::core;
namespace fs = std::filesystem;

bool busy(const RedactError& error) {
    return dynamic_cast<const DocumentWorkBusy*>(&error) ||
           std::string(error.what()) == "文件紀錄正在使用中，請稍後重試。" ||
           std::string(error.what()) == "新工作正在保存，請稍後重試。";
}

// The guards never wait: a program that meets the other one retries, as a user would.
template <typename Operation>
auto retryWhileBusy(Operation operation) {
    while (true) {
        try {
            return operation();
        } catch (const ReviewConflict&) {
            throw;
        } catch (const RedactError& error) {
            if (!busy(error)) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

// argv: --save-review-child <source> <label> <ready file> <go file> <result file>
int saveReviewChild(char** argv) {
    fs::path source = argv[2];
    std::string label = argv[3];
    fs::path ready = argv[4], go = argv[5], result = argv[6];
    try {
        AnalysisCheckpointKey key = storetest::keyFor(source, FileDigest::sha256(source));
        AnalysisProgressStore store;
        std::optional<SavedDocumentReview> loaded = retryWhileBusy([&] { return store.loadReview(key); });
        if (!loaded) return 5;
        SavedDocumentReview edited = *loaded;
        for (auto& mask : edited.review.masks) mask.reason = label;
        edited.reviewed.insert(label == "first" ? 0 : 1);
        storetest::writeFile(ready, "ready");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(go) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        try {
            SavedDocumentReview written = retryWhileBusy([&] { return store.saveReview(edited); });
            storetest::writeFile(result, written.review.storageToken->uuidString());
            return 0;
        } catch (const ReviewConflict&) {
            storetest::writeFile(result, "conflict");
            return 3;
        }
    } catch (const std::exception& error) {
        storetest::writeFile(result, error.what());
        return 4;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "--save-review-child") == 0) return saveReviewChild(argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
