#pragma once
// One numbered export against a case ledger, shared by the tests and their helper process:
// stage the output, commit the ledger from the hook, move the output into place under the name
// of its first number. The output holds the labels the body saw.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "VelvaneCore/export/DocumentExporter.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace numberingtest {

inline velvane::core::BatesNumbering automaticNumbering() {
    return velvane::core::BatesNumbering::make("證-", "", 1, true, 4, "", velvane::core::BatesNumbering::Position::bottomRight,
                                               velvane::core::BatesNumbering::Font::sans, 12);
}

// `stage` is called with 0 before the commit and 1 after it, before the move.
inline velvane::core::CaseNumberReservation numberedExport(const std::filesystem::path& ledgerFolder,
                                                           const std::filesystem::path& outputs, int64_t pages,
                                                           const std::string& fingerprint,
                                                           const std::function<void(int)>& stage = {},
                                                           std::stop_token stop = {}) {
    using namespace velvane::core;
    return DocumentExporter::withCaseNumbers(
        automaticNumbering(), pages, fingerprint, ProjectBatesLedger{ledgerFolder},
        [&](CaseNumberReservation& reservation) {
            const ProjectBatesLedger::Entry& entry = reservation.issued();
            const std::filesystem::path staging = outputs / (".staging-" + fingerprint);
            {
                std::ofstream out(staging, std::ios::trunc);
                for (int64_t page = 1; page <= pages; ++page) out << *reservation.numbering.label(page) << "\n";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // lets exports overlap
            if (stage) stage(0);
            reservation.commit();
            if (stage) stage(1);
            if (!files::renameNoReplace(staging, outputs / std::to_string(entry.first)))
                throw std::runtime_error("output exists");
            return reservation;
        },
        stop);
}

}  // namespace numberingtest
