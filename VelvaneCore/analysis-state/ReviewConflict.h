#pragma once
// A review save or check whose review is no longer the stored one: another window, tool or job
// wrote the document's review since it was loaded. Nothing was written.
#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::core {

class ReviewConflict : public RedactError {
public:
    static constexpr const char* text =
        "文件已被另一個視窗或工作修改，未覆蓋新決定。請重新開啟同一文件，載入最新進度後再操作。";
    ReviewConflict() : RedactError(text) {}
};

}  // namespace velvane::core
