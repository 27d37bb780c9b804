#include "engine/Blend.h"
#include "engine/Modulation.h"
#include "engine/PluginProcessor.h"
#include "engine/SampleLoops.h"

// A lane's pieces below are compiled into processLane's own body. Per lane and block they are
// a dozen calls of a few dozen instructions each; compiled apart, the calls themselves were a
// quarter of the engine's own work at small blocks. What runs only in some set-ups or when
// something changed (MIDI, the sidechain, the switched mode's search, sending knobs) is kept
// apart, so that the everyday path through the body spans fewer lines of the code cache, which
// the hosted plugins' own code shares.
#if defined(__GNUC__)
#define QF_LANE_BODY __attribute__ ((flatten))
#define QF_APART __attribute__ ((cold, noinline))
#else
#define QF_LANE_BODY
#define QF_APART
#endif

namespace
{
constexpr int midiSliceBudget = 60000;
constexpr float modSmoothing = 0.35f;

float decibelsToGain (float dB) noexcept { return juce::Decibels::decibelsToGain (dB, -100.0f); }

void addShortMessage (juce::MidiBuffer& midi, int status, int data1, int data2)
{
    const juce::uint8 bytes[] = { (juce::uint8) status, (juce::uint8) data1, (juce::uint8) data2 };
    midi.addEvent (bytes, 3, 0);
}
} // namespace

QF_LANE_BODY bool QuillfernProcessor::processLane (int laneIndex, const LaneIO& io, const juce::AudioBuffer<float>& sidechain,
                                                   const SubBlock& sb)
{
    auto& lane = lanes[(size_t) laneIndex];
    const int n = sb.length;
    const auto dry = alignLaneInput (lane, io, n, sb);

    const qf::LaneLock::ScopedTryLockType tryLock (lane.lock);

    // The message thread is handing over or preparing the plugin: pass the aligned input.
    if (! tryLock.isLocked())
        return passAlignedInput (io, dry, n);

    auto* plugin = lane.plugin.get();

    if (plugin == nullptr || plugin->getTotalNumOutputChannels() == 0 || ! laneFlag (laneIndex, qf::pOn))
    {
        lane.gate = 0.0f;
        lane.modValue.store (-1.0f, std::memory_order_relaxed);
        return passAlignedInput (io, dry, n);
    }

    const int pluginChannels = qf::channelsOf (*plugin);

    if (pluginChannels >= qf::maxPluginChannels)
        return passAlignedInput (io, dry, n);

    if (pluginChannels > lane.pluginBuffer.getNumChannels())
        lane.needsPrepare.store (true);

    // Not yet prepared for how the host last prepared: the message thread is about to.
    if (lane.needsPrepare.load (std::memory_order_relaxed))
        return passAlignedInput (io, dry, n);

    // A plugin that missed sub-blocks (its lane switched off, out of use or bypassed, its lock
    // busy) holds audio from before them in its own buffers, as much as its latency. It comes
    // back by running while the lane passes its aligned input until that audio has come out,
    // then fades in by the lane's attack.
    if (lane.pluginRanAt + 1 != sb.number)
    {
        lane.fadingIn = true;
        lane.warmUpLeft = lane.pluginLatency.load (std::memory_order_relaxed);
        lane.fadeIn = 0.0f;
    }

    lane.pluginRanAt = sb.number;

    sendKnobValues (laneIndex, *plugin, sb.startPosition, sb.stepLength);

    // A plain store where it is enough: the default ordering costs a locked instruction, per
    // lane and block.
    if (lane.suppressEcho.load (std::memory_order_relaxed))
        lane.suppressEcho.store (false, std::memory_order_release);

    const float gateBefore = lane.gate;
    const bool gateIsConstant = shapeGate (laneIndex);
    const bool sendMode = laneFlag (laneIndex, qf::pSend) && ! laneFlag (laneIndex, qf::pPluginGate);

    if (plugin->getPlayHead() != &lane.playHead)
        plugin->setPlayHead (&lane.playHead);

    findPluginSegments (laneIndex, n, gateBefore, gateIsConstant, sb.startPosition, sb.quartersPerSample);

    const auto gains = laneGains (laneIndex, *plugin, sendMode, gateIsConstant);

    if (lane.fadingIn)
        return runFadingIn (laneIndex, io, dry, sidechain, sb, pluginChannels, gains, gateIsConstant, sendMode);

    if (canRunInPlace (io, dry, n, gains))
        return runPluginInPlace (laneIndex, io, sidechain, n, pluginChannels, gains, sb.start);

    runPlugin (laneIndex, io, sidechain, n, pluginChannels, gains, gateIsConstant, sb.start);
    blendLaneOutput (lane, io, dry, n, gains);
    return false;
}

