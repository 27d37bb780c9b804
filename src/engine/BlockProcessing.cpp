#include "engine/Blend.h"
#include "engine/PluginProcessor.h"
#include "engine/SampleLoops.h"
#include "engine/StepClock.h"

namespace
{
// MIDI copied into one slice is cut at this many counted bytes (event size + 16 per event), which
// keeps it inside the room reserved by prepareToPlay.
constexpr int midiSliceBudget = 60000;

int clampDelay (int samples) noexcept { return juce::jlimit (0, qf::maxDelaySamples, samples); }

// Beyond these the step arithmetic leaves the range of its integers; no real session gets near.
constexpr double maxTempo = 100000.0;
constexpr double maxQuarterNotes = 1.0e12;

// The host's position as the step clock may use it. A tempo or position that is not a usable
// number makes the transport count as stopped, for this processor and the plugins it hosts.
juce::Optional<juce::AudioPlayHead::PositionInfo> usablePosition (juce::Optional<juce::AudioPlayHead::PositionInfo> position)
{
    if (! position.hasValue())
        return position;

    const auto bpm = position->getBpm();
    const auto ppq = position->getPpqPosition();
    const bool badTempo = bpm.hasValue() && ! (*bpm > 0.0 && *bpm <= maxTempo);
    const bool badPosition = ppq.hasValue() && ! (std::abs (*ppq) <= maxQuarterNotes);

    if (badTempo || badPosition)
    {
        position->setBpm (juce::nullopt);
        position->setPpqPosition (juce::nullopt);
        position->setPpqPositionOfLastBarStart (juce::nullopt);
        position->setIsPlaying (false);
    }

    return position;
}
} // namespace

void QuillfernProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int numSamples = buffer.getNumSamples();

    if (numSamples == 0 || stepAt.empty())
        return;

    if (transport.isEnabled())
    {
        hostPosition = usablePosition (transport.nextBlock (midi, numSamples, sampleRate));
    }
    else
    {
        auto* hostPlayHead = getPlayHead();
        hostPosition = hostPlayHead != nullptr ? usablePosition (hostPlayHead->getPosition()) : juce::nullopt;
    }

    movedPositionOffset = -1;

    const int subBlock = blockSize.load();

    for (int pos = 0; pos < numSamples; pos += subBlock)
        processSubBlock (buffer, midi, pos, juce::jmin (numSamples - pos, subBlock));
}

void QuillfernProcessor::processSubBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int pos, int n)
{
    // Counted before anything can skip the sub-block: the delays and plugins it passes by then
    // see that they missed it.
    ++subBlockNumber;
    sliceMidi (midi, pos, n);

    const juce::ScopedNoDenormals noDenormals;

    const int mainChannels = getMainBusNumInputChannels();

    if (n > (int) stepAt.size() || mainChannels < 2 || buffer.getNumChannels() < mainChannels)
        return;

    juce::AudioBuffer<float> main (buffer.getArrayOfWritePointers(), mainChannels, pos, n);

    const int sidechainChannels = getBusCount (true) > 1 ? getBus (true, 1)->getNumberOfChannels() : 0;
    const bool hasSidechain = sidechainChannels > 0 && buffer.getNumChannels() >= mainChannels + sidechainChannels;
    juce::AudioBuffer<float> sidechain;

    if (hasSidechain)
        sidechain.setDataToReferTo (buffer.getArrayOfWritePointers() + mainChannels, sidechainChannels, pos, n);

    selectPatternFromMidi();

    const auto sb = computeSteps (pos, n);

    alignDryPath (main, n, sb);

    if (globalValue (qf::gBypass) > 0.5f)
    {
        for (int ch = 0; ch < 2; ++ch)
            main.copyFrom (ch, 0, dryOut, ch, 0, n);
        return;
    }

    runLanes (main, sidechain, sb);
    applyGlobalBlend (main, n);
}

