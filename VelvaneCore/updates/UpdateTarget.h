#pragma once
// The version of the running build, as updates and the agent server name it.

namespace velvane::core {

struct UpdateTarget {
    static constexpr const char* current = "0.14.0";
};

}  // namespace velvane::core
