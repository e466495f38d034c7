#pragma once
// The parsers that read outside bytes, as the fuzz harnesses and the hardening tests feed them.
// Each returns the refusal's message ("" when the input was accepted); any other exception, a
// crash or a sanitizer report is a fault.
#include <string>
#include <string_view>

namespace velvane::fuzz {

// An ONNX model file, loaded and then run on small float inputs.
std::string onnxModel(std::string_view bytes);
// A chat template, parsed and rendered with a short conversation.
std::string chatTemplate(std::string_view bytes);
// A safetensors file, mapped; every tensor's first and last byte is read.
std::string safeTensors(std::string_view bytes);
// Canonical JSON read, written, read and written again: the two writes must be equal.
std::string canonicalJSON(std::string_view bytes);
// A stored analysis progress record, loaded through the progress store.
std::string progressRecord(std::string_view bytes);
// The same bytes as each stored record that the other stores read back: a history record, a
// job record, a batch queue and the case catalog, each through its store: one line per reader,
// "history: <refusal>" and so on ("listing" for the history list, which passes damage over).
std::string storedRecord(std::string_view bytes);

// A stored case search index: decoded, checked, and when it decodes written and read back to the
// same record.
std::string caseSearchCache(std::string_view bytes);
// A stored case citation journal: decoded and replayed; a journal that passes is written and read
// back to the same record.
std::string caseReferenceJournal(std::string_view bytes);
// The same bytes opened as a Word, an Excel and a PowerPoint package, each written back with its
// own texts when it opens: one line per format, "docx: <refusal>" and so on.
std::string officePackage(std::string_view bytes);

}  // namespace velvane::fuzz
