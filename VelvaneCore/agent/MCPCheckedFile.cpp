#include "VelvaneCore/agent/MCPCheckedFile.h"

#include <stdexcept>

#include "VelvaneCore/agent/MCPInputScope.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileDigest.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse() { throw RedactError(MCPInputScope::refusalMessage); }

// What the descriptor is, by the kernel's own account of its path.
bool descriptorNames(int fd, const std::string& path) {
    std::error_code error;
    fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return !error && real == path;
}

bool isLowerHex64(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

MCPCheckedFile MCPCheckedFile::open(const std::string& path) {
    try {
        files::FileDescriptor fd = files::openRegularFileNoLinks(path);
        if (!descriptorNames(fd.get(), path)) refuse();
        MCPCheckedFile checked{path, files::FileIdentity::of(fd.get()), {}};
        checked.sha256 = FileDigest::sha256OfDescriptor(fd.get(), path);
        // Written to while it was read: the digest would describe no one state of the file.
        if (!(files::FileIdentity::of(fd.get()) == checked.identity)) refuse();
        return checked;
    } catch (const RedactError&) {
        throw;
    } catch (...) {
        refuse();
    }
}

void MCPCheckedFile::verifyAndPin() const {
    try {
        files::FileDescriptor fd = files::openRegularFileNoLinks(path);
        if (!(files::FileIdentity::of(fd.get()) == identity) || !descriptorNames(fd.get(), path)) refuse();
        if (FileDigest::sha256OfDescriptor(fd.get(), path) != sha256) refuse();
        if (!(files::FileIdentity::of(fd.get()) == identity)) refuse();
        files::pinFile(path, identity);
    } catch (const RedactError&) {
        throw;
    } catch (...) {
        refuse();
    }
}

bool MCPCheckedFile::stillNamesSameFile() const {
    try {
        files::FileDescriptor fd = files::openRegularFileNoLinks(path);
        return files::FileIdentity::of(fd.get()) == identity && descriptorNames(fd.get(), path);
    } catch (...) {
        return false;
    }
}

nlohmann::ordered_json MCPCheckedFile::toJSON() const {
    nlohmann::ordered_json value;
    value["path"] = path;
    value["device"] = identity.device;
    value["inode"] = identity.inode;
    value["size"] = identity.size;
    value["birthSeconds"] = identity.birthSeconds;
    value["birthNanoseconds"] = identity.birthNanoseconds;
    value["sha256"] = sha256;
    return value;
}

MCPCheckedFile MCPCheckedFile::fromJSON(const nlohmann::json& value) {
    auto unsignedMember = [&](const char* name) {
        if (!value.contains(name) || !value[name].is_number_unsigned()) throw std::invalid_argument(name);
        return value[name].get<uint64_t>();
    };
    auto signedMember = [&](const char* name) {
        if (!value.contains(name) || !value[name].is_number_integer()) throw std::invalid_argument(name);
        if (value[name].is_number_unsigned() && value[name].get<uint64_t>() > uint64_t(INT64_MAX))
            throw std::invalid_argument(name);
        return value[name].get<int64_t>();
    };
    if (!value.is_object() || value.size() != 7 || !value.contains("path") || !value["path"].is_string() ||
        !value.contains("sha256") || !value["sha256"].is_string())
        throw std::invalid_argument("file");
    MCPCheckedFile checked;
    checked.path = value["path"].get<std::string>();
    checked.sha256 = value["sha256"].get<std::string>();
    checked.identity.device = unsignedMember("device");
    checked.identity.inode = unsignedMember("inode");
    checked.identity.size = signedMember("size");
    checked.identity.birthSeconds = signedMember("birthSeconds");
    uint64_t nanoseconds = unsignedMember("birthNanoseconds");
    if (nanoseconds >= 1'000'000'000 || checked.identity.size < 0 || !isLowerHex64(checked.sha256))
        throw std::invalid_argument("file");
    checked.identity.birthNanoseconds = uint32_t(nanoseconds);
    return checked;
}

}  // namespace velvane::core
