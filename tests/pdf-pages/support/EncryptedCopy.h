#pragma once
// An AES-256 copy of a PDF, for tests of commands that must refuse encrypted input.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <string>

namespace velvane::testsupport {

// An empty user password opens the copy without one (owner password only).
inline void writeEncryptedCopy(const std::filesystem::path& in, const std::filesystem::path& out,
                               const std::string& user, const std::string& owner) {
    QPDF pdf;
    pdf.processFile(in.c_str());
    std::string target = out.string();  // the writer keeps the name until it writes
    QPDFWriter writer(pdf, target.c_str());
    writer.setR6EncryptionParameters(user.c_str(), owner.c_str(), true, true, true, true, true, true, qpdf_r3p_full, true);
    writer.write();
}

}  // namespace velvane::testsupport
