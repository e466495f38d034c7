#pragma once
// A fresh folder per test, removed afterwards.
#include "tests/support/TestFolder.h"
#include <filesystem>
#include <string>

#include "VelvaneCore/platform/UUID.h"

namespace velvane::core::testing {

using TestFolder = velvane::testsupport::TemporaryFolder;

using velvane::testsupport::thrownMessage;

}  // namespace velvane::core::testing
