#pragma once

// The lane's per-sample loops, each a single pass that the compiler vectorises. Where the
// toolchain can, each is built twice, for AVX2 and for the baseline instruction set, and the
// loader picks the one the CPU runs.
//
// An output may be the same array as an input (never partly overlapping it): every sample is
// read before its own output is written.

#include <array>

namespace qf::loops
{
// out = in * gain
void scale (float* out, const float* in, float gain, int n) noexcept;

// out += in
void add (float* out, const float* in, int n) noexcept;

// out = (a + b) * gain
void sum (float* out, const float* a, const float* b, float gain, int n) noexcept;

// out = in * gain * gate
void scaleGated (float* out, const float* in, const float* gate, float gain, int n) noexcept;

// out = (a + b) * gain * gate
void sumGated (float* out, const float* a, const float* b, const float* gate, float gain, int n) noexcept;

// A lane's two output channels and what they are blended from. An output may be its own dry
// channel; both wets may be the same channel, from a plugin with one output.
struct StereoBlend
{
    float* out[2];
    const float* dry[2];
    const float* wet[2];
    float wetGain[2];
    bool measure = true; // false: the blends below skip their peak and return 0
};

// out = dry * dryGain + wet * wetGain, per channel; returns the largest |wet * wetGain|.
float blend (const StereoBlend& b, float dryGain, int n) noexcept;

// The same with a gate k per sample, the dry gain going from `shutGain` with the gate shut
// (k = 0) to `openGain` with it open:
// out = dry * (openGain * k + shutGain * (1 - k)) + wet * wetGain * k; returns the largest |wet * wetGain * k|.
float blendGated (const StereoBlend& b, const float* gate, float openGain, float shutGain, int n) noexcept;

// Both again, adding what they would write to what `out` holds: out += (the same expression).
float addBlend (const StereoBlend& b, float dryGain, int n) noexcept;
float addBlendGated (const StereoBlend& b, const float* gate, float openGain, float shutGain, int n) noexcept;

// out[c] = in[c] * gain[c] for both channels; returns the largest |out|. An output may be either
// input.
float scalePair (const std::array<float*, 2>& out, const std::array<const float*, 2>& in, const float (&gain)[2], int n) noexcept;

// The largest |a| and |b|.
float peak (const float* a, const float* b, int n) noexcept;

// A straight line from `start`, moving by `delta` per sample until it reaches 0 or 1, where it
// stays: out[i] = clamp (start + (i + 1) * delta). Returns the last value (start when n is 0).
float ramp (float* out, float start, float delta, int n) noexcept;
} // namespace qf::loops
