#pragma once
// One pair of a restore payload: the code written into a document and the text it stands for.
#include <string>

namespace velvane::core {

struct RecoveryEntry {
    std::string token;
    std::string original;
    bool operator==(const RecoveryEntry&) const = default;
};

}  // namespace velvane::core
