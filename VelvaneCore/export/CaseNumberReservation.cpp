#include "VelvaneCore/export/CaseNumberReservation.h"

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::core {

namespace {

int64_t chooseStart(const BatesNumbering& requested, const std::vector<ProjectBatesLedger::Entry>& entries) {
    if (entries.empty()) return requested.automaticStart ? 1 : requested.start;
    const int64_t last = entries.back().last;
    const int64_t start = requested.automaticStart ? last + 1 : requested.start;
    if (last >= start) throw RedactError(CaseNumberReservation::usedUpToMessage(last));
    return start;
}

// A label of the new range must not read as a label that an entry of another format issued.
void refuseClashingFormats(const BatesNumbering& numbering, int64_t last,
                           const std::vector<ProjectBatesLedger::Entry>& entries) {
    std::vector<const ProjectBatesLedger::Entry*> foreign;
    for (const ProjectBatesLedger::Entry& entry : entries)
        if (entry.prefix != numbering.prefix || entry.suffix != numbering.suffix) foreign.push_back(&entry);
    if (foreign.empty()) return;
    for (int64_t number = numbering.start; number <= last; ++number) {
        const std::string label =
            BatesNumbering::formatLabel(numbering.prefix, number, numbering.digits, numbering.suffix);
        for (const ProjectBatesLedger::Entry* entry : foreign)
            if (entry->matches(label)) throw RedactError(CaseNumberReservation::clashMessage);
    }
}

}  // namespace

std::string CaseNumberReservation::usedUpToMessage(int64_t lastIssued) {
    return "案件已使用至第 " + std::to_string(lastIssued) + " 號；請留白接續，或輸入更大的起號。";
}

CaseNumberReservation CaseNumberReservation::reserve(const BatesNumbering& requested, int64_t pageCount,
                                                     const std::string& fingerprint,
                                                     const ProjectBatesLedger& ledger, std::stop_token stop) {
    ProjectBatesLedger::State state = ledger.load();
    BatesNumbering numbering = requested.withStart(chooseStart(requested, state.entries));
    // Also refuses an output without pages: a range whose last is below its first would block
    // every later numbered export of the case.
    numbering.checkRange(pageCount);
    const int64_t last = numbering.start + numbering.numberCount(pageCount) - 1;
    refuseClashingFormats(numbering, last, state.entries);

    state.entries.push_back(ProjectBatesLedger::Entry{fingerprint, numbering.start, last, numbering.digits,
                                                      numbering.prefix, numbering.suffix});
    CaseNumberReservation reservation;
    reservation.numbering = numbering;
    reservation.entries = state.entries;
    reservation.commit = [ledger, state, stop] { ledger.save(state, stop); };
    return reservation;
}

}  // namespace velvane::core
