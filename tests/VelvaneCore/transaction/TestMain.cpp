#include <gtest/gtest.h>

#include "CommitChild.h"

int main(int argc, char** argv) {
    int status = velvane::core::testing::runCommitChild(argc, argv);
    if (status >= 0) return status;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