void QuillfernProcessor::sliceMidi (const juce::MidiBuffer& midi, int pos, int n)
{
    subBlockMidi.clear();
    int countedBytes = 0;

    for (auto it = midi.findNextSamplePosition (pos); it != midi.cend(); ++it)
    {
        const auto event = *it;

        if (event.samplePosition >= pos + n)
            break;

        countedBytes += event.numBytes + 16;

        if (countedBytes > midiSliceBudget)
            break;

        subBlockMidi.addEvent (event.data, event.numBytes, event.samplePosition - pos);
    }
}

void QuillfernProcessor::selectPatternFromMidi()
{
    // A note-on picks the pattern by pitch class; the last one in the sub-block wins.
    for (const auto event : subBlockMidi)
        if (event.numBytes == 3 && (event.data[0] & 0xf0) == 0x90 && event.data[2] > 0)
            currentPattern.store (event.data[1] % qf::numPatterns);
}

QuillfernProcessor::SubBlock QuillfernProcessor::computeSteps (int pos, int n)
{
    double tempo = 120.0, position = 0.0;
    bool playing = false;

    if (hostPosition.hasValue())
    {
        tempo = hostPosition->getBpm().orFallback (120.0);

        if (const auto ppq = hostPosition->getPpqPosition())
        {
            position = *ppq;
            playing = hostPosition->getIsPlaying();
        }
    }

    const int rateIndex = juce::jlimit (0, (int) qf::rateQuarters.size() - 1, (int) globalValue (qf::gRate));
    const int a = (int) globalValue (qf::gLoopStart), b = (int) globalValue (qf::gLoopEnd);
    loopFirst = juce::jmin (a, b) - 1;
    loopLast = juce::jmax (a, b) - 1;

    SubBlock sb;
    sb.start = pos;
    sb.length = n;
    sb.stepLength = qf::rateQuarters[(size_t) rateIndex];
    sb.quartersPerSample = tempo / (sampleRate * 60.0);
    sb.startPosition = position + pos * sb.quartersPerSample;
    sb.live = globalValue (qf::gLowLatency) > 0.5f;
    sb.number = subBlockNumber;

    stepClock = { sb.stepLength, 1.0 + 0.5 * globalValue (qf::gSwing), loopFirst, loopLast - loopFirst + 1 };

    // Sample i plays at startPosition + i * quartersPerSample; steps change only a few times in
    // a sub-block, so each stretch is found from where the next step starts, then checked.
    numStepRuns = 0;
    auto numberAt = [&] (int i)
    { return playing ? stepClock.stepNumber (sb.startPosition + i * sb.quartersPerSample) : stoppedStep; };

    for (int i = 0; i < n;)
    {
        const auto number = numberAt (i);
        int end = n;

        if (playing && sb.quartersPerSample > 0.0)
        {
            const double next = (stepClock.stepStart (number + 1) - sb.startPosition) / sb.quartersPerSample;
            end = (int) juce::jlimit ((double) i + 1, (double) n, std::ceil (next));

            while (end > i + 1 && numberAt (end - 1) != number)
                --end;
            while (end < n && numberAt (end) == number)
                ++end;
        }

        // Counts on across sub-blocks and host blocks; 0 on the first sample of every step.
        int count = number == lastSampleStep ? samplesInStepCount + 1 : 0;
        const int step = playing ? stepClock.wrap (number) : -1;
        lastSampleStep = number;

        stepRunStarts[(size_t) numStepRuns++] = i;

        for (; i < end; ++i, ++count)
        {
            stepAt[(size_t) i] = step;
            samplesInStep[(size_t) i] = count;
        }

        samplesInStepCount = count - 1;
    }

    stepRunStarts[(size_t) numStepRuns] = n;

    currentStep.store (stepAt[(size_t) n - 1]);
    return sb;
}