QuillfernProcessor::LaneGains QuillfernProcessor::laneGains (int laneIndex, const juce::AudioPluginInstance& plugin,
                                                             bool sendMode, bool gateIsConstant)
{
    auto& lane = lanes[(size_t) laneIndex];
    const auto mix = qf::blendGains ((int) laneValue (laneIndex, qf::pMixMode), laneValue (laneIndex, qf::pMix));
    const float outputGain = lane.outputGain (laneValue (laneIndex, qf::pOut), decibelsToGain) * (laneFlag (laneIndex, qf::pPhase) ? -1.0f : 1.0f);
    const float inputGain = lane.inputGain (laneValue (laneIndex, qf::pInGain), decibelsToGain);
    const float pan = laneValue (laneIndex, qf::pPan);

    return { sendMode && gateIsConstant ? inputGain * gateAt[0] : inputGain,
             sendMode && ! gateIsConstant ? gateAt.data() : nullptr,
             mix.dry,
             { outputGain * juce::jmin (1.0f, 1.0f - pan) * mix.wet, outputGain * juce::jmin (1.0f, 1.0f + pan) * mix.wet },
             plugin.getTotalNumOutputChannels() >= 2,
             sendMode ? 1.0f : (gateIsConstant ? gateAt[0] : -1.0f),
             gateAt.data() };
}

// The sub-block of a lane whose plugin runs again after missing some. The blend's gate stays
// shut until the plugin has run for its latency, so that nothing it held from before is heard,
// and then opens as the lane's own gate opens, by its attack; the lane's gate itself (which a
// lane switched on starts shut, as its plugin starts) still closes it where the steps do. In
// send mode, whose blend has no gate, this one alone fades the plugin in. Only samples the
// plugin runs on flush it: in the switched mode that is its early start before an on-step, so
// an on-step still comes in on time.
QF_APART bool QuillfernProcessor::runFadingIn (int laneIndex, const LaneIO& io, const Stereo& dry,
                                               const juce::AudioBuffer<float>& sidechain, const SubBlock& sb, int channels,
                                               LaneGains gains, bool gateIsConstant, bool sendMode)
{
    auto& lane = lanes[(size_t) laneIndex];
    const int n = sb.length;
    const float rise = lane.riseRate.to; // per sample, as shapeGate converted it for this sub-block
    float* gate = fadeInGate.data();
    float fade = lane.fadeIn;
    // A lane input that came back from missed blocks too is not in time with the plugin until its
    // delay is: the plugin waits for it.
    const bool inTime = lane.dryDelay.onItsDelay();
    const int latency = lane.pluginLatency.load (std::memory_order_relaxed);
    int k = 0;

    for (int i = 0; i < n; ++i)
    {
        while (k < numSegments && segments[(size_t) k].end <= i)
            ++k;

        const float laneGate = gateAt[gateIsConstant ? 0 : (size_t) i];

        // In send mode the plugin's output fades in by the input's gate, a latency later: this
        // fade waits until that one is over, as the two together would dip.
        if (sendMode && laneGate > 0.0f && laneGate < 1.0f)
            lane.warmUpLeft = juce::jmax (1, latency);

        if (lane.warmUpLeft > 0)
        {
            if (k < numSegments && segments[(size_t) k].start <= i)
                --lane.warmUpLeft;
        }
        else if (inTime)
        {
            fade = juce::jmin (fade + rise, 1.0f);
        }

        gate[i] = sendMode ? fade : juce::jmin (fade, laneGate);
    }

    lane.fadeIn = fade;
    lane.fadingIn = lane.warmUpLeft > 0 || ! inTime || fade < 1.0f;
    gains.constantGate = -1.0f;
    gains.blendGate = gate;

    runPlugin (laneIndex, io, sidechain, n, channels, gains, false, sb.start);
    blendLaneOutput (lane, io, dry, n, gains);
    return false;
}

