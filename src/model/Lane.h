#pragma once

#include "engine/AlignDelay.h"
#include "engine/OffsetPlayHead.h"
#include "model/LaneLock.h"
#include "model/Parameters.h"

#include <array>
#include <atomic>
#include <limits>
#include <memory>

namespace qf
{
// Plugins with this many channels or more on either side are never run: their lane passes its
// dry signal.
constexpr int maxPluginChannels = 32;

// The channels a hosted plugin processes: as many as it has on its wider side.
inline int channelsOf (const juce::AudioPluginInstance& plugin) noexcept
{
    return juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
}

// Raises `level` to `value` when that is higher, as one atomic read-modify-write: the editor
// takes the level and resets it with an exchange at any moment, and every peak then lands in
// exactly one of its readings, never under a lower value written over it.
inline void raiseTo (std::atomic<float>& level, float value) noexcept
{
    for (float current = level.load (std::memory_order_relaxed); value > current;)
        if (level.compare_exchange_weak (current, value))
            return;
}

// One slot of the chain. The hosted plugin and its buffer sit behind `lock`, which the audio
// thread only try-locks; everything else the audio thread shares with other threads is atomic.
//
// What the audio thread reads and writes every block comes first, in a few cache lines of their
// own: with sixteen lanes, state spread through each lane's few kilobytes costs a cache miss per
// field beside the hosted plugins' working sets.
struct alignas (64) Lane
{
    // A setting and what the audio thread last converted it to, so that an unchanged setting is
    // not converted again: the conversions cost more than the rest of a small block.
    struct Converted
    {
        float from = std::numeric_limits<float>::quiet_NaN(), to = 0.0f;

        template <typename Convert>
        float operator() (float setting, Convert&& convert) noexcept
        {
            if (setting != from)
            {
                from = setting;
                to = convert (setting);
            }

            return to;
        }
    };

    LaneLock lock;
    std::atomic<bool> needsPrepare { false }; // the plugin waits to be prepared on the message thread; the lane passes dry until then
    std::atomic<bool> suppressEcho { false };
    bool anyPendingRelease = false; // any of pendingNoteOff, pendingAllNotesOff, pendingSustainOff set
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    float gate = 0.0f;
    // Audio thread: the sub-block the plugin last ran in (or was idle in by its steps), and, while
    // it comes back after missing some, how much of its latency it has still to flush and its
    // fade-in's gain.
    juce::uint32 pluginRanAt = 0;
    bool fadingIn = false;
    int warmUpLeft = 0;
    float fadeIn = 0.0f;
    float modSmoothed = 0.0f;
    Converted inputGain, outputGain, riseRate, fallRate; // the rates are per sample: prepareToPlay resets them
    std::atomic<int> pluginLatency { 0 };
    std::atomic<int> alignSamples { 0 };
    std::atomic<int> groupSamples { 0 };
    std::atomic<float> peak { 0.0f };
    std::atomic<float> modValue { -1.0f };
    std::array<int, knobsPerLane> knobParam;
    std::array<std::atomic<float>, knobsPerLane> knobSent;
    std::atomic<juce::uint32> knobLinkChanges { 0 }; // counts every change to knobParam, and every knobSent set back to -1
    juce::uint32 knobsSentAt = 0;                    // audio thread: the changes counted when every knob was last in the plugin
    bool knobsAllSent = false;
    OffsetPlayHead playHead;
    AlignDelay dryDelay;
    juce::AudioBuffer<float> pluginBuffer; // sized for the plugin as prepared; the audio itself goes through the processor's laneScratch
    AlignDelay alignDelay;
    AlignDelay groupDelay;
    juce::AudioBuffer<float> dryBuffer;

    std::array<std::array<bool, 128>, 16> pendingNoteOff {};
    std::array<bool, 16> pendingAllNotesOff {};
    std::array<bool, 16> pendingSustainOff {};

    std::unique_ptr<juce::DocumentWindow> window;
    std::atomic<juce::uint64> loadGeneration { 0 };

    juce::PluginDescription description;
    juce::MemoryBlock missingState;
    juce::String missingMap;
    std::unique_ptr<juce::XmlElement> pendingXml;

    std::atomic<juce::AudioPluginInstance*> pluginPtr { nullptr };
    std::array<std::atomic<float>, knobsPerLane> hostValue;
    std::array<std::atomic<int>, knobsPerLane> knobParamShared;
    std::atomic<int> touchedParam { -1 };

    std::array<AlignDelay*, 3> alignmentDelays() noexcept { return { &dryDelay, &alignDelay, &groupDelay }; }

    // Links knob k to parameter `index` of the plugin (-1: to none), with the lane's lock held.
    // Whatever the knob held is written into the plugin at the next block; a report still on
    // its way from the old link is dropped.
    void linkKnob (int k, int index) noexcept
    {
        hostValue[(size_t) k].store (-1.0f);
        knobParam[(size_t) k] = index;
        knobParamShared[(size_t) k].store (index);
        knobSent[(size_t) k].store (-1.0f);
        ++knobLinkChanges;
    }

    Lane()
    {
        knobParam.fill (-1);
        for (int k = 0; k < knobsPerLane; ++k)
        {
            knobSent[(size_t) k].store (-1.0f);
            hostValue[(size_t) k].store (-1.0f);
            knobParamShared[(size_t) k].store (-1);
        }
    }
};
} // namespace qf
