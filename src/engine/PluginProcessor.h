#pragma once

#include "engine/OffsetPlayHead.h"
#include "model/Lane.h"
#include "model/Parameters.h"
#include "model/Pattern.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

// The processor the host creates: owns the parameters, the sixteen lanes with their hosted
// plugins, the twelve patterns and the lane colours, and runs the step-gated chain.
class QuillfernProcessor : public juce::AudioProcessor,
                           public juce::ChangeBroadcaster,
                           private juce::Timer
{
public:
    using Lane = qf::Lane;
    using Pattern = qf::Pattern;
    using OffsetPlayHead = qf::OffsetPlayHead;

    QuillfernProcessor();
    ~QuillfernProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    //==============================================================================
    const juce::String getName() const override { return "Quillfern"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    double getTailLengthSeconds() const override { return maxTail.load(); }

    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioProcessorParameter* getBypassParameter() const override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    // Parameters
    void forEachLaneParam (int lane, const std::function<void (juce::RangedAudioParameter&, int)>& fn);
    void setParam (const juce::String& id, float value);

    // Lane operations (message thread)
    void swapLanes (int a, int b);
    void moveLane (int from, int to);
    void removeLane (int lane);

    // Hosted plugins (message thread)
    void unloadPlugin (int lane);

    // The processor timer's work: knob relays, re-preparation, tail and latency bookkeeping.
    void timerCallback() override;
    void updateLatencies();

    //==============================================================================
    juce::AudioProcessorValueTreeState apvts;

    std::array<Pattern, qf::numPatterns> patterns;
    std::array<Lane, qf::maxLanes> lanes;
    std::atomic<int> numLanes { 1 };
    std::atomic<int> currentPattern { 0 };
    std::array<juce::uint32, qf::maxLanes> colours {};
    std::atomic<bool> laneMoveInProgress { false };

    juce::String presetName { "Untitled" };
    std::atomic<int> learnLane { -1 };
    std::atomic<int> learnKnob { -1 };
    std::atomic<int> currentStep { -1 };
    std::atomic<int> totalLatency { 0 };
    std::atomic<int> stateVersion { 0 };
    std::atomic<double> maxTail { 0.0 };

    double sampleRate = 44100.0;
    int blockSize = 512;

    // Working state of the audio thread, sized by prepareToPlay.
    juce::MidiBuffer subBlockMidi;
    juce::MidiBuffer laneMidi;
    int loopFirst = 0, loopLast = qf::numSteps - 1;
    int lastSampleStep = -1, samplesInStepCount = 0;
    std::vector<int> stepAt;
    std::vector<int> samplesInStep;
    std::vector<float> gateAt;
    juce::AudioBuffer<float> groupIn, groupSum, dryOut;
    qf::AlignDelay dryOutDelay { qf::maxDelaySamples };

private:
    //==============================================================================
    static BusesProperties makeBuses();

    float globalValue (qf::GlobalParam p) const noexcept { return globalValues[(size_t) p]->load (std::memory_order_relaxed); }
    float laneValue (int lane, int p) const noexcept { return laneValues[(size_t) lane][(size_t) p]->load (std::memory_order_relaxed); }
    bool laneFlag (int lane, int p) const noexcept { return laneValue (lane, p) > 0.5f; }

    struct SubBlock
    {
        int start = 0;                 // offset within the host block
        int length = 0;
        double startPosition = 0.0;    // quarter notes at the first sample
        double stepLength = 0.25;      // quarter notes per step
        double quartersPerSample = 0.0;
        bool live = false;
    };

    void processSubBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int pos, int n);
    void sliceMidi (const juce::MidiBuffer& midi, int pos, int n);
    void selectPatternFromMidi();
    SubBlock computeSteps (int pos, int n);
    void alignDryPath (const juce::AudioBuffer<float>& main, int n, bool live);
    int groupEnd (int first, int lanesInUse) const noexcept;
    void runLanes (juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>& sidechain, const SubBlock& sb);
    void runParallelGroup (int first, int end, juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>& sidechain,
                           const SubBlock& sb);
    void applyGlobalBlend (juce::AudioBuffer<float>& main, int n);

    void processLane (int lane, juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& sidechain,
                      const juce::MidiBuffer& midi, int numSamples, double startPosition, double stepLength,
                      double quartersPerSample, int subBlockStart);

    // Prepares the lane's plugin and sizes its buffer; the caller holds the lane's lock.
    void preparePlugin (Lane& lane);

    //==============================================================================
    std::array<std::atomic<float>*, qf::numGlobalParams> globalValues {};
    std::array<std::array<std::atomic<float>*, qf::paramsPerLane>, qf::maxLanes> laneValues {};


    JUCE_DECLARE_WEAK_REFERENCEABLE (QuillfernProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillfernProcessor)
};
