#include "VelvaneCore/workers/PDFTableWorkerFailure.h"

#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

const std::string& PDFTableWorkerFailureReply::message(PDFTableWorkerFailure failure) {
    static const std::string modelPreparation =
        "本機 OCR 模型尚未準備完成。請檢查網路、模型下載與磁碟空間後重試，或在設定改用「系統文字辨識」。原文件、框選與已保存的結果仍保留。";
    static const std::string systemOCR =
        "系統文字辨識目前無法使用指定語言。請檢查設定中的辨識語言，或改用精細文字辨識後重試。原文件、框選與已保存的結果仍保留。";
    static const std::string recognition =
        "掃描表格文字辨識未完成。請確認完整表格範圍、縮小範圍，或更換文字辨識設定後重試。原文件、框選與已保存的結果仍保留。";
    switch (failure) {
        case PDFTableWorkerFailure::modelPreparation: return modelPreparation;
        case PDFTableWorkerFailure::systemOCRUnavailable: return systemOCR;
        case PDFTableWorkerFailure::recognition: break;
    }
    return recognition;
}

std::optional<std::string> PDFTableWorkerFailureReply::message(const std::filesystem::path& folder, const UUID& nonce) {
    try {
        const nlohmann::json reply = nlohmann::json::parse(PrivateFiles::read(folder / "failure.json", fileLimit));
        auto recorded = UUID::parse(jsonfields::requireString(reply, "nonce"));
        if (!recorded || *recorded != nonce) return std::nullopt;
        const std::string kind = jsonfields::requireString(reply, "failure");
        if (kind == "modelPreparation") return message(PDFTableWorkerFailure::modelPreparation);
        if (kind == "systemOCRUnavailable") return message(PDFTableWorkerFailure::systemOCRUnavailable);
        if (kind == "recognition") return message(PDFTableWorkerFailure::recognition);
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace velvane::core
