#include "VelvaneCore/text-model/TextDistribution.h"

#include <algorithm>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::TextGeometry {

namespace {

// Beyond this many edits a shortest script would cost too much memory; the differing middle is
// then taken as removed and inserted whole, which still places every character safely.
constexpr int64_t editLimit = 4'000;

struct Script {
    std::vector<bool> removed;   // over the old scalars
    std::vector<bool> inserted;  // over the new scalars
};

// Myers' shortest edit script over a[from..], b[from..] up to the common suffix.
bool myers(const std::u32string& a, const std::u32string& b, size_t prefix, size_t suffix, Script& script) {
    const int64_t n = int64_t(a.size() - prefix - suffix), m = int64_t(b.size() - prefix - suffix);
    auto A = [&](int64_t i) { return a[prefix + size_t(i)]; };
    auto B = [&](int64_t i) { return b[prefix + size_t(i)]; };
    const int64_t most = std::min<int64_t>(n + m, editLimit);
    std::vector<int64_t> v(size_t(2 * most + 3), 0);
    const int64_t offset = most + 1;
    std::vector<std::vector<int64_t>> trace;
    int64_t found = -1;
    for (int64_t d = 0; d <= most && found < 0; ++d) {
        for (int64_t k = -d; k <= d; k += 2) {
            int64_t x = (k == -d || (k != d && v[size_t(offset + k - 1)] < v[size_t(offset + k + 1)]))
                            ? v[size_t(offset + k + 1)]
                            : v[size_t(offset + k - 1)] + 1;
            int64_t y = x - k;
            while (x < n && y < m && A(x) == B(y)) ++x, ++y;
            v[size_t(offset + k)] = x;
            if (x >= n && y >= m) found = d;
        }
        trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    }
    if (found < 0) return false;
    int64_t x = n, y = m;
    for (int64_t d = found; d > 0; --d) {
        const std::vector<int64_t>& before = trace[size_t(d - 1)];
        auto at = [&](int64_t k) { return before[size_t(k + d - 1)]; };
        const int64_t k = x - y;
        const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
        const int64_t previousK = down ? k + 1 : k - 1;
        const int64_t previousX = at(previousK), previousY = previousX - previousK;
        while (x > previousX && y > previousY) --x, --y;
        if (down)
            script.inserted[prefix + size_t(previousY)] = true;
        else
            script.removed[prefix + size_t(previousX)] = true;
        x = previousX;
        y = previousY;
    }
    return true;
}

Script difference(const std::u32string& a, const std::u32string& b) {
    Script script{std::vector<bool>(a.size(), false), std::vector<bool>(b.size(), false)};
    size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
    size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    if (!myers(a, b, prefix, suffix, script)) {
        for (size_t i = prefix; i < a.size() - suffix; ++i) script.removed[i] = true;
        for (size_t i = prefix; i < b.size() - suffix; ++i) script.inserted[i] = true;
    }
    return script;
}

}  // namespace

std::vector<std::string> distribute(const std::string& replacement, const std::vector<std::string>& pieces) {
    if (pieces.empty()) {
        if (!replacement.empty()) throw RedactError("文字沒有可寫回的位置。");
        return {};
    }
    if (pieces.size() == 1) return {replacement};
    std::u32string old;
    std::vector<size_t> owner;
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::u32string piece = unicode::toUTF32(pieces[i]);
        old += piece;
        owner.insert(owner.end(), piece.size(), i);
    }
    const std::u32string added = unicode::toUTF32(replacement);
    const Script script = difference(old, added);
    std::vector<std::u32string> result(pieces.size());
    size_t k = 0, l = 0, carried = 0;
    bool afterKept = true;
    while (k < added.size()) {
        while (l < old.size() && script.removed[l]) {
            if (afterKept) carried = owner[l];
            afterKept = false;
            ++l;
        }
        if (script.inserted[k]) {
            const size_t piece = !afterKept ? carried : l < old.size() ? owner[l] : old.empty() ? 0 : owner.back();
            result[piece] += added[k++];
            continue;
        }
        if (l >= old.size() || old[l] != added[k]) throw RedactError("無法安全保留 Office 文字格式，停止輸出。");
        result[owner[l]] += added[k];
        afterKept = true;
        carried = 0;
        ++k;
        ++l;
    }
    std::vector<std::string> texts;
    std::string joined;
    for (const std::u32string& piece : result) {
        texts.push_back(unicode::fromUTF32(piece));
        joined += texts.back();
    }
    if (joined != replacement) throw RedactError("Office 替換後文字驗證失敗。");
    return texts;
}

}  // namespace velvane::core::TextGeometry
