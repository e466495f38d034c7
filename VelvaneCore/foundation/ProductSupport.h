#pragma once
// How the product presents itself and asks for help. A problem report carries a short
// description of the installation and at most one error message known to hold no personal data.
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velvane::core {

struct Branding {
    static const std::string& productName();  // "Ostrell"
    static const std::string& tagline();      // the main window's title and headline
    static const std::string& windowTitle() { return tagline(); }
    static const std::string& secondLine();
    // The PNG bytes of the "redaction-icon" resource, or none when missing or unreadable.
    static std::optional<std::string> icon();
    static std::optional<std::string> logoImage() { return icon(); }
};

struct ProductSupport {
    static const std::string& publisher();  // the maker's company name
    static const std::string& rightsNotice();
    static const std::string& website();  // https address without a path
    static const std::string& supportEmail();
    static const std::string& unclassifiedErrorMessage();
    // Messages that carry no personal data, read once from the "support-errors" resource.
    static const std::set<std::string>& knownSupportErrors();

    // The licence terms of the outside components, or a fallback that names the support address.
    static std::string noticesText();
    static std::string thirdPartyNotices() { return noticesText(); }
    // Empty for no message; the message itself when known; the unclassified message otherwise.
    static std::string publicErrorMessage(const std::optional<std::string>& message);
    // The support page with the report in its fragment (never in the query).
    static std::string reportURL(std::string_view version, std::string_view system, std::string_view plan,
                                 std::string_view details, const std::optional<std::string>& error);
    static std::string problemReportURL(std::string_view version, std::string_view system, std::string_view plan,
                                        std::string_view details, const std::optional<std::string>& error) {
        return reportURL(version, system, plan, details, error);
    }
};

}  // namespace velvane::core
