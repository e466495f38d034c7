#pragma once
// The review record of one document: masks, the entities they stand for with the pseudonym
// numbers of persons, the user's and the inherited decisions, the organisations that stay
// readable, and the document's ties to a case. A plain value; its owner serialises changes.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/CaseProject.h"
#include "VelvaneCore/records/ProjectBinding.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/records/CopiedIdentityDecision.h"
#include "VelvaneCore/records/PageTransferSnapshot.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/records/InheritedIdentityState.h"
#include "VelvaneCore/records/MaskEdit.h"
#include "VelvaneCore/records/ReviewGroup.h"

namespace velvane::core {

using PageSet = std::set<int64_t>;

class DocumentReview {
public:
    struct Entity {
        UUID id;
        std::optional<PIIKind> kind;
        std::string canonical;
        std::optional<int64_t> number;
        std::optional<std::string> inheritedReplacement;

        bool operator==(const Entity&) const = default;
        // The inherited replacement, else the masked name with the number mark, else none.
        std::optional<std::string> readableLabel() const;
        nlohmann::json toJSON() const;
        static Entity fromJSON(const nlohmann::json& value);
    };

    using MaskEdit = velvane::core::MaskEdit;

    // A mask of the source review and the mask carried for one span of text it covers.
    struct CarryingPair {
        UUID sourceMask;
        Mask carried;
    };
    // Finds or adds the case person of no kind for a text under a hand-drawn box (the case store).
    using ManualBindingProvider = std::function<ProjectBinding(const std::string& text, const UUID& projectID)>;

    // Fields, in stored order.
    std::optional<UUID> initializationID;
    std::optional<UUID> storageToken;
    std::optional<bool> reversibleOutput;
    std::optional<std::string> readableScope;
    std::optional<bool> retainNameEnding;
    std::vector<Mask> masks;
    std::set<std::string> allowedOrganizations;
    std::vector<Entity> entities;
    std::map<UUID, UUID> membership;
    std::map<UUID, bool> explicitDecisions;
    std::optional<std::set<UUID>> inheritedDecisions;
    int64_t nextPersonNumber = 1;
    std::optional<std::map<UUID, std::string>> groupRoles;
    std::optional<UUID> projectID;
    std::optional<std::map<UUID, ProjectBinding>> projectBindings;
    std::optional<std::map<UUID, InheritedIdentityState>> inheritedIdentityStates;

    // An empty record with nothing set (the base of reading and of derived records).
    DocumentReview() = default;
    // A new review: a fresh readable scope, the masks added in mask order.
    DocumentReview(const std::vector<Mask>& masks, std::set<std::string> allowedOrganizations, bool retainNameEnding);

    bool operator==(const DocumentReview&) const = default;

    // Record: adding masks and numbering persons.
    void add(Mask mask);
    Entity makeEntity(const Mask& mask, bool numbered);
    bool isAllowedOrganization(const Mask& mask) const;
    // Adds the masks of a re-analysed page that do not repeat a mask already there.
    void mergeRetriedMasks(const std::vector<Mask>& retried, int64_t page);
    void addRetryMasks(const std::vector<Mask>& retried, int64_t page) { mergeRetriedMasks(retried, page); }
    void setRetainNameEnding(bool value);
    // Sorted by page, top, left, then kind raw text; stable.
    static void sortInMaskOrder(std::vector<Mask>& masks);

    // Groups and decisions.
    std::vector<ReviewGroup> groups() const;
    // Lower-case group identifier → "pending" or "detached", for groups with masks.
    std::map<std::string, std::string> identityStates() const;
    std::string decisionLabel(const Mask& mask) const;
    bool recordExplicitDecision(const UUID& mask, bool enabled);
    PageSet setMaskEnabled(const UUID& mask, bool enabled);
    PageSet setMasksEnabled(const std::set<UUID>& ids, bool enabled);
    PageSet setGroupsEnabled(const std::set<UUID>& groups, bool enabled, const std::optional<PageSet>& pages = {});
    PageSet setGroupEnabled(const UUID& group, bool enabled, const std::optional<PageSet>& pages = {});
    PageSet setAllowedOrganizations(std::set<std::string> names);

    // Persons, roles and case bindings.
    std::optional<ProjectBinding> binding(const UUID& entity) const;
    bool hasUnconfirmedBindings() const;
    PageSet applyProjectBindings(const UUID& projectID, const std::map<UUID, ProjectBinding>& bindings);
    std::optional<InheritedIdentityState> identityState(const UUID& entity) const;
    std::optional<std::string> pendingIdentityLabel(const UUID& entity) const;
    std::optional<std::vector<CopiedIdentityDecision>> copiedIdentityDecisions(int64_t page) const;
    std::optional<std::string> groupRole(const UUID& entity) const;
    void setRole(const std::string& role, const UUID& entity);
    PageSet mergePerson(const UUID& source, const UUID& target);
    PageSet splitOccurrence(const UUID& mask);

    // Mask edits, signature and decision digest.
    std::optional<MaskEdit> recordMaskEdit(const std::function<void(DocumentReview&)>& change);
    void apply(const MaskEdit& edit, MaskEdit::Direction direction);
    std::string signature() const;        // throws std::invalid_argument for a non-finite number
    std::string decisionDigest() const;   // likewise
    std::string stateDigest() const { return decisionDigest(); }

    // Manual text boxes.
    DocumentReview derivedReview(const std::vector<CarryingPair>& pairs, const ManualBindingProvider& store,
                                 bool reversible) const;
    static UUID derivedManualIdentifier(const UUID& sourceMask, const std::string& text);
    PageSet enableMasks(const PageSet& pages);
    std::optional<UUID> group(const UUID& mask) const;

    // New work built from page snapshots; refuses incomplete or contradicting sources.
    static DocumentReview newWork(const std::vector<PageTransferSnapshot>& pages, const CaseProject* project,
                                  bool retainNameEnding, std::set<std::string> allowedOrganizations,
                                  std::optional<bool> reversibleOutput, std::stop_token stop = {});

    // Enabled supplementary marks on the pages that the current rules would not make, less those
    // the user decided on.
    std::set<UUID> unreliablePropagatedMaskIDs(const std::vector<TextRegion>& regions, const PageSet& pages) const;

    // Stored form.
    nlohmann::json toJSON() const;
    static DocumentReview fromJSON(const nlohmann::json& value);  // throws JSONFieldError

    // Helpers shared by the implementation files.
    const Entity* entity(const UUID& id) const;
    Mask* findMask(const UUID& id);
    const Mask* findMask(const UUID& id) const;
    bool isInUse(const UUID& entity) const;
};

// Unicode text equality: canonically equivalent sequences are equal.
bool sameText(const std::string& a, const std::string& b);

}  // namespace velvane::core
