#pragma once
// The AI folder of a case: the confirmed de-identified copies of the case's scope, numbered
// 文件001…, and a code sheet that lists the pseudonym codes of the persons they name and nothing
// that maps a code back to a person. Built under a hidden staging name, checked twice, and made
// visible inside the case catalog's lock only while the case is still the one it was packed from.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <stop_token>
#include <string>

#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

class ProjectStore;
class DocumentJobStore;
class AnalysisProgressStore;
class PageArrangementStore;
struct CaseProject;

struct CaseAIPackage {
    static constexpr const char* stagingPrefix = ".ostrell-bundle-";
    static constexpr const char* folderPrefix = "AI_去識別化_";
    static constexpr const char* codeSheetName = "AI_代號說明.txt";
    static constexpr const char* emptySelectionMessage = "尚未選定打包文件，請先選擇至少一份文件。";
    static constexpr const char* outputEditedMessage = "去識別化副本已被修改，停止打包。";
    static constexpr const char* linkedCopyMessage = "打包副本必須是獨立的一般檔案，不能是連結。";
    static constexpr const char* copyChangedMessage = "複製時輸出文件發生變更，停止打包。";
    static constexpr const char* caseChangedMessage = "打包時案件標記發生變更，請重新匯出。";
    static constexpr const char* missingDestinationMessage = "找不到輸出資料夾，請選擇已存在的資料夾。";

    // Runs last before the catalog lock is taken, with the folder the package is about to get.
    using BeforePublication = std::function<void(const std::filesystem::path& finalFolder)>;

    // Packs the case's scope into a new folder inside destination (which must exist) and returns
    // the folder. A refusal leaves neither the staging folder nor the package behind, and every
    // document lease taken is released on every exit.
    static std::filesystem::path exportAIPackage(const ProjectStore& projects, const UUID& project,
                                                 const std::filesystem::path& destination,
                                                 const DocumentJobStore& jobs, const AnalysisProgressStore& progress,
                                                 const PageArrangementStore& arrangements, std::stop_token stop = {},
                                                 const BeforePublication& beforePublication = {});

    // The code sheet's text for `chosen` packed documents of the case and the tokens they carry.
    static std::string codeSheet(const CaseProject& project, size_t chosen, const std::set<std::string>& tokens);
    // "文件001.pdf" for position 1 (1-based) and extension "pdf".
    static std::string packagedName(size_t position, const std::string& extension);
};

}  // namespace velvane::core
