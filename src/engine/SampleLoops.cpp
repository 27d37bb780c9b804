/*
 * Inner loops that scale, mix, gate, blend and measure blocks of float samples, plus a clamped
 * ramp. The four blend entry points are thin wrappers over one template, `blendWith`, which takes
 * the gains of each sample from a small callable and is instantiated with or without adding and
 * measuring. Peaks travel through the loops as integers and become floats again only on return.
 * Nothing here keeps state between calls or checks a pointer, so each array must hold `n` samples.
 */
#include "engine/SampleLoops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

// Promises the compiler that the loop's arrays do not partly overlap.
#if defined(__clang__)
#define QF_VECTOR_LOOP _Pragma ("clang loop vectorize(assume_safety)")
#elif defined(__GNUC__)
#define QF_VECTOR_LOOP _Pragma ("GCC ivdep")
#elif defined(_MSC_VER)
#define QF_VECTOR_LOOP __pragma (loop (ivdep))
#else
#define QF_VECTOR_LOOP
#endif

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QF_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
// Asked as well as `__has_feature`, which GCC may lack; if both answer, the two identical
// definitions are legal.
#define QF_THREAD_SANITIZER 1
#endif

// ELF platforms resolve multi-versioned functions at load time; elsewhere one version is built.
// ThreadSanitizer instruments the resolvers, which run before its runtime is up.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__)) && ! defined(QF_THREAD_SANITIZER)
#define QF_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
#define QF_CLONES
#endif

namespace qf::loops
{
namespace
{
    // Peaks are kept as the bit patterns of magnitudes: for non-negative floats these order like the
    // values, and an integer maximum vectorises where a float one does not.
    inline std::int32_t magnitudeBits (float x) noexcept
    {
        std::int32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        // Clearing the sign bit gives the magnitude: -0.5 is 0xbf000000 and becomes 0x3f000000,
        // which is 0.5. NaN patterns lie above infinity's, so a NaN sample wins the maximum and
        // comes back as the peak.
        return bits & 0x7fffffff;
    }

    inline float fromBits (std::int32_t bits) noexcept
    {
        float x;
        std::memcpy (&x, &bits, sizeof (x));
        return x;
    }
} // namespace

QF_CLONES void scale (float* out, const float* in, float gain, int n) noexcept
{
    // With `out` equal to `in`, each dependency stays within one `i`, so the promise holds. With
    // `out` at `in + 1` it would not, and the result would depend on the vector width.
    QF_VECTOR_LOOP
    for (int i = 0; i < n; ++i)
        out[i] = in[i] * gain;
}

QF_CLONES void add (float* out, const float* in, int n) noexcept
{
    QF_VECTOR_LOOP
    for (int i = 0; i < n; ++i)
        out[i] += in[i];
}

QF_CLONES void sum (float* out, const float* a, const float* b, float gain, int n) noexcept
{
    QF_VECTOR_LOOP
    for (int i = 0; i < n; ++i)
        out[i] = (a[i] + b[i]) * gain;
}

QF_CLONES void scaleGated (float* out, const float* in, const float* gate, float gain, int n) noexcept
{
    QF_VECTOR_LOOP
    for (int i = 0; i < n; ++i)
        out[i] = in[i] * gain * gate[i];
}

QF_CLONES void sumGated (float* out, const float* a, const float* b, const float* gate, float gain, int n) noexcept
{
    QF_VECTOR_LOOP
    for (int i = 0; i < n; ++i)
        out[i] = (a[i] + b[i]) * gain * gate[i];
}

namespace
{
    // Every blend: `gainsAt (i)` gives sample i's dry gain and how far the gate lets the wet in.
    template <bool addToOut, bool measure, typename GainsAt>
    inline float blendWith (const StereoBlend& b, int n, GainsAt gainsAt) noexcept
    {
        // Copied to locals because a store through a float pointer might, for all the compiler
        // knows, change `b.wetGain`, forcing reloads inside the loop.
        float *out0 = b.out[0], *out1 = b.out[1];
        const float *dry0 = b.dry[0], *dry1 = b.dry[1], *wet0 = b.wet[0], *wet1 = b.wet[1];
        const float wetGain0 = b.wetGain[0], wetGain1 = b.wetGain[1];
        std::int32_t peak = 0;

        QF_VECTOR_LOOP
        for (int i = 0; i < n; ++i)
        {
            const auto [dryGain, k] = gainsAt (i);
            // The wet parts are kept apart from the dry, since the peak covers them alone.
            const float w0 = wet0[i] * wetGain0 * k, w1 = wet1[i] * wetGain1 * k;
            const float v0 = dry0[i] * dryGain + w0, v1 = dry1[i] * dryGain + w1;

            if constexpr (addToOut)
            {
                // With `out` as its own dry channel, this gives dry * (1 + dryGain) + wet.
                out0[i] += v0;
                out1[i] += v1;
            }
            else
            {
                out0[i] = v0;
                out1[i] = v1;
            }

            if constexpr (measure)
                peak = std::max (peak, std::max (magnitudeBits (w0), magnitudeBits (w1)));
        }

        return fromBits (peak);
    }

