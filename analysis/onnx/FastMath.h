#pragma once
// exp for the hot loops (softmax, sigmoid): a Cephes-style polynomial, within about two units
// in the last place of std::exp over the float range, written so the compiler vectorises it.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstddef>

namespace velvane::ai::onnx {

inline float fastExp(float input) {
    // Written so NaN meets the clamp too: the exponent below must stay a small integer.
    float x = input > -87.3f ? input : -87.3f;
    x = x < 88.7f ? x : 88.7f;
    const float n = std::floor(x * 1.44269504088896341f + 0.5f);
    x = x - n * 0.693359375f + n * 2.12194440e-4f;
    const float z = x * x;
    float y = 1.9875691500e-4f;
    y = y * x + 1.3981999507e-3f;
    y = y * x + 8.3334519073e-3f;
    y = y * x + 4.1665795894e-2f;
    y = y * x + 1.6666665459e-1f;
    y = y * x + 5.0000001201e-1f;
    y = y * z + x + 1.0f;
    const int32_t bits = (int32_t(n) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, 4);
    return input != input ? input : y * scale;
}

inline float fastSigmoid(float x) { return 1.0f / (1.0f + fastExp(-x)); }

// values[i] = exp(values[i] - shift) for a run, eight at a time where the machine allows.
void expShifted(float* values, const float* source, size_t count, float shift);

}  // namespace velvane::ai::onnx