QuillfernProcessor::Stereo QuillfernProcessor::alignLaneInput (Lane& lane, const LaneIO& io, int n, const SubBlock& sb)
{
    // The lane's input, delayed by as much as its plugin delays its output. Undelayed, that is
    // the input itself, and the delay line keeps nothing unless a delay is on its way.
    const int delay = sb.live ? 0 : juce::jlimit (0, qf::maxDelaySamples, lane.pluginLatency.load());

    if (! lane.dryDelay.engage (delay, n, sb.number))
        return io.in;

    lane.dryDelay.write (io.in.data(), n);

    if (lane.dryDelay.passesInput())
        return io.in;

    lane.dryDelay.read (lane.dryBuffer.getArrayOfWritePointers(), n);
    return { lane.dryBuffer.getReadPointer (0), lane.dryBuffer.getReadPointer (1) };
}

bool QuillfernProcessor::passAlignedInput (const LaneIO& io, const Stereo& dry, int n)
{
    // A difference of silence added to a group's sum changes nothing: the sum starts at +0 and
    // so never holds -0, the one value adding +0 would change.
    if (io.addToOut)
        return false;

    for (size_t ch = 0; ch < 2; ++ch)
    {
        if (io.difference)
            std::fill (io.out[ch], io.out[ch] + n, 0.0f);
        else if (io.out[ch] != dry[ch])
            std::copy (dry[ch], dry[ch] + n, io.out[ch]);
    }

    // Undelayed, the input passes as it came.
    return io.sameSides && ! io.difference && dry == io.in;
}

// Writes each linked knob's value, with the lane's modulation applied to its target knob, into
// the hosted plugin; values already sent are not written again. Without modulation the editor
// is shown no modulated value (-1).
void QuillfernProcessor::sendKnobValues (int laneIndex, juce::AudioPluginInstance& plugin, double startPosition, double stepLength)
{
    auto& lane = lanes[(size_t) laneIndex];
    const int source = (int) laneValue (laneIndex, qf::pModSrc);

    if (source == qf::modOff)
        lane.modValue.store (-1.0f, std::memory_order_relaxed);

    // Unmodulated knobs need looking at only when a setting or a link changed since all were sent.
    const auto changes = paramValues.laneChanges (laneIndex) + lane.knobLinkChanges.load (std::memory_order_acquire);

    if (source == qf::modOff && lane.knobsAllSent && changes == lane.knobsSentAt)
        return;

    lane.knobsAllSent = sendKnobs (laneIndex, plugin, source, startPosition, stepLength);
    lane.knobsSentAt = changes;
}

// Returns false when a knob could not be sent yet (a lane move is under way).
QF_APART bool QuillfernProcessor::sendKnobs (int laneIndex, juce::AudioPluginInstance& plugin, int source, double startPosition,
                                             double stepLength)
{
    auto& lane = lanes[(size_t) laneIndex];
    const auto& params = plugin.getParameters();
    const int target = (int) laneValue (laneIndex, qf::pModTarget) - 1;
    bool allSent = true;

    for (int k = 0; k < qf::knobsPerLane; ++k)
    {
        const int p = lane.knobParam[(size_t) k];

        if (p < 0 || p >= params.size())
            continue;

        float v = laneValue (laneIndex, qf::firstKnob + k);

        if (k == target && source != qf::modOff)
        {
            const int step = stepAt[0];
            float m = v;

            if (step >= 0 && source == qf::modStepCurve)
                m = patterns[(size_t) currentPattern.load()].curve[(size_t) laneIndex][(size_t) step].load();
            else if (step >= 0)
            {
                const int r = juce::jlimit (0, 5, (int) laneValue (laneIndex, qf::pModRate));
                m = qf::lfoValue (source, startPosition, (double) (1 << r) * stepLength, laneIndex);
            }

            // A curve value that is not a number (the editor stores into the curve directly)
            // gives no modulation, and a smoothed value that became one starts again from the
            // target: a NaN would otherwise stay in the smoothing for good and reach the plugin.
            if (! std::isfinite (m))
                m = v;

            const float targetValue = v + (m - v) * laneValue (laneIndex, qf::pModDepth);

            if (! std::isfinite (lane.modSmoothed))
                lane.modSmoothed = targetValue;

            lane.modSmoothed += (targetValue - lane.modSmoothed) * modSmoothing;
            v = juce::jlimit (0.0f, 1.0f, lane.modSmoothed);
            lane.modValue.store (v, std::memory_order_relaxed);
        }

        if (v == lane.knobSent[(size_t) k].load())
            continue;

        if (laneMoveInProgress.load())
        {
            allSent = false;
            continue;
        }

        lane.knobSent[(size_t) k].store (v);
        params[p]->setValue (v);
    }

    return allSent;
}

