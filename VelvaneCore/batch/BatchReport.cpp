#include "VelvaneCore/batch/BatchReport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/FileURL.h"

namespace velvane::core::BatchReport {

namespace fs = std::filesystem;

namespace {

const char* const styleSheet =
    "body{font:16px system-ui;max-width:1200px;margin:32px auto;padding:0 20px;color:#183c33}"
    "table{border-collapse:collapse;width:100%}"
    "td,th{padding:12px;text-align:left;border-bottom:1px solid #ccc;overflow-wrap:anywhere}"
    "th{background:#edf4f0}"
    "p{line-height:1.6}"
    "small.source{display:block;color:#53665f;margin-top:6px;font-size:12px}"
    ".next{font-weight:600}"
    "td{vertical-align:top}"
    "table{table-layout:fixed}"
    "th:nth-child(1){width:32px}th:nth-child(3){width:116px}th:nth-child(4){width:48px}th:nth-child(5){width:72px}"
    "th,td:nth-child(1),td:nth-child(3),td:nth-child(4),td:nth-child(5){white-space:nowrap}"
    "summary{cursor:pointer;font-weight:600}"
    "details{margin:16px 0}"
    "details p{color:#53665f}"
    "@media (max-width:800px){"
    "table,tbody,tr,td{display:block;width:auto!important}"
    "thead{display:none}"
    "tr{border:1px solid #ccd8d2;border-radius:8px;margin:16px 0;padding:8px 0}"
    "td{border:0;padding:6px 12px;white-space:normal!important}"
    "td:before{font-weight:600}"
    "td:nth-child(1):before{content:\"順序：\"}"
    "td:nth-child(2):before{content:\"文件：\"}"
    "td:nth-child(3):before{content:\"狀態：\"}"
    "td:nth-child(4):before{content:\"進度：\"}"
    "td:nth-child(5):before{content:\"費時：\"}"
    "td:nth-child(6):before{content:\"處理說明：\"}"
    "td:nth-child(7):before{content:\"副本位置（未校驗）：\"}"
    "td:nth-child(7){overflow-wrap:anywhere}"
    "small.source{font-size:13px}}"
    "@media print{body{font-size:11px}tr{break-inside:avoid}details{display:none}}";

std::string oneDecimal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

std::string filePath(const std::string& url) {
    auto path = fileurl::decode(url);
    return path ? path->string() : url;
}

}  // namespace

std::string escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

fs::path reportURL(const fs::path& directory, const UUID& project) {
    return directory / (project.lowercaseString() + "-report.html");
}

std::optional<fs::path> existingReport(const fs::path& directory, const UUID& project) {
    const fs::path url = reportURL(directory, project);
    struct stat status {};
    if (::lstat(url.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return url;
}

std::string scopeSignature(const BatchSnapshot& snapshot) {
    std::vector<std::string> lines;
    for (const auto& item : snapshot.items)
        lines.push_back(item.fingerprint + (batchitem::inScope(item) ? ":included" : ":excluded"));
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
    return sha256Hex(joined);
}

std::string stateTitle(BatchState state) {
    switch (state) {
        case BatchState::queued: return "等待";
        case BatchState::running: return "辨識中";
        case BatchState::paused: return "已暫停";
        case BatchState::completed: return "辨識完成";
        case BatchState::attention: return "部分待處理";
        case BatchState::failed: return "未完成";
        case BatchState::cancelled: return "已取消";
    }
    return "";
}

std::string stateText(const BatchItem& item) {
    if (!batchitem::inScope(item)) return "不在本次範圍";
    if (item.conversionPhase == BatchConversionPhase::publishing) return "儲存中";
    if (item.conversionPhase == BatchConversionPhase::cancelling) return "取消中";
    switch (item.state) {
        case BatchState::running: return item.conversion ? "處理中" : "辨識中";
        case BatchState::completed: return item.conversion ? "轉檔完成" : "辨識完成";
        default: return stateTitle(item.state);
    }
}

std::string nextStep(const BatchItem& item) {
    if (!batchitem::inScope(item))
        return "此工作未納入本次處理與分享範圍；原狀態為「" + stateTitle(item.state) +
               "」，順序與結果保留。需繼續時，選取後按「納入處理與分享」。";
    if (item.state == BatchState::running) return "工作仍在進行；請回工作清單查看最新進度。";
    if (item.exportError) return "另存尚未完成。開啟選取文件檢查後重試另存，不必重新辨識全部內容。";
    switch (item.state) {
        case BatchState::completed:
            if (!item.output) return "已完成辨識，尚無本次另存紀錄。開啟選取文件檢查後另存副本。";
            if (item.conversion == BatchConversion::scannedPDF)
                return "要補遮蔽，請由工作清單開啟可編輯的 PDF。此處列出的是永久遮蔽輸出，不能還原成 Office。";
            return "可查看已另存副本。需要補遮蔽時，由工作清單開啟原工作後再次另存。";
        case BatchState::attention: return "開啟選取文件檢查原因；需要再次辨識時，選取後按「將選取文件重新排隊」。";
        case BatchState::failed: return "回工作清單查看失敗原因；選取後按「將選取文件重新排隊」，再按「開始／繼續」。";
        case BatchState::cancelled: return "此工作已取消；若仍需處理，選取後按「將選取文件重新排隊」。";
        default: return "回工作清單按「開始／繼續」，接續尚未完成的工作。";
    }
}

std::string summary(const std::vector<BatchItem>& items) {
    int64_t inScope = 0, done = 0, converted = 0;
    for (const auto& item : items) {
        if (!batchitem::inScope(item)) continue;
        ++inScope;
        if (item.state == BatchState::completed) {
            ++done;
            if (item.conversion) ++converted;
        }
    }
    const int64_t total = int64_t(items.size()), pending = inScope - done, outside = total - inScope;
    std::string text = "共 " + std::to_string(total) + " 份 · ";
    if (converted > 0)
        text += "辨識完成 " + std::to_string(done - converted) + " 份 · 轉檔完成 " + std::to_string(converted) + " 份";
    else
        text += "辨識完成 " + std::to_string(done) + " 份";
    text += " · 待處理 " + std::to_string(pending) + " 份";
    const std::pair<BatchState, const char*> labels[] = {{BatchState::queued, "等待"},       {BatchState::running, "處理中"},
                                                         {BatchState::paused, "已暫停"},     {BatchState::attention, "部分待處理"},
                                                         {BatchState::failed, "未完成"},     {BatchState::cancelled, "已取消"}};
    std::string breakdown;
    for (const auto& [state, label] : labels) {
        const auto count = std::count_if(items.begin(), items.end(), [state = state](const BatchItem& item) {
            return batchitem::inScope(item) && item.state == state;
        });
        if (count > 0) breakdown += (breakdown.empty() ? "" : " · ") + std::string(label) + " " + std::to_string(count) + " 份";
    }
    if (!breakdown.empty()) text += "（" + breakdown + "）";
    if (outside > 0) text += " · 範圍外 " + std::to_string(outside) + " 份";
    return text;
}

std::string row(int64_t position, const BatchItem& item, const ExportHistory& history) {
    const std::string source = filePath(item.source);
    std::string description;
    if (item.conversion) description = "轉為" + batchconversion::displayName(*item.conversion) + " · ";
    description += item.message;
    if (item.exportError) description += "；最近一次另存失敗：" + *item.exportError;
    std::string location = "無副本紀錄";
    if (item.output) {
        location = "佇列最近一次另存 · " + filePath(*item.output);
    } else if (auto found = history.find(item.fingerprint); found != history.end()) {
        location = "歷史副本 · " + found->second;
    }
    return "<tr><td>" + std::to_string(position + 1) + "</td><td>" + escape(fs::path(source).filename().string()) +
           "<small class=\"source\">原件：" + escape(source) + "</small></td><td>" + stateText(item) + "</td><td>" +
           std::to_string(int64_t(std::trunc(item.fraction * 100))) + "%</td><td>" + oneDecimal(item.elapsedSeconds) +
           " 秒</td><td>" + escape(description) + "<p class=\"next\">下一步：" + escape(nextStep(item)) + "</p></td><td>" +
           escape(location) + "</td></tr>";
}

std::string render(const BatchSnapshot& snapshot, const std::string& projectName, const ExportHistory& history,
                   double unixNow) {
    int64_t copies = 0;
    double elapsed = 0;
    for (const auto& item : snapshot.items) {
        if (item.output) ++copies;
        elapsed += item.elapsedSeconds;
    }
    std::string page =
        "<!doctype html><html lang=\"zh-Hant\"><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width\"><title>Ostrell 工作報告</title>\n<style>";
    page += styleSheet;
    page += "</style>\n<h1>工作處理報告</h1><h2>" + escape(projectName) + "</h2><p>產生時間：" +
            escape(clock::iso8601(std::floor(unixNow))) + " · " + escape(summary(snapshot.items)) + " · 有佇列副本紀錄 " +
            std::to_string(copies) + " 份 · 累計 " + oneDecimal(elapsed) + " 秒</p>\n";
    page +=
        "<p>辨識完成不等於人工確認。這份報告含檔名與本機路徑，不是匿名 AI 交接文件。</p><details><summary>報告與副本說明</summary><p>"
        "這是產生當下的工作快照；「待處理」包含範圍內等待、處理中、暫停、失敗及已取消文件；範圍外另計，不會執行，也不刪除歷史。"
        "辨識完成不等於已完成人工確認。本佇列不會自動確認人工檢查；指定轉檔格式或啟用自動另存時會輸出副本。"
        "辨識完成仍可開啟檢查與另存；「歷史副本」來自案件的匯出紀錄。報告列出記錄的路徑，未校驗檔案是否仍存在或符合最新修改。"
        "本報告含本機檔名及路徑，並非供 AI 使用的匿名文件。</p></details>\n";
    page +=
        "<table><thead><tr><th>順序</th><th>文件</th><th>狀態</th><th>進度</th><th>費時</th><th>處理說明</th>"
        "<th>副本來源與位置（未校驗）</th></tr></thead><tbody>";
    for (size_t i = 0; i < snapshot.items.size(); ++i) page += row(int64_t(i), snapshot.items[i], history);
    page += "</tbody></table></html>";
    return page;
}

std::string render(const BatchSnapshot& snapshot, const std::string& projectName, const ExportHistory& history) {
    return render(snapshot, projectName, history, clock::referenceToUnix(clock::referenceDateNow()));
}

}  // namespace velvane::core::BatchReport
