#include "analysis/onnx/Broadcast.h"

#include <algorithm>

#include "analysis/onnx/ModelError.h"

namespace velvane::ai::onnx {

Shape broadcastShapes(const Shape& a, const Shape& b) {
    size_t rank = std::max(a.size(), b.size());
    Shape out(rank);
    for (size_t i = 0; i < rank; ++i) {
        int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1)
            throw ModelError("無法廣播張量形狀 " + shapeText(a) + " 與 " + shapeText(b) + "。");
        out[i] = da == 1 ? db : da;
    }
    return out;
}

int64_t BroadcastPlan::rows() const {
    int64_t r = 1;
    for (size_t i = 0; i + 1 < dims.size(); ++i) r *= dims[i];
    return r;
}

void BroadcastPlan::rowOffsets(int64_t row, int64_t& offsetA, int64_t& offsetB) const {
    offsetA = 0;
    offsetB = 0;
    for (size_t i = dims.size() - 1; i-- > 0;) {
        int64_t index = row % dims[i];
        row /= dims[i];
        offsetA += index * stridesA[i];
        offsetB += index * stridesB[i];
    }
}

BroadcastPlan planBroadcast(const Shape& a, const Shape& b, const Shape& out) {
    size_t rank = out.size();
    auto padded = [rank](const Shape& s) {
        Shape p(rank - s.size(), 1);
        p.insert(p.end(), s.begin(), s.end());
        return p;
    };
    Shape pa = padded(a), pb = padded(b);
    // Per output dimension: is it repeated (size 1) in A, in B?
    BroadcastPlan plan;
    int lastA = -1, lastB = -1;  // broadcast status of the previous kept dimension
    for (size_t i = 0; i < rank; ++i) {
        if (out[i] == 1) continue;
        int ra = pa[i] == 1 ? 1 : 0;
        int rb = pb[i] == 1 ? 1 : 0;
        if (!plan.dims.empty() && ra == lastA && rb == lastB) {
            plan.dims.back() *= out[i];
        } else {
            plan.dims.push_back(out[i]);
            plan.stridesA.push_back(ra);  // temporarily the status
            plan.stridesB.push_back(rb);
        }
        lastA = ra;
        lastB = rb;
    }
    if (plan.dims.empty()) {
        plan.dims.push_back(1);
        plan.stridesA.push_back(1);
        plan.stridesB.push_back(1);
        return plan;
    }
    // Turn statuses into element strides, innermost first.
    int64_t sa = 1, sb = 1;
    for (size_t i = plan.dims.size(); i-- > 0;) {
        bool repeatA = plan.stridesA[i] == 1, repeatB = plan.stridesB[i] == 1;
        plan.stridesA[i] = repeatA ? 0 : sa;
        plan.stridesB[i] = repeatB ? 0 : sb;
        if (!repeatA) sa *= plan.dims[i];
        if (!repeatB) sb *= plan.dims[i];
    }
    return plan;
}

}  // namespace velvane::ai::onnx