bool QuillfernProcessor::shapeGate (int laneIndex)
{
    auto& lane = lanes[(size_t) laneIndex];
    const auto& pattern = patterns[(size_t) currentPattern.load()];
    const auto steps = pattern.steps[(size_t) laneIndex].load();
    const auto starts = pattern.starts[(size_t) laneIndex].load();

    auto perSample = [this] (float milliseconds)
    {
        const double samples = milliseconds * 0.001 * sampleRate;
        return samples > 1.0 ? (float) (1.0 / samples) : 1.0f;
    };

    const float rise = lane.riseRate (laneValue (laneIndex, qf::pAttack), perSample);
    const float fall = lane.fallRate (laneValue (laneIndex, qf::pRelease), perSample);
    const int retriggerWindow = (int) (0.002 * sampleRate);
    const float retriggerFall = 1.0f / (float) juce::jmax (1, retriggerWindow);

    const float start = lane.gate;
    float gate = start;
    bool moved = false;
    float* out = gateAt.data();

    // The gate moves in a straight line towards a rail and then stays there. While it rests on
    // one nothing is written: a gate that never moves is read from its first sample alone.
    auto moveTowards = [&] (int from, int to, float delta)
    {
        if (from >= to || ! (moved || (delta < 0.0f ? gate > 0.0f : gate < 1.0f)))
            return;

        if (! moved)
            std::fill (out, out + from, start);

        moved = true;
        gate = qf::loops::ramp (out + from, gate, delta, to - from);
    };

    for (int run = 0; run < numStepRuns; ++run)
    {
        const int i = stepRunStarts[(size_t) run];
        const int end = stepRunStarts[(size_t) run + 1];
        const int s = stepAt[(size_t) i];

        if (! stepIsOn (steps, s))
            moveTowards (i, end, -fall);
        else
        {
            // A step that starts a new note right after another on-step dips the gate to
            // silence within its first 2 ms; samplesInStep counts up through the stretch.
            const int previous = s == loopFirst ? loopLast : s - 1;
            int dipEnd = i;

            if (stepIsOn (starts, s) && stepIsOn (steps, previous))
                dipEnd = juce::jlimit (i, end, i + retriggerWindow - samplesInStep[(size_t) i]);

            moveTowards (i, dipEnd, -retriggerFall);
            moveTowards (dipEnd, end, rise);
        }
    }

    if (! moved)
        out[0] = gate;

    lane.gate = gate;
    return ! moved;
}

// A lane in series that keeps nothing of its input beside its plugin's output, all through the
// sub-block (the gate open, no dry part, no delay to line the input up with), lets the plugin
// process the chain's own buffer in place, as a chain of plugins would: the input is scaled
// where it is and the output where the plugin leaves it, with no copy to blend back.
//
// A side that hears nothing of the plugin is left to the blend, which keeps even a NaN from it.
// So is a gate that is not open, in send mode too: a silenced input can come back from the
// plugin as -0, which the blend adds to the dry part's +0 and so puts out as +0.
bool QuillfernProcessor::canRunInPlace (const LaneIO& io, const Stereo& dry, int n, const LaneGains& gains) const
{
    const bool wholeSubBlock = numSegments == 1 && segments[0].start == 0 && segments[0].end == n;
    const bool open = gains.constantGate == 1.0f && gains.inputGate == nullptr && gateAt[0] == 1.0f;
    const bool onlyTheEffect = open && gains.dry == 0.0f && gains.wet[0] != 0.0f && gains.wet[1] != 0.0f;
    const bool inSeries = ! io.difference && io.out[0] == dry[0] && io.out[1] == dry[1];

    return onlyTheEffect && inSeries && wholeSubBlock;
}

