/*
 * Checks the sample loops in qf::loops: clamped ramps, dry and wet blends, input fills and the
 * scaling of a channel pair where it lies. The tests feed them short fixed cases or random signals
 * from fixed seeds, then compare the result with the same arithmetic written out per sample, or
 * with a sibling loop that has to agree. Peaks that the loops return are checked along with the
 * samples. Comparisons against a formula mostly allow for float rounding, while those between two
 * loops demand identical bits. The tests share nothing but the signal generator, so they can run
 * in any order.
 */
#include "engine/SampleLoops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace
{
std::vector<float> randomSignal (int n, unsigned seed)
{
    // The same seed gives the same signal on every run, so a failure repeats. Callers use a
    // different seed for each signal they need to tell apart; values span -2 to 2, so the loops
    // also see samples beyond full scale.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-2.0f, 2.0f);
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = value (random);
    return v;
}
} // namespace

TEST (SampleLoops, RampsLandExactlyOnTheirRailAndStayThere)
{
    const struct
    {
        const char* what;
        float start, delta;
        int n;
    } cases[] {
        { "opening from closed", 0.0f, 1.0f / 4.41f, 16 },
        { "closing from open", 1.0f, -1.0f / 44.1f, 64 },
        { "a step that divides the distance exactly", 0.0f, 0.125f, 20 },
        { "from part-way, not reaching the rail", 0.3f, 0.001f, 100 },
        { "already at the rail", 1.0f, 0.01f, 10 },
        { "closed and closing", 0.0f, -0.5f, 10 },
        { "faster than one sample", 0.2f, 1.0f, 3 },
        { "empty", 0.6f, 0.1f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The extra element past the end holds -7, a value no ramp clamped to 0..1 can produce, so
        // a write one sample too far shows up.
        std::vector<float> out ((size_t) c.n + 1, -7.0f);
        const float last = qf::loops::ramp (out.data(), c.start, c.delta, c.n);

        // With n = 0 the loop below never runs, so the returned value has to be the start itself,
        // 0.6 in the "empty" case.
        float expected = c.start;
        for (int i = 0; i < c.n; ++i)
        {
            // Sample i holds the value after i + 1 steps, so the first sample has already moved.
            // From 0 with a step of 0.125, sample 0 is 0.125, sample 7 is exactly 1, and the clamp
            // holds samples 8 to 19 there.
            expected = std::clamp (c.start + (float) (i + 1) * c.delta, 0.0f, 1.0f);
            ASSERT_FLOAT_EQ (out[(size_t) i], expected) << i;
        }

        EXPECT_EQ (last, expected);
        EXPECT_EQ (out[(size_t) c.n], -7.0f) << "wrote past the end";

        // Once a rail is reached, later samples are exactly on it.
        const float rail = c.delta < 0.0f ? 0.0f : 1.0f;
        // A ramp that never gets to its rail, such as 0.3 rising by 0.001 for 100 samples, makes
        // find return the end; the range is then empty and the check passes.
        const auto reached = std::find (out.begin(), out.begin() + c.n, rail);
        EXPECT_TRUE (std::all_of (reached, out.begin() + c.n, [rail] (float v)
                                  { return v == rail; }));
    }
}

TEST (SampleLoops, BlendsMatchTheFormulaInPlaceOrNotAndReportThePeak)
{
    // In place (each output its own dry channel) or not, from a stereo plugin or from one whose
    // single output feeds both channels; the gated blend also with the dry gain at 0 when shut,
    // as a parallel group's member runs it to put only what it adds.
    for (const int n : { 1, 7, 64, 509 })
        for (const bool inPlace : { false, true })
            for (const bool monoWet : { false, true })
                for (const float shut : { 1.0f, 0.0f })
                {
                    SCOPED_TRACE (testing::Message() << n << (inPlace ? " in place" : "") << (monoWet ? " mono" : "") << " shut " << shut);
                    const std::vector<float> dry[] { randomSignal (n, 1), randomSignal (n, 2) };
                    const std::vector<float> wet[] { randomSignal (n, 3), randomSignal (n, 4) };
                    // Halving the absolute value brings the gate into 0 to 1, the range in which
                    // it crossfades between shut and open.
                    auto gate = randomSignal (n, 5);
                    for (auto& k : gate)
                        k = std::abs (k) * 0.5f;

                    // Both outputs start as copies of the dry signal, so an in-place run reads its
                    // dry input from the buffer it overwrites, while dry itself stays intact for
                    // the expected values.
                    std::vector<float> plain[] { dry[0], dry[1] }, gated[] { dry[0], dry[1] };
                    const float wetGain[] { -1.5f, 0.25f };
                    auto channels = [&] (std::vector<float>* out)
                    {
                        return qf::loops::StereoBlend { { out[0].data(), out[1].data() },
                                                        { inPlace ? out[0].data() : dry[0].data(), inPlace ? out[1].data() : dry[1].data() },
                                                        { wet[0].data(), wet[monoWet ? 0 : 1].data() },
                                                        { wetGain[0], wetGain[1] } };
                    };

                    // Outputs separate from their input start at 99, so a sample left unwritten,
                    // or added to instead of replaced, cannot pass for a correct one.
                    if (! inPlace)
                        for (auto* out : { plain, gated })
                            for (int ch = 0; ch < 2; ++ch)
                                std::fill (out[ch].begin(), out[ch].end(), 99.0f);

                    const float peak = qf::loops::blend (channels (plain), 0.3f, n);
                    const float gatedPeak = qf::loops::blendGated (channels (gated), gate.data(), 0.3f, shut, n);
                    float expectedPeak = 0.0f, expectedGatedPeak = 0.0f;

                    for (size_t ch = 0; ch < 2; ++ch)
                        for (size_t i = 0; i < (size_t) n; ++i)
                        {
                            // The gate fades the dry gain from shut to 0.3 and the wet part from
                            // nothing to full. At k = 0.5 and shut = 1 the dry factor is 0.15 +
                            // 0.5 = 0.65 and the wet part is halved; at k = 1 the result equals
                            // the plain blend.
                            const float k = gate[i], w = wet[monoWet ? 0 : ch][i] * wetGain[ch];
                            // The tolerance is absolute because dry and wet can nearly cancel,
                            // which leaves a small result with a large relative error.
                            ASSERT_NEAR (plain[ch][i], dry[ch][i] * 0.3f + w, 1e-5f);
                            ASSERT_NEAR (gated[ch][i], dry[ch][i] * (0.3f * k + shut * (1.0f - k)) + w * k, 1e-5f);
                            // The peak covers the wet part alone, after its gain and, in the gated
                            // blend, after the gate; the dry signal does not count towards it. One
                            // value serves both channels.
                            expectedPeak = std::max (expectedPeak, std::abs (w));
                            expectedGatedPeak = std::max (expectedGatedPeak, std::abs (w * k));
                        }

                    EXPECT_FLOAT_EQ (peak, expectedPeak);
                    EXPECT_FLOAT_EQ (gatedPeak, expectedGatedPeak);
                }
}

TEST (SampleLoops, AddingBlendsAddExactlyWhatTheBlendsWrite)
{
    // A parallel member adds its difference to the group's sum; the sum must come out bit for
    // bit as if the difference had been written first and added after.
    for (const int n : { 1, 7, 64, 509 })
        for (const bool monoWet : { false, true })
        {
            SCOPED_TRACE (testing::Message() << n << (monoWet ? " mono" : ""));
            const std::vector<float> dry[] { randomSignal (n, 1), randomSignal (n, 2) };
            const std::vector<float> wet[] { randomSignal (n, 3), randomSignal (n, 4) };
            const std::vector<float> sum[] { randomSignal (n, 6), randomSignal (n, 7) };
            auto gate = randomSignal (n, 5);
            for (auto& k : gate)
                k = std::abs (k) * 0.5f;

            std::vector<float> written[] { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
            std::vector<float> added[] { sum[0], sum[1] };
            auto channels = [&] (std::vector<float>* out)
            {
                return qf::loops::StereoBlend { { out[0].data(), out[1].data() },
                                                { dry[0].data(), dry[1].data() },
                                                { wet[0].data(), wet[monoWet ? 0 : 1].data() },
                                                { 0.7f, -0.4f } };
            };

            for (const bool gated : { false, true })
            {
                // With shut at 0 the dry factor is -0.6 * k, so a closed gate contributes nothing
                // and leaves the group's sum as it was.
                const float writtenPeak = gated ? qf::loops::blendGated (channels (written), gate.data(), -0.6f, 0.0f, n)
                                                : qf::loops::blend (channels (written), -0.6f, n);
                const float addedPeak = gated ? qf::loops::addBlendGated (channels (added), gate.data(), -0.6f, 0.0f, n)
                                              : qf::loops::addBlend (channels (added), -0.6f, n);
                EXPECT_EQ (addedPeak, writtenPeak);

                for (size_t ch = 0; ch < 2; ++ch)
                    for (size_t i = 0; i < (size_t) n; ++i)
                    {
                        // The difference has been rounded to float before this addition. An adding
                        // loop that fused or regrouped the operations could differ in the last bit
                        // and fail.
                        const float expected = sum[ch][i] + written[ch][i];
                        ASSERT_EQ (0, std::memcmp (&added[ch][i], &expected, sizeof (float))) << (gated ? "gated " : "") << ch << " " << i;
                    }

                // The adding blends accumulate into their output, so the sums are restored before
                // the gated pass; otherwise it would start from the plain pass's result. The
                // written buffers are overwritten and need no reset.
                added[0] = sum[0];
                added[1] = sum[1];
            }
        }
}

TEST (SampleLoops, BlendsLeftUnmeasuredWriteTheSameBitsAndReportNoPeak)
{
    const int n = 509;
    const std::vector<float> dry[] { randomSignal (n, 1), randomSignal (n, 2) };
    const std::vector<float> wet[] { randomSignal (n, 3), randomSignal (n, 4) };
    // Here the gate reaches up to 2, which does no harm: the runs are compared with each other,
    // not with a crossfade formula.
    auto gate = randomSignal (n, 5);
    for (auto& k : gate)
        k = std::abs (k);

    using Blend = std::function<float (const qf::loops::StereoBlend&)>;
    // The first two lambdas can use n without capturing it because it is a constant read by value;
    // gate is an object and has to be captured.
    const std::pair<const char*, Blend> blends[] {
        { "blend", [] (const auto& b)
          { return qf::loops::blend (b, 0.3f, n); } },
        { "addBlend", [] (const auto& b)
          { return qf::loops::addBlend (b, 0.3f, n); } },
        { "blendGated", [&] (const auto& b)
          { return qf::loops::blendGated (b, gate.data(), 0.3f, 1.0f, n); } },
        { "addBlendGated", [&] (const auto& b)
          { return qf::loops::addBlendGated (b, gate.data(), -0.7f, 0.0f, n); } },
    };

    for (const auto& [name, run] : blends)
    {
        SCOPED_TRACE (name);
        // Both runs start from the same non-zero content, which the adding variants need for a
        // fair comparison. Swapping the channels keeps the outputs different from the dry input.
        std::vector<float> measured[] { dry[1], dry[0] }, unmeasured[] { dry[1], dry[0] };
        auto channels = [&] (std::vector<float>* out, bool measure)
        {
            return qf::loops::StereoBlend { { out[0].data(), out[1].data() },
                                            { dry[0].data(), dry[1].data() },
                                            { wet[0].data(), wet[1].data() },
                                            { 0.8f, -1.2f },
                                            measure };
        };

        // A peak above zero proves that the measured run did measure; without it, a loop that
        // always returned 0 would pass the next check as well. The other tests leave the flag out
        // and expect real peaks, so its default has to be measuring.
        EXPECT_GT (run (channels (measured, true)), 0.0f);
        EXPECT_EQ (run (channels (unmeasured, false)), 0.0f);

        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_EQ (0, std::memcmp (measured[ch].data(), unmeasured[ch].data(), sizeof (float) * (size_t) n)) << ch;
    }
}

TEST (SampleLoops, InputFillsScaleSumAndGate)
{
    const int n = 131;
    // The gate keeps its sign here and spans -2 to 2, so the gated fills have to multiply by it as
    // it is, with no clamping.
    const auto a = randomSignal (n, 4), b = randomSignal (n, 5), gate = randomSignal (n, 6);
    std::vector<float> scaled ((size_t) n), summed ((size_t) n), scaledGated ((size_t) n), summedGated ((size_t) n);

    qf::loops::scale (scaled.data(), a.data(), 0.5f, n);
    qf::loops::sum (summed.data(), a.data(), b.data(), 0.5f, n);
    qf::loops::scaleGated (scaledGated.data(), a.data(), gate.data(), 0.5f, n);
    qf::loops::sumGated (summedGated.data(), a.data(), b.data(), gate.data(), 0.5f, n);

    for (size_t i = 0; i < (size_t) n; ++i)
    {
        EXPECT_FLOAT_EQ (scaled[i], a[i] * 0.5f);
        // The gain applies to the sum of both inputs: 1.0 and 0.5 give 0.75, and a gate of 0.5
        // makes that 0.375 in the gated version.
        EXPECT_FLOAT_EQ (summed[i], (a[i] + b[i]) * 0.5f);
        EXPECT_FLOAT_EQ (scaledGated[i], a[i] * 0.5f * gate[i]);
        EXPECT_FLOAT_EQ (summedGated[i], (a[i] + b[i]) * 0.5f * gate[i]);
    }
}

TEST (SampleLoops, ScaledPairsAndPeaksInPlace)
{
    // A lane in place scales its plugin's output where it lies: each channel its own input, or
    // both from the left one of a plugin with a single output.
    for (const int n : { 1, 7, 64, 509 })
        for (const bool monoWet : { false, true })
        {
            SCOPED_TRACE (testing::Message() << n << (monoWet ? " mono" : ""));
            const std::vector<float> in[] { randomSignal (n, 8), randomSignal (n, 9) };
            std::vector<float> out[] { in[0], in[1] };
            const float gain[2] { 0.5f, -1.25f };

            // With a mono plugin the left buffer is both the left output and the source of the
            // right one, so each sample has to be read before it is overwritten. A left input of
            // 1.0 must give 0.5 and -1.25; reading it after the left write would give -0.625 on
            // the right.
            const float peak = qf::loops::scalePair ({ out[0].data(), out[1].data() }, { out[0].data(), out[monoWet ? 0 : 1].data() },
                                                     gain, n);
            float expectedPeak = 0.0f;

            for (size_t ch = 0; ch < 2; ++ch)
                for (size_t i = 0; i < (size_t) n; ++i)
                {
                    const float expected = in[monoWet ? 0 : ch][i] * gain[ch];
                    ASSERT_EQ (out[ch][i], expected) << ch << " " << i;
                    expectedPeak = std::max (expectedPeak, std::abs (expected));
                }

            EXPECT_EQ (peak, expectedPeak);
            // The buffers now hold the scaled samples, so measuring them afterwards has to find
            // exactly the peak that scalePair returned while writing.
            EXPECT_EQ (qf::loops::peak (out[0].data(), out[1].data(), n), expectedPeak);
        }
}
