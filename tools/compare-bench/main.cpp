// compare-bench [FOLDER]: writes two versions of a 10- and a 100-page document (every tenth page
// changed), compares them by text and by appearance in a child process each, and prints pages
// per second and the child's peak resident memory.
#include <cairo-pdf.h>
#include <pango/pangocairo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "VelvaneCore/comparison/PDFComparison.h"
#include "VelvaneCore/comparison/PDFVisualComparison.h"

namespace fs = std::filesystem;

namespace {

void writeDocument(const fs::path& file, int pages, bool changed) {
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK TC 11");
    pango_layout_set_font_description(layout, font);
    for (int page = 0; page < pages; ++page) {
        for (int line = 0; line < 40; ++line) {
            std::string text = "第 " + std::to_string(page + 1) + " 頁第 " + std::to_string(line + 1) +
                               " 行：本契約雙方同意依下列條款履行義務 " + std::to_string(page * 40 + line);
            if (changed && page % 10 == 3 && line == 7) text += "（修訂）";
            pango_layout_set_text(layout, text.c_str(), -1);
            cairo_move_to(cr, 56, 50 + 18 * line);
            pango_cairo_show_layout(cr, layout);
        }
        cairo_show_page(cr);
    }
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

// Runs the work in a child; returns (seconds, peak resident KiB of the child).
std::pair<double, long> measured(const std::function<void()>& work) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {-1, -1};
    pid_t pid = ::fork();
    if (pid == 0) {
        auto start = std::chrono::steady_clock::now();
        work();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        [[maybe_unused]] auto n = ::write(pipeEnds[1], &seconds, sizeof seconds);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    double seconds = -1;
    [[maybe_unused]] auto n = ::read(pipeEnds[0], &seconds, sizeof seconds);
    ::close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return {seconds, usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
    fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "compare-bench";
    fs::create_directories(folder);
    std::printf("pages  mode    seconds  pages/s  peak MiB\n");
    for (int pages : {10, 100}) {
        fs::path before = folder / ("before-" + std::to_string(pages) + ".pdf");
        fs::path after = folder / ("after-" + std::to_string(pages) + ".pdf");
        writeDocument(before, pages, false);
        writeDocument(after, pages, true);
        auto text = measured([&] { velvane::core::PDFComparison::compare(before, after); });
        auto visual = measured([&] { velvane::core::PDFVisualComparison::compare(before, after, 1200, 8); });
        for (auto [name, m] : {std::pair{"text", text}, std::pair{"visual", visual}})
            std::printf("%5d  %-6s  %7.2f  %7.1f  %8.1f\n", pages, name, m.first, 2.0 * pages / m.first,
                        static_cast<double>(m.second) / 1024.0);
    }
    return 0;
}