// The plugin's first two channels are the lane's output; any further ones (a sidechain, more
// outputs) are the shared scratch buffer's. Returns true when the output's two sides are alike:
// a mono plugin's output, unless panned.
bool QuillfernProcessor::runPluginInPlace (int laneIndex, const LaneIO& io, const juce::AudioBuffer<float>& sidechain,
                                           int n, int channels, const LaneGains& gains, int subBlockStart)
{
    auto& lane = lanes[(size_t) laneIndex];
    std::array<float*, qf::maxPluginChannels> audio; // only the first `channels` are used
    std::copy_n (laneScratch.getArrayOfWritePointers(), channels, audio.begin());
    std::copy_n (io.out.begin(), juce::jmin (2, channels), audio.begin());

    fillPluginInput (lane, io, audio.data(), 0, n, channels, gains.input, gains.inputGate);

    if (laneFlag (laneIndex, qf::pSidechain) && sidechain.getNumChannels() > 0)
        routeSidechain (lane, sidechain, audio.data(), 0, n, channels);

    runPluginSegment (lane, audio.data(), 0, n, channels, subBlockStart);
    const bool alike = ! gains.stereoOut && gains.wet[0] == gains.wet[1];

    if (gains.wet[0] != 1.0f || gains.wet[1] != 1.0f)
    {
        const std::array<const float*, 2> wet { io.out[0], gains.stereoOut ? io.out[1] : io.out[0] };
        qf::raiseTo (lane.peak, qf::loops::scalePair (io.out, wet, gains.wet, n));
        return alike;
    }

    // At unity the plugin's output is the lane's, a mono one on both sides. The peak is worth a
    // pass of its own only while an editor shows it.
    if (! gains.stereoOut)
        std::copy (io.out[0], io.out[0] + n, io.out[1]);

    if (metersShown())
        qf::raiseTo (lane.peak, qf::loops::peak (io.out[0], io.out[1], n));

    return alike;
}

// Runs the plugin over each of its segments, its input filled just before; between them, it
// keeps the MIDI releases for later and leaves silence to blend.
void QuillfernProcessor::runPlugin (int laneIndex, const LaneIO& io, const juce::AudioBuffer<float>& sidechain, int n,
                                    int channels, const LaneGains& gains, bool gateIsConstant, int subBlockStart)
{
    auto& lane = lanes[(size_t) laneIndex];
    const bool withSidechain = laneFlag (laneIndex, qf::pSidechain) && sidechain.getNumChannels() > 0;
    int idleFrom = 0;

    auto idle = [&] (int a, int b)
    {
        if (a >= b)
            return;

        holdIdleSegmentMidi (lane, a, b);

        // The gate is shut while idle; a gate that also moves in this block blends every sample.
        if (! gateIsConstant)
            for (int ch = 0; ch < 2; ++ch)
                laneScratch.clear (ch, a, b - a);
    };

    for (int k = 0; k < numSegments; ++k)
    {
        const auto segment = segments[(size_t) k];
        idle (idleFrom, segment.start);
        fillPluginInput (lane, io, laneScratch.getArrayOfWritePointers(), segment.start, segment.end, channels, gains.input,
                         gains.inputGate);

        if (withSidechain)
            routeSidechain (lane, sidechain, laneScratch.getArrayOfWritePointers(), segment.start, segment.end, channels);

        runPluginSegment (lane, laneScratch.getArrayOfWritePointers(), segment.start, segment.end, channels, subBlockStart);
        idleFrom = segment.end;
    }

    idle (idleFrom, n);
}

// The plugin's input over [a, b) of `audio`: the lane's input times `gain`, and times the gate
// when one is given.
void QuillfernProcessor::fillPluginInput (Lane& lane, const LaneIO& io, float* const* audio, int a, int b, int channels,
                                          float gain, const float* gate)
{
    const int n = b - a;

    // The plugin's own main input decides between mono and stereo: a mono effect with a mono
    // sidechain has two inputs, but only the first is for the lane's signal.
    const bool mono = channels == 1 || lane.plugin->getMainBusNumInputChannels() == 1;

    const float* left = io.in[0] + a;
    const float* right = io.in[1] + a;
    float* out0 = audio[0] + a;
    float* out1 = mono ? nullptr : audio[1] + a;

    // Of two sides alike the mean is either side: (x + x) * 0.5 * g is x * g, rounded the same.
    if (mono && io.sameSides && gate != nullptr)
        qf::loops::scaleGated (out0, left, gate + a, gain, n);
    else if (mono && io.sameSides)
    {
        if (out0 != left || gain != 1.0f)
            qf::loops::scale (out0, left, gain, n);
    }
    else if (mono && gate == nullptr && io.groupInput && gain == 1.0f)
    {
        const float* mean = groupInputMean (io, b);
        std::copy (mean + a, mean + b, out0);
    }
    else if (mono && gate == nullptr)
        qf::loops::sum (out0, left, right, 0.5f * gain, n);
    else if (mono)
        qf::loops::sumGated (out0, left, right, gate + a, 0.5f * gain, n);
    else if (gate == nullptr)
    {
        // In place at unity gain the input is already there.
        if (out0 != left || gain != 1.0f)
        {
            qf::loops::scale (out0, left, gain, n);
            qf::loops::scale (out1, right, gain, n);
        }
    }
    else
    {
        qf::loops::scaleGated (out0, left, gate + a, gain, n);
        qf::loops::scaleGated (out1, right, gate + a, gain, n);
    }

    // Cleared after the fill: in place, a mono input's second channel is the lane's right side.
    for (int ch = mono ? 1 : 2; ch < channels; ++ch)
        std::fill (audio[ch] + a, audio[ch] + b, 0.0f);
}

