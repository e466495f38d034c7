#pragma once
// A fresh folder per test and the message of what a call throws.
#include "tests/support/TestFolder.h"
#include <filesystem>
#include <string>

#include "VelvaneCore/platform/UUID.h"

namespace velvane::core::testing {

using ScratchFolder = velvane::testsupport::TemporaryFolder;

using velvane::testsupport::thrownMessage;

}  // namespace velvane::core::testing
