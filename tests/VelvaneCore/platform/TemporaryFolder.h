#pragma once
// A private folder for one test, removed with everything in it afterwards.
#include "tests/support/TestFolder.h"
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace velvane::core::testing {

using TemporaryFolder = velvane::testsupport::TemporaryFolder;

}  // namespace velvane::core::testing
