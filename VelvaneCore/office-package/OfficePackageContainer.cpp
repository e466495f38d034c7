#include "VelvaneCore/office-package/OfficePackageContainer.h"

#include <zip.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <set>
#include <vector>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::OfficePackageContainer {

namespace {

const char* unreadable = "Office 壓縮檔無法處理、已加密或處理逾時。";

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

Archive openArchive(std::string_view package, int flags) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw RedactError(unreadable);
    }
    zip_t* archive = zip_open_from_source(source, flags, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        throw RedactError(unreadable);
    }
    return Archive(archive);
}

struct Member {
    zip_uint64_t index;
    std::string name;
};

// File members in directory order; folders dropped, count and duplicates checked.
std::vector<Member> listMembers(zip_t* archive) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) throw RedactError(unreadable);
    std::vector<Member> members;
    std::set<std::string> seen;
    for (zip_uint64_t index = 0; index < zip_uint64_t(count); ++index) {
        const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        if (!raw) throw RedactError(unreadable);
        std::string name(raw);
        if (!unicode::isValidUTF8(name)) throw RedactError("Office 封裝目錄無效。");
        if (name.empty() || name.back() == '/') continue;
        if (!seen.insert(name).second || seen.size() > entryCountLimit)
            throw RedactError("Office 封裝過大或有重複項目。");
        members.push_back(Member{index, std::move(name)});
    }
    return members;
}

// The member's bytes as they inflate, abandoned once past the entry limit.
std::string inflate(zip_t* archive, zip_uint64_t index, std::chrono::steady_clock::time_point deadline) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) throw RedactError(unreadable);
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        throw RedactError(unreadable);
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file) throw RedactError(unreadable);
    std::string bytes;
    std::vector<char> chunk(65'536);
    while (true) {
        const zip_int64_t read = zip_fread(file.get(), chunk.data(), chunk.size());
        if (read < 0) throw RedactError(unreadable);
        if (read == 0) break;
        bytes.append(chunk.data(), size_t(read));
        if (int64_t(bytes.size()) > entryByteLimit) throw RedactError("Office 解壓縮超過容量限制。");
        if (std::chrono::steady_clock::now() >= deadline) throw RedactError("Office 文件解析超過時間限制。");
    }
    return bytes;
}

zip_uint16_t dosDate(const std::tm& t) {
    return zip_uint16_t(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}
zip_uint16_t dosTime(const std::tm& t) {
    return zip_uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

// The archive's bytes once closed, read back within the caller's limit.
std::string closedBytes(zip_t* archive, zip_source_t* sink, int64_t limit) {
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw RedactError("寫入失敗，已清除未完成的輸出。");
    }
    if (zip_source_open(sink) != 0) throw RedactError("寫入失敗，已清除未完成的輸出。");
    std::string bytes;
    std::vector<char> chunk(65'536);
    zip_int64_t read;
    while ((read = zip_source_read(sink, chunk.data(), chunk.size())) > 0) {
        bytes.append(chunk.data(), size_t(read));
        if (int64_t(bytes.size()) > limit) {
            zip_source_close(sink);
            throw RedactError("檔案超過大小上限。");
        }
    }
    zip_source_close(sink);
    if (read < 0) throw RedactError("寫入失敗，已清除未完成的輸出。");
    return bytes;
}

void addMember(zip_t* archive, const std::string& name, const std::string& bytes, bool stored, const std::tm& stamp) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (!source) throw RedactError("寫入失敗，已清除未完成的輸出。");
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw RedactError("寫入失敗，已清除未完成的輸出。");
    }
    const zip_uint64_t at = zip_uint64_t(index);
    if (zip_set_file_compression(archive, at, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : 6) != 0 ||
        zip_file_set_dostime(archive, at, dosTime(stamp), dosDate(stamp), 0) != 0 ||
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0)
        throw RedactError("寫入失敗，已清除未完成的輸出。");
}

}  // namespace

bool isUnsafeEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '-') return true;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '\\' || c == '*' || c == '?') return true;
    if (name != "[Content_Types].xml" && name.find_first_of("[]") != std::string_view::npos) return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// The directory of an archive that failed the consistency check, read leniently only to say why
// (repeated names, too many entries, names that are not UTF-8); it is refused either way.
[[noreturn]] void refuseInconsistent(std::string_view package) {
    Archive lenient = openArchive(package, ZIP_RDONLY);
    listMembers(lenient.get());
    throw RedactError(unreadable);
}

PackageEntries extractEntries(std::string_view package, const std::function<bool(const std::string&)>& accepts) {
    Archive archive;
    try {
        archive = openArchive(package, ZIP_RDONLY | ZIP_CHECKCONS);
    } catch (const RedactError&) {
        refuseInconsistent(package);
    }
    const std::vector<Member> members = listMembers(archive.get());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(unpackSeconds);
    PackageEntries entries;
    int64_t total = 0;
    for (const Member& member : members) {
        if (accepts && !accepts(member.name)) throw RedactError("Office 封裝路徑無效。");
        if (std::chrono::steady_clock::now() >= deadline) throw RedactError("Office 文件解析超過時間限制。");
        if (isUnsafeEntryName(member.name)) throw RedactError("Office 封裝含不安全路徑。");
        std::string bytes = inflate(archive.get(), member.index, deadline);
        total += int64_t(bytes.size());
        if (total > totalByteLimit) throw RedactError("Office 解壓縮總量超過 64 MB。");
        entries.emplace(member.name, std::move(bytes));
    }
    return entries;
}

std::string writePackage(const PackageEntries& entries, bool mimetypeFirst, int64_t limit, bool deterministic) {
    if (deterministic && (mimetypeFirst || entries.empty())) throw RedactError("固定封裝模式不符。");
    if (mimetypeFirst && !entries.count("mimetype")) throw RedactError("封裝首項無效。");
    for (const auto& [name, bytes] : entries)
        if (isUnsafeEntryName(name)) throw RedactError("Office 封裝含不安全路徑。");
    std::tm stamp{};
    if (!deterministic) {
        const std::time_t now = std::time(nullptr);
        gmtime_r(&now, &stamp);
    }
    if (deterministic || stamp.tm_year < 80) {
        stamp = std::tm{};
        stamp.tm_year = 80;
        stamp.tm_mday = 1;
    }
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, SourceFree> sink(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!sink) {
        zip_error_fini(&error);
        throw RedactError("寫入失敗，已清除未完成的輸出。");
    }
    zip_source_keep(sink.get());
    zip_t* archive = zip_open_from_source(sink.get(), ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(sink.get());  // drop the reference kept for the archive
        throw RedactError("寫入失敗，已清除未完成的輸出。");
    }
    try {
        if (mimetypeFirst) addMember(archive, "mimetype", entries.at("mimetype"), true, stamp);
        for (const auto& [name, bytes] : entries)
            if (!(mimetypeFirst && name == "mimetype")) addMember(archive, name, bytes, false, stamp);
    } catch (...) {
        zip_discard(archive);
        throw;
    }
    return closedBytes(archive, sink.get(), limit);
}

}  // namespace velvane::core::OfficePackageContainer
