#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace qf
{
constexpr int maxLanes = 16;
constexpr int knobsPerLane = 8;
constexpr int numPatterns = 12;
constexpr int numSteps = 32;

// Longest delay any alignment delay line may be set to, in samples.
constexpr int maxDelaySamples = 131072;
// Longest latency the engine compensates, per lane and in total.
constexpr int maxLatencySamples = 131071;

// Global parameter ids, in publishing order.
namespace ids
{
    inline constexpr const char* mix = "mix";
    inline constexpr const char* mixMode = "mixMode";
    inline constexpr const char* rate = "rate";
    inline constexpr const char* swing = "swing";
    inline constexpr const char* loopStart = "loopStart";
    inline constexpr const char* loopEnd = "loopEnd";
    inline constexpr const char* lowLatency = "lowLatency";
    inline constexpr const char* bypass = "bypass";
} // namespace ids

// Index of each global parameter in the publishing order.
enum GlobalParam
{
    gMix,
    gMixMode,
    gRate,
    gSwing,
    gLoopStart,
    gLoopEnd,
    gLowLatency,
    gBypass,
    numGlobalParams
};

extern const std::array<const char*, numGlobalParams> globalParamIds;

// Index of each per-lane parameter as visited by forEachLaneParam; knob k is firstKnob + k.
enum LaneParam
{
    pOn,
    pMix,
    pMixMode,
    pAttack,
    pRelease,
    pInGain,
    pOut,
    pPan,
    pPhase,
    pSend,
    pParallel,
    pSidechain,
    pModSrc,
    pModDepth,
    pModRate,
    pModTarget,
    pPluginGate,
    firstKnob,
    paramsPerLane = firstKnob + knobsPerLane
};

constexpr int numLaneParamIds = firstKnob;
extern const std::array<const char*, numLaneParamIds> laneParamIds;

constexpr int numParameters = numGlobalParams + maxLanes * (paramsPerLane - 1) + maxLanes;

juce::String lid (int lane, const char* suffix);
juce::String kid (int lane, int knob);

// A change the user made, told to the host inside a gesture, so that a host recording
// automation in touch or latch mode takes it as one edit.
void setAsEdit (juce::AudioProcessorParameter& param, float normalisedValue);

// Text shown for a float parameter's value: two decimals below a magnitude of 10, otherwise
// up to six significant digits, then the unit label.
juce::String formatValue (float value, const juce::String& label);

extern const juce::StringArray mixModeNames;
extern const juce::StringArray rateNames;
extern const std::array<double, 7> rateQuarters;
extern const juce::StringArray modSourceNames;
extern const juce::StringArray modRateNames;
extern const std::array<juce::uint32, maxLanes> palette;
extern const juce::StringArray paletteNames;

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
} // namespace qf