// The mean of a parallel group's input sides up to `end`, for its mono plugins at unity gain:
// worked out once for them all, as far as any of them has needed it.
const float* QuillfernProcessor::groupInputMean (const LaneIO& io, int end)
{
    if (end > groupMeanLength)
    {
        const int from = groupMeanLength;
        qf::loops::sum (groupMean.getWritePointer (0, from), io.in[0] + from, io.in[1] + from, 0.5f, end - from);
        groupMeanLength = end;
    }

    return groupMean.getReadPointer (0);
}

// The host's sidechain goes, ungated and at its own level, to the plugin's sidechain bus when it
// has one, else to channels 2 and 3 of a plugin with four or more channels.
QF_APART void QuillfernProcessor::routeSidechain (Lane& lane, const juce::AudioBuffer<float>& sidechain, float* const* audio, int a,
                                                  int b, int channels)
{
    const auto* sidechainBus = lane.plugin->getBusCount (true) > 1 ? lane.plugin->getBus (true, 1) : nullptr;
    const int busChannels = sidechainBus != nullptr ? sidechainBus->getNumberOfChannels() : 0;
    const int mainInputs = channels == 1 ? 1 : lane.plugin->getMainBusNumInputChannels();
    const int first = busChannels > 0 ? mainInputs : 2;
    const int width = busChannels > 0 ? juce::jmin (2, busChannels) : 2;
    const int n = b - a;

    if (busChannels == 0 && channels < 4)
        return;

    if (first + width > channels || n <= 0)
        return;

    const int lastSource = sidechain.getNumChannels() - 1;
    const float* left = sidechain.getReadPointer (0, a);
    const float* right = sidechain.getReadPointer (juce::jmin (1, lastSource), a);

    // A mono sidechain input gets the host's sidechain summed, like a mono main input.
    if (width == 1)
        return qf::loops::sum (audio[first] + a, left, right, 0.5f, n);

    std::copy (left, left + n, audio[first] + a);
    std::copy (right, right + n, audio[first + 1] + a);
}

bool QuillfernProcessor::onStepWithinLatency (int laneIndex, double position, double quartersPerSample) const noexcept
{
    const auto steps = patterns[(size_t) currentPattern.load()].steps[(size_t) laneIndex].load();
    const double ahead = position + ((double) lanes[(size_t) laneIndex].pluginLatency.load() + 0.000001) * quartersPerSample;
    const auto first = stepClock.stepNumber (position);
    const auto last = stepClock.stepNumber (ahead);

    if (first > last || stepClock.loopLength < 1)
        return false;

    const auto count = juce::jmin (last - first + 1, (juce::int64) stepClock.loopLength);

    for (juce::int64 j = 0; j < count; ++j)
        if (stepIsOn (steps, stepClock.wrap (first + j)))
            return true;

    return false;
}

// In the switched mode the plugin runs only around on-steps: while the gate is open, on an
// on-step, and early by its latency before one. Elsewhere it is not called at all. Otherwise
// it runs through the whole sub-block.
void QuillfernProcessor::findPluginSegments (int laneIndex, int n, float gateBefore, bool gateIsConstant,
                                             double startPosition, double quartersPerSample)
{
    if (laneFlag (laneIndex, qf::pPluginGate))
        return findSwitchedSegments (laneIndex, gateBefore, gateIsConstant, startPosition, quartersPerSample);

    segments[0] = { 0, n };
    numSegments = 1;
}

