#pragma once
// Office and OpenDocument packages unpacked into a map of entry name to bytes and packed back,
// in memory: entry counts, sizes and time are bounded while inflating, never taken from the
// archive's own headers.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace velvane::core {

using PackageEntries = std::map<std::string, std::string>;

namespace OfficePackageContainer {

constexpr size_t entryCountLimit = 2'000;
constexpr int64_t entryByteLimit = 33'554'432;
constexpr int64_t totalByteLimit = 67'108'864;
constexpr int64_t packageResultLimit = 33'554'432;
constexpr int64_t largePackageResultLimit = 134'217'728;
constexpr int unpackSeconds = 30;

// Names that could leave the package folder or act as something else than a plain member name.
bool isUnsafeEntryName(std::string_view name);

// Every file entry (folders skipped). With a predicate, every name must satisfy it.
PackageEntries extractEntries(std::string_view package,
                              const std::function<bool(const std::string&)>& accepts = nullptr);

// One zip of the entries. mimetypeFirst: "mimetype" stored as the first member (OpenDocument).
// deterministic: sorted names, 1980-01-01 stamps, no extra fields, so equal entries give equal bytes.
std::string writePackage(const PackageEntries& entries, bool mimetypeFirst, int64_t limit, bool deterministic);

}  // namespace OfficePackageContainer
}  // namespace velvane::core