void QuillfernProcessor::alignDryPath (const juce::AudioBuffer<float>& main, int n, const SubBlock& sb)
{
    // dryOut becomes the input delayed by exactly the latency the host compensates.
    for (int ch = 0; ch < 2; ++ch)
        dryOut.copyFrom (ch, 0, main, ch, 0, n);

    dryOutDelay.process (dryOut, n, sb.live ? 0 : clampDelay (totalLatency.load()), sb.number);
}

int QuillfernProcessor::groupEnd (int first, int lanesInUse) const noexcept
{
    int end = first + 1;

    while (end < lanesInUse && laneFlag (end, qf::pParallel))
        ++end;

    return end;
}

void QuillfernProcessor::runLanes (juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>& sidechain, const SubBlock& sb)
{
    const int lanesInUse = juce::jlimit (1, qf::maxLanes, numLanes.load());
    bool sameSides = false; // main holds the same samples on both sides, as after a mono plugin

    for (int first = 0; first < lanesInUse;)
    {
        const int end = groupEnd (first, lanesInUse);

        if (end - first == 1)
        {
            LaneIO io { { main.getReadPointer (0), main.getReadPointer (1) },
                        { main.getWritePointer (0), main.getWritePointer (1) } };
            io.sameSides = sameSides;
            sameSides = processLane (first, io, sidechain, sb);
        }
        else
        {
            runParallelGroup (first, end, main, sidechain, sb);
            sameSides = false;
        }

        first = end;
    }
}

// Every member of a parallel group processes the group's input; the group outputs that input
// once, delayed by the group's latency, plus each member's difference from its own aligned
// input, each delayed to line up with the slowest member.
void QuillfernProcessor::runParallelGroup (int first, int end, juce::AudioBuffer<float>& main,
                                           const juce::AudioBuffer<float>& sidechain, const SubBlock& sb)
{
    const int n = sb.length;
    groupSum.clear (0, n);
    groupMeanLength = 0;

    // The members read the group's input from main, which stays as it is until all have run. A
    // member as slow as the slowest adds its difference to the sum straight away; the others put
    // theirs into their alignment delays first.
    const Stereo in { main.getReadPointer (0), main.getReadPointer (1) };
    auto member = [&in] (std::array<float*, 2> out, bool addToOut)
    {
        LaneIO io { in, out, true, addToOut };
        io.groupInput = true;
        return io;
    };

    for (int k = first; k < end; ++k)
    {
        auto& delay = lanes[(size_t) k].alignDelay;
        const int align = sb.live ? 0 : clampDelay (lanes[(size_t) k].alignSamples.load());

        if (! delay.engage (align, n, sb.number))
        {
            processLane (k, member ({ groupSum.getWritePointer (0), groupSum.getWritePointer (1) }, true), sidechain, sb);
        }
        else
        {
            processLane (k, member (delay.beginWrite(), false), sidechain, sb);
            delay.endWrite (n);
            delay.addTo (groupSum.getArrayOfWritePointers(), n);
        }
    }

    lanes[(size_t) first].groupDelay.process (main, n, sb.live ? 0 : clampDelay (lanes[(size_t) first].groupSamples.load()), sb.number);

    for (int ch = 0; ch < 2; ++ch)
        qf::loops::add (main.getWritePointer (ch), groupSum.getReadPointer (ch), n);
}

void QuillfernProcessor::applyGlobalBlend (juce::AudioBuffer<float>& main, int n)
{
    const auto gains = qf::blendGains ((int) globalValue (qf::gMixMode), globalValue (qf::gMix));

    for (int ch = 0; ch < 2; ++ch)
    {
        if (gains.wet == 0.0f)
            main.clear (ch, 0, n);
        else if (gains.wet != 1.0f)
            main.applyGain (ch, 0, n, gains.wet);

        if (gains.dry != 0.0f)
            main.addFrom (ch, 0, dryOut, ch, 0, n, gains.dry);
    }
}
