#include "tests/pdf-pages/support/PopplerView.h"

#include <cairo.h>
#include <poppler.h>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace velvane::testsupport {

bool RGB::near(const RGB& other, int tolerance) const {
    return std::abs(r - other.r) <= tolerance && std::abs(g - other.g) <= tolerance && std::abs(b - other.b) <= tolerance;
}

RGB RenderedPage::at(double x, double y) const {
    int px = int(std::floor(x * scale)), py = int(std::floor((pageHeight - y) * scale));
    if (px < 0 || py < 0 || px >= width || py >= height) return {-1, -1, -1};
    uint32_t v = argb[size_t(py) * size_t(width) + size_t(px)];
    return {int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)};
}

PopplerView::PopplerView(const std::filesystem::path& path, const std::string& password) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, nullptr);
    document_ = poppler_document_new_from_file(uri, password.empty() ? nullptr : password.c_str(), &error);
    g_free(uri);
    if (error) g_error_free(error);
}

PopplerView::~PopplerView() {
    if (document_) g_object_unref(document_);
}

int PopplerView::pageCount() const { return document_ ? poppler_document_get_n_pages(document_) : 0; }

std::pair<double, double> PopplerView::pageSize(int index) const {
    PopplerPage* page = poppler_document_get_page(document_, index);
    double w = 0, h = 0;
    poppler_page_get_size(page, &w, &h);
    g_object_unref(page);
    return {w, h};
}

std::string PopplerView::pageLabel(int index) const {
    PopplerPage* page = poppler_document_get_page(document_, index);
    gchar* label = poppler_page_get_label(page);
    std::string text = label ? label : "";
    g_free(label);
    g_object_unref(page);
    return text;
}

std::vector<std::pair<int, std::string>> PopplerView::outline() const {
    std::vector<std::pair<int, std::string>> items;
    std::function<void(PopplerIndexIter*, int)> walk = [&](PopplerIndexIter* iter, int depth) {
        do {
            PopplerAction* action = poppler_index_iter_get_action(iter);
            items.emplace_back(depth, action->any.title ? action->any.title : "");
            poppler_action_free(action);
            if (PopplerIndexIter* child = poppler_index_iter_get_child(iter)) {
                walk(child, depth + 1);
                poppler_index_iter_free(child);
            }
        } while (poppler_index_iter_next(iter));
    };
    if (PopplerIndexIter* iter = poppler_index_iter_new(document_)) {
        walk(iter, 1);
        poppler_index_iter_free(iter);
    }
    return items;
}

std::vector<std::pair<std::string, bool>> PopplerView::layers() const {
    std::vector<std::pair<std::string, bool>> result;
    std::function<void(PopplerLayersIter*)> walk = [&](PopplerLayersIter* iter) {
        do {
            if (PopplerLayer* layer = poppler_layers_iter_get_layer(iter)) {
                result.emplace_back(poppler_layer_get_title(layer), poppler_layer_is_visible(layer));
                g_object_unref(layer);
            } else if (gchar* title = poppler_layers_iter_get_title(iter)) {
                result.emplace_back(title, false);
                g_free(title);
            }
            if (PopplerLayersIter* child = poppler_layers_iter_get_child(iter)) {
                walk(child);
                poppler_layers_iter_free(child);
            }
        } while (poppler_layers_iter_next(iter));
    };
    if (PopplerLayersIter* iter = poppler_layers_iter_new(document_)) {
        walk(iter);
        poppler_layers_iter_free(iter);
    }
    return result;
}

std::vector<int> PopplerView::selectedChoices(const std::string& fieldName) const {
    std::vector<int> selected;
    for (int p = 0; p < pageCount(); ++p) {
        PopplerPage* page = poppler_document_get_page(document_, p);
        GList* mapping = poppler_page_get_form_field_mapping(page);
        for (GList* item = mapping; item; item = item->next) {
            auto* map = static_cast<PopplerFormFieldMapping*>(item->data);
            gchar* name = poppler_form_field_get_name(map->field);
            bool match = name && fieldName == name;
            g_free(name);
            if (!match || poppler_form_field_get_field_type(map->field) != POPPLER_FORM_FIELD_CHOICE) continue;
            selected.clear();
            for (int i = 0; i < poppler_form_field_choice_get_n_items(map->field); ++i)
                if (poppler_form_field_choice_is_item_selected(map->field, i)) selected.push_back(i);
        }
        poppler_page_free_form_field_mapping(mapping);
        g_object_unref(page);
    }
    return selected;
}

int PopplerView::annotationCount(int index) const {
    PopplerPage* page = poppler_document_get_page(document_, index);
    GList* mapping = poppler_page_get_annot_mapping(page);
    int count = int(g_list_length(mapping));
    poppler_page_free_annot_mapping(mapping);
    g_object_unref(page);
    return count;
}

bool PopplerView::mayPrint() const { return poppler_document_get_permissions(document_) & POPPLER_PERMISSIONS_OK_TO_PRINT; }

bool PopplerView::mayModify() const {
    return poppler_document_get_permissions(document_) & POPPLER_PERMISSIONS_OK_TO_MODIFY;
}

RenderedPage PopplerView::render(int index, double scale) const {
    PopplerPage* page = poppler_document_get_page(document_, index);
    double w = 0, h = 0;
    poppler_page_get_size(page, &w, &h);
    RenderedPage rendered;
    rendered.scale = scale;
    rendered.pageHeight = h;
    rendered.width = int(std::ceil(w * scale));
    rendered.height = int(std::ceil(h * scale));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rendered.width, rendered.height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    poppler_page_render(page, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    int stride = cairo_image_surface_get_stride(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    rendered.argb.resize(size_t(rendered.width) * size_t(rendered.height));
    for (int y = 0; y < rendered.height; ++y)
        for (int x = 0; x < rendered.width; ++x)
            rendered.argb[size_t(y) * size_t(rendered.width) + size_t(x)] =
                *reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride) + size_t(x) * 4);
    cairo_surface_destroy(surface);
    g_object_unref(page);
    return rendered;
}

}  // namespace velvane::testsupport
