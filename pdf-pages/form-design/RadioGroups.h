#pragma once
// --radio-buttons IN [OUT]: the radio widgets of a document with their groups and states, and
// the rewrite of states, selection, export values and group flags from the same inventory.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <nlohmann/json.hpp>

#include <string>

#include "pdf-pages/ToolSupport.h"

namespace velvane::pdfpages {

int radioCommand(const CommandCall& call);

nlohmann::json radioInfo(QPDF& pdf);
void writeRadios(QPDF& pdf, const nlohmann::json& request);

// The widget's /AP /N, whatever it is (null when absent).
QPDFObjectHandle radioStates(QPDFObjectHandle widget);
// The one state name of /AP /N besides /Off, without its slash.
std::string radioOption(QPDFObjectHandle widget);
// UTF-8 bytes as text; throws "Invalid radio string" for anything else.
std::string pdfRadioString(const std::string& bytes);

}  // namespace velvane::pdfpages