QF_APART void QuillfernProcessor::findSwitchedSegments (int laneIndex, float gateBefore, bool gateIsConstant,
                                                        double startPosition, double quartersPerSample)
{
    numSegments = 0;

    auto add = [this] (int a, int b)
    {
        if (a >= b)
            return;

        if (numSegments > 0 && segments[(size_t) numSegments - 1].end == a)
            segments[(size_t) numSegments - 1].end = b;
        else
            segments[(size_t) numSegments++] = { a, b };
    };

    const auto steps = patterns[(size_t) currentPattern.load()].steps[(size_t) laneIndex].load();
    const float* gate = gateAt.data();

    for (int run = 0; run < numStepRuns; ++run)
    {
        const int a = stepRunStarts[(size_t) run];
        const int b = stepRunStarts[(size_t) run + 1];
        const int s = stepAt[(size_t) a];

        if (stepIsOn (steps, s))
        {
            add (a, b);
            continue;
        }

        // Over an off-step the gate only falls: the plugin runs while it is open and for one
        // sample after it has closed (a gate that never moved is in its first sample only)...
        const int closedAt = gateIsConstant ? (gate[0] == 0.0f ? a : b) : (int) (std::find (gate + a, gate + b, 0.0f) - gate);
        const float before = closedAt == 0 ? gateBefore : gate[gateIsConstant ? 0 : closedAt - 1];
        const int releasedAt = juce::jmin (b, closedAt + (before > 0.0f ? 1 : 0));

        // ...and again from where an on-step is due within its latency; within one step, an
        // on-step once due stays due, so a binary search finds where.
        auto due = [&] (int i)
        { return s >= 0 && onStepWithinLatency (laneIndex, startPosition + i * quartersPerSample, quartersPerSample); };
        int firstDue = b;

        if (due (b - 1))
        {
            int lo = a, hi = b - 1;

            while (lo < hi)
            {
                const int mid = (lo + hi) / 2;

                if (due (mid))
                    hi = mid;
                else
                    lo = mid + 1;
            }

            firstDue = lo;
        }

        add (a, releasedAt);
        add (juce::jmax (releasedAt, firstDue), b);
    }
}

void QuillfernProcessor::runPluginSegment (Lane& lane, float* const* audio, int a, int b, int channels, int subBlockStart)
{
    laneMidi.clear();

    // Releases that arrived while the plugin was switched off come first.
    if (lane.anyPendingRelease)
        addPendingReleases (lane);

    if (! subBlockMidi.isEmpty())
        addMidiSlice (a, b);

    lane.playHead.set (positionAt (subBlockStart + a), subBlockStart + a);

    juce::AudioBuffer<float> view (audio, channels, a, b - a);
    lane.plugin->processBlock (view, laneMidi);
}

QF_APART void QuillfernProcessor::addPendingReleases (Lane& lane)
{
    for (int ch = 0; ch < 16; ++ch)
    {
        if (lane.pendingSustainOff[(size_t) ch])
            addShortMessage (laneMidi, 0xb0 | ch, 64, 0);

        if (lane.pendingAllNotesOff[(size_t) ch])
            addShortMessage (laneMidi, 0xb0 | ch, 123, 0);

        for (int note = 0; note < 128; ++note)
            if (lane.pendingNoteOff[(size_t) ch][(size_t) note])
                addShortMessage (laneMidi, 0x80 | ch, note, 0);

        lane.pendingSustainOff[(size_t) ch] = false;
        lane.pendingAllNotesOff[(size_t) ch] = false;
        lane.pendingNoteOff[(size_t) ch].fill (false);
    }

    lane.anyPendingRelease = false;
}

// The sub-block's MIDI over [a, b), moved to start at a, after what laneMidi holds already.
QF_APART void QuillfernProcessor::addMidiSlice (int a, int b)
{
    int countedBytes = 20 * laneMidi.getNumEvents();

    for (auto it = subBlockMidi.findNextSamplePosition (a); it != subBlockMidi.cend(); ++it)
    {
        const auto event = *it;

        if (event.samplePosition >= b)
            break;

        countedBytes += event.numBytes + 16;

        if (countedBytes > midiSliceBudget)
            break;

        laneMidi.addEvent (event.data, event.numBytes, event.samplePosition - a);
    }
}

// Most lanes run from the same sample of the host block: the moved position is worked out once
// for all of them.
const juce::Optional<juce::AudioPlayHead::PositionInfo>& QuillfernProcessor::positionAt (int offset)
{
    if (offset != movedPositionOffset)
    {
        movedPosition = qf::OffsetPlayHead::moved (hostPosition, offset, sampleRate);
        movedPositionOffset = offset;
    }

    return movedPosition;
}