    // The blend with its peak, or without it when nobody reads it.
    template <bool addToOut, typename GainsAt>
    inline float blendMeasuredOrNot (const StereoBlend& b, int n, GainsAt gainsAt) noexcept
    {
        // The flag is tested once per block, and the loop it selects has no test in it.
        return b.measure ? blendWith<addToOut, true> (b, n, gainsAt) : blendWith<addToOut, false> (b, n, gainsAt);
    }

    template <bool addToOut>
    inline float blendAt (const StereoBlend& b, float dryGain, int n) noexcept
    {
        return blendMeasuredOrNot<addToOut> (b, n, [dryGain] (int)
                                             { return std::pair (dryGain, 1.0f); });
    }

    template <bool addToOut>
    inline float blendGatedAt (const StereoBlend& b, const float* gate, float openGain, float shutGain, int n) noexcept
    {
        return blendMeasuredOrNot<addToOut> (b, n, [=] (int i)
                                             {
                                                 // The gate crossfades the dry gain while scaling the
                                                 // wet: with `openGain` 0.2, `shutGain` 1 and k =
                                                 // 0.25, the dry gain is 0.05 + 0.75 = 0.8.
                                                 const float k = gate[i];
                                                 return std::pair (openGain * k + shutGain * (1.0f - k), k); });
    }
} // namespace

// The templates carry no clone attribute: they get AVX2 code by being inlined into these entry
// points.
QF_CLONES float blend (const StereoBlend& b, float dryGain, int n) noexcept { return blendAt<false> (b, dryGain, n); }

QF_CLONES float addBlend (const StereoBlend& b, float dryGain, int n) noexcept { return blendAt<true> (b, dryGain, n); }

QF_CLONES float blendGated (const StereoBlend& b, const float* gate, float openGain, float shutGain, int n) noexcept
{
    return blendGatedAt<false> (b, gate, openGain, shutGain, n);
}

QF_CLONES float addBlendGated (const StereoBlend& b, const float* gate, float openGain, float shutGain, int n) noexcept
{
    return blendGatedAt<true> (b, gate, openGain, shutGain, n);
}

QF_CLONES float scalePair (const std::array<float*, 2>& out, const std::array<const float*, 2>& in, const float (&gain)[2],
                           int n) noexcept
{
    float *out0 = out[0], *out1 = out[1];
    const float *in0 = in[0], *in1 = in[1];
    const float gain0 = gain[0], gain1 = gain[1];
    std::int32_t largest = 0;

    QF_VECTOR_LOOP
    for (int i = 0; i < n; ++i)
    {
        // Both inputs are read before either output is written, so the channels can be swapped in
        // place.
        const float v0 = in0[i] * gain0, v1 = in1[i] * gain1;
        out0[i] = v0;
        out1[i] = v1;
        largest = std::max (largest, std::max (magnitudeBits (v0), magnitudeBits (v1)));
    }

    return fromBits (largest);
}

QF_CLONES float peak (const float* a, const float* b, int n) noexcept
{
    std::int32_t largest = 0;

    QF_VECTOR_LOOP
    for (int i = 0; i < n; ++i)
        largest = std::max (largest, std::max (magnitudeBits (a[i]), magnitudeBits (b[i])));

    return fromBits (largest);
}

QF_CLONES float ramp (float* out, float start, float delta, int n) noexcept
{
    if (n <= 0)
        return start;

    // Only the moving part is computed; one sample past the rail's crossing makes sure the
    // clamped line has landed on it before the rest is filled.
    const float rail = delta < 0.0f ? 0.0f : 1.0f;
    const float distance = std::abs (rail - start);
    // From 0.5 by 0.2, ceil (2.5) + 1 = 4 samples are computed: 0.7, 0.9, 1, 1. The minimum is
    // taken in float because a tiny `delta` gives a quotient too large for an int. A zero `delta`
    // never reaches the division.
    const int moving = delta == 0.0f || distance == 0.0f ? 0 : (int) std::min ((float) n, std::ceil (distance / std::abs (delta)) + 1.0f);

    QF_VECTOR_LOOP
    for (int i = 0; i < moving; ++i)
    {
        // Computed from the index, not accumulated: iterations stay independent and rounding
        // errors do not add up.
        const float v = start + (float) (i + 1) * delta;
        out[i] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }

    if (moving == n)
        return out[n - 1];

    // A zero `delta` holds `start` as given, without clamping it.
    std::fill (out + moving, out + n, delta == 0.0f ? start : rail);
    return out[n - 1];
}
} // namespace qf::loops
