#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdlib>

#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/platform/FileURL.h"
#include "WorkerTestSupport.h"

namespace workertest {

namespace fs = std::filesystem;
using namespace velvane::core;

namespace {
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}
}  // namespace

std::string cairoPDF(int pages, const std::string& text, double width, double height) {
    std::string out;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendToString, &out, width, height);
    cairo_t* cr = cairo_create(surface);
    for (int page = 0; page < pages; ++page) {
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 14);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, 72, 100);
        cairo_show_text(cr, text.c_str());
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return out;
}

UUID addToNewCase(const fs::path& dataRoot, const std::string& fingerprint, const fs::path& source) {
    ProjectStore store(dataRoot / "Projects");
    const CaseProject created = store.appendNewCase("案件", false, true);
    store.update([&](ProjectStore::Catalog& catalog) {
        for (auto& project : catalog.projects)
            if (project.id == created.id)
                project.documents.push_back(ProjectDocument{fingerprint, fileurl::encode(source), {}, {}, {}});
    });
    return created.id;
}

BatchItem runningItem(const fs::path& source, const std::string& fingerprint) {
    BatchItem item;
    item.id = UUID::random();
    item.fingerprint = fingerprint;
    item.source = fileurl::encode(source);
    item.state = BatchState::running;
    item.attempt = UUID::random();
    item.attempts = 1;
    item.message = "處理中";
    item.updatedAt = 1000;
    return item;
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace workertest