QF_APART void QuillfernProcessor::holdIdleSegmentMidi (Lane& lane, int a, int b)
{
    // Note-ons are dropped; releases are remembered and delivered when the plugin runs again.
    for (auto it = subBlockMidi.findNextSamplePosition (a); it != subBlockMidi.cend(); ++it)
    {
        const auto event = *it;

        if (event.samplePosition >= b)
            break;

        if (event.numBytes != 3)
            continue;

        const int status = event.data[0] & 0xf0;
        const auto ch = (size_t) (event.data[0] & 0x0f);
        const int data1 = event.data[1] & 0x7f;

        if (status == 0x80 || (status == 0x90 && event.data[2] == 0))
            lane.pendingNoteOff[ch][(size_t) data1] = true;
        else if (status == 0xb0 && (data1 == 123 || data1 == 120))
            lane.pendingAllNotesOff[ch] = true;
        else if (status == 0xb0 && data1 == 64 && event.data[2] <= 63)
            lane.pendingSustainOff[ch] = true;
        else
            continue;

        lane.anyPendingRelease = true;
    }
}

void QuillfernProcessor::blendLaneOutput (Lane& lane, const LaneIO& io, const Stereo& dry, int n, const LaneGains& gains)
{
    // A shut gate passes the aligned input, which a lane processing in place already holds.
    if (gains.constantGate == 0.0f && ! io.difference && io.out[0] == dry[0] && io.out[1] == dry[1])
        return;

    // The aligned input's gain with the gate shut and open; a parallel member leaves the input
    // itself out of what it puts.
    const float shut = io.difference ? 0.0f : 1.0f;
    const float open = io.difference ? gains.dry - 1.0f : gains.dry;
    qf::loops::StereoBlend channels { { io.out[0], io.out[1] },
                                      { dry[0], dry[1] },
                                      { laneScratch.getReadPointer (0), laneScratch.getReadPointer (gains.stereoOut ? 1 : 0) },
                                      { gains.wet[0], gains.wet[1] },
                                      metersShown() };
    float peak = 0.0f;

    if (gains.constantGate < 0.0f)
    {
        peak = io.addToOut ? qf::loops::addBlendGated (channels, gains.blendGate, open, shut, n)
                           : qf::loops::blendGated (channels, gains.blendGate, open, shut, n);
    }
    else
    {
        const float k = gains.constantGate;
        const float dryGain = open * k + shut * (1.0f - k);
        bool anyWet = false;

        // A channel that hears nothing of the plugin takes nothing from it, not even a NaN.
        for (size_t ch = 0; ch < 2; ++ch)
        {
            channels.wetGain[ch] *= k;

            if (channels.wetGain[ch] == 0.0f)
                channels.wet[ch] = channels.dry[ch];
            else
                anyWet = true;
        }

        const bool unchanged = ! anyWet && dryGain == 1.0f && io.out[0] == dry[0] && io.out[1] == dry[1];

        if (! unchanged)
            peak = io.addToOut ? qf::loops::addBlend (channels, dryGain, n) : qf::loops::blend (channels, dryGain, n);
    }

    qf::raiseTo (lane.peak, peak);
}

void QuillfernProcessor::updateLatencies()
{
    const bool live = globalValue (qf::gLowLatency) > 0.5f;
    const int lanesInUse = juce::jlimit (1, qf::maxLanes, numLanes.load());
    juce::int64 chainLatency = 0;

    for (int first = 0; first < lanesInUse;)
    {
        const int end = groupEnd (first, lanesInUse);
        int groupLatency = 0;

        for (int k = first; k < end; ++k)
        {
            auto& lane = lanes[(size_t) k];
            // A switched-off lane passes its input delayed by its plugin's latency all the same,
            // so that turning it on or off never changes what the host is told (which would
            // make it realign the track while it plays) nor moves the lanes after it in time.
            const bool loaded = lane.plugin != nullptr;
            const int latency = loaded ? juce::jlimit (0, qf::maxLatencySamples, lane.plugin->getLatencySamples()) : 0;
            lane.dryDelay.reserve (latency); // before the audio thread can see the new value
            lane.pluginLatency.store (latency);
            groupLatency = juce::jmax (groupLatency, latency);
        }

        for (int k = first; k < end; ++k)
        {
            auto& lane = lanes[(size_t) k];
            const int align = groupLatency - lane.pluginLatency.load();
            lane.alignDelay.reserve (align);
            lane.alignSamples.store (align);
        }

        lanes[(size_t) first].groupDelay.reserve (groupLatency);
        lanes[(size_t) first].groupSamples.store (groupLatency);
        chainLatency += groupLatency;
        first = end;
    }

    const int total = live ? 0 : (int) juce::jmin ((juce::int64) qf::maxLatencySamples, chainLatency);
    dryOutDelay.reserve (total);
    totalLatency.store (total);

    if (total != getLatencySamples())
        setLatencySamples (total);
}
