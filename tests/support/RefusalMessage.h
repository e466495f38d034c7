#pragma once
// The user sentence a call refuses with, or "" when it goes through; any other exception escapes.
#include <functional>
#include <string>

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::testsupport {

inline std::string refusalMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const velvane::core::RedactError& error) {
        return error.description();
    }
    return "";
}

}  // namespace velvane::testsupport
