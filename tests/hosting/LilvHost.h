#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qftest
{
// What an LV2 host tells a plugin of its transport in one time:Position object; the fields
// left empty are not sent. Each has the atom type the LV2 time vocabulary gives it.
struct TimePosition
{
    std::optional<std::int64_t> frame;
    std::optional<float> speed;
    std::optional<std::int64_t> bar;
    std::optional<float> barBeat;
    std::optional<double> beat;
    std::optional<float> beatsPerBar;
    std::optional<std::int32_t> beatUnit;
    std::optional<float> beatsPerMinute;
};

// A small LV2 host on Debian's lilv, for tests: it finds a plugin by URI among the bundles in
// the given folders (as LV2_PATH lists them, and nowhere else), instantiates and activates it,
// and runs it a block at a time, with the events added since the last block. Audio inputs and
// outputs are connected in their order; other control inputs hold their defaults.
//
// It is built as a library of its own: the framework compiled into the test binary carries its
// own copies of lilv, serd and sord under the same names (see tests/CMakeLists.txt).
class LilvHost
{
public:
    LilvHost (const std::string& lv2Path, const std::string& pluginUri, double sampleRate, int maxBlockLength);
    ~LilvHost();

    LilvHost (const LilvHost&) = delete;
    LilvHost& operator= (const LilvHost&) = delete;

    // Empty while all is well; otherwise what failed, and nothing runs.
    const std::string& error() const;

    // Restores a state holding one atom:String property, through the plugin's state interface.
    bool restoreState (const std::string& key, const std::string& value);

    // Saves the plugin's state through its state interface and returns the atom:String it
    // stored under `key`; empty when it stored none. The plugin may be saved from any thread,
    // while blocks run on another, as the LV2 state interface allows.
    std::string saveState (const std::string& key);

    // From now on time:Position objects go to the event input of that symbol instead of the
    // first one, which then takes MIDI and parameter changes alone, as Ardour feeds an audio
    // track's plugin. False when the plugin has no other event input of that symbol.
    bool sendPositionsTo (const std::string& portSymbol);

    // Events for the next block, at frames within it; frames must not go down between calls.
    void addPosition (std::uint32_t frame, const TimePosition& position);
    void addParameterChange (std::uint32_t frame, const std::string& parameterUri, float value); // patch:Set

    // Runs one block of `numFrames` samples from every audio input into every audio output.
    void run (const float* const* inputs, float* const* outputs, std::uint32_t numFrames);

    int numAudioInputs() const;
    int numAudioOutputs() const;

    // What the plugin's latency port said after the last block; -1 without one.
    int latency() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace qftest
