#pragma once

#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace qftest
{
// A host transport the tests can set: tempo, position and whether it plays.
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        return info;
    }

    void set (double bpm, double ppq, bool playing)
    {
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setIsPlaying (playing);
    }

    PositionInfo info;
    bool hasPosition = true;
};

// A processor prepared as a host would prepare it, with a play head the test controls.
struct PreparedProcessor
{
    explicit PreparedProcessor (double sampleRate = 48000.0, int blockSize = 512)
    {
        processor->setPlayHead (&playHead);
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
    }

    ~PreparedProcessor() { processor->setPlayHead (nullptr); }

    QuillfernProcessor& operator*() { return *processor; }
    QuillfernProcessor* operator->() { return processor.get(); }

    // Runs one host block of the given buffer (4 channels: main pair, then sidechain pair).
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { processor->processBlock (buffer, midi); }

    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        process (buffer, midi);
    }

    std::unique_ptr<QuillfernProcessor> processor = std::make_unique<QuillfernProcessor>();
    FakePlayHead playHead;
};

// A host buffer of the processor's width (main and sidechain inputs) with sample i of every
// channel set by fn(channel, i).
template <typename Fn>
juce::AudioBuffer<float> makeBuffer (int numSamples, Fn&& fn, int numChannels = 4)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, fn (ch, i));

    return buffer;
}

// A distinct, deterministic test signal per channel and sample.
inline float testSignal (int channel, int index)
{
    return 0.5f * std::sin (0.01f * (float) (index + 1) * (float) (channel + 1)) + 0.001f * (float) channel;
}

// A hosted-plugin stand-in with chosen channel counts, latency and tail, so that lane
// operations and bookkeeping can be checked without loading a real plugin.
class FakeInstance : public juce::AudioPluginInstance
{
public:
    explicit FakeInstance (juce::String nameToUse, int inputs = 2, int outputs = 2, int latency = 0, double tail = 0.0)
        : AudioPluginInstance (makeBuses (inputs, outputs)), name (std::move (nameToUse)), tailSeconds (tail)
    {
        setLatencySamples (latency);
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = name; }
    const juce::String getName() const override { return name; }
    void prepareToPlay (double, int) override { ++prepareCount; }
    void releaseResources() override {}
    using AudioPluginInstance::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return tailSeconds; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::String name;
    double tailSeconds;
    int prepareCount = 0;

private:
    static BusesProperties makeBuses (int inputs, int outputs)
    {
        BusesProperties buses;
        if (inputs > 0)
            buses = buses.withInput ("In", juce::AudioChannelSet::discreteChannels (inputs), true);
        if (outputs > 0)
            buses = buses.withOutput ("Out", juce::AudioChannelSet::discreteChannels (outputs), true);
        return buses;
    }
};

// Puts a plugin into a lane the way a finished load leaves it.
inline FakeInstance* installPlugin (QuillfernProcessor& processor, int lane, std::unique_ptr<FakeInstance> plugin)
{
    auto* raw = plugin.get();
    auto& l = processor.lanes[(size_t) lane];
    const qf::LaneLock::ScopedLockType sl (l.lock);
    l.plugin = std::move (plugin);
    l.pluginPtr.store (raw);
    l.pluginBuffer.setSize (juce::jmax (2, raw->getTotalNumInputChannels(), raw->getTotalNumOutputChannels()), processor.blockSize);
    return raw;
}

inline void runMessageLoop (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// The description a host gets for a VST3 bundle; empty when the bundle cannot be described.
inline juce::PluginDescription describeBundle (const juce::String& bundlePath)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath);
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

// Loads a plugin into a lane through the asynchronous path and waits for it to be installed.
inline bool loadAndWait (QuillfernProcessor& processor, int lane, const juce::PluginDescription& desc,
                         const juce::MemoryBlock& state = {}, const juce::String& map = {}, bool restoring = false)
{
    const auto* before = processor.lanes[(size_t) lane].plugin.get();
    processor.loadPlugin (lane, desc, state, map, restoring);

    for (int waited = 0; waited < 10000; waited += 10)
    {
        const auto* now = processor.lanes[(size_t) lane].plugin.get();
        if (now != nullptr && now != before)
            return true;
        runMessageLoop (10);
    }

    return false;
}

// The index of a hosted plugin's parameter by its name; -1 when it has none of that name.
inline int parameterIndex (const juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* param : plugin.getParameters())
        if (param->getName (100) == name)
            return param->getParameterIndex();

    return -1;
}

// The knob linked to a hosted parameter; -1 when none is.
inline int knobFor (const qf::Lane& lane, int parameter)
{
    for (int k = 0; k < qf::knobsPerLane; ++k)
        if (lane.knobParam[(size_t) k] == parameter)
            return k;

    return -1;
}

// An audio thread that processes blocks without pause until stopped. With identity plugins in
// every lane and every step on, the chain's output must equal its input: a lane caught
// mid-swap passes its dry signal, which is the same signal. Blocks that differ are counted.
class RunningAudio
{
public:
    explicit RunningAudio (PreparedProcessor& p) : processor (p)
    {
        thread = std::thread ([this]
                              {
            const auto input = makeBuffer (700, testSignal);
            auto buffer = input;
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 600);

            while (running.load())
            {
                buffer.makeCopyOf (input, true);
                processor.process (buffer, midi);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 700; ++i)
                    {
                        const float error = std::abs (buffer.getSample (ch, i) - input.getSample (ch, i));
                        if (error > 1e-5f)
                        {
                            ++mismatches;
                            worst = juce::jmax (worst.load(), error);
                        }
                    }

                ++blocks;
            } });
    }

    ~RunningAudio() { stop(); }

    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> blocks { 0 }, mismatches { 0 };
    std::atomic<float> worst { 0.0f };

private:
    PreparedProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};

// Every step of every pattern on, so every lane plays all the time.
inline void lightEveryStep (QuillfernProcessor& p)
{
    for (auto& pattern : p.patterns)
        for (auto& steps : pattern.steps)
            steps = 0xffffffffu;
}
} // namespace qftest
