#pragma once

#include "engine/PluginProcessor.h"

#include <functional>
#include <utility>
#include <vector>

// Notices when the state as a whole differs from the one last loaded or saved. Two hashes cover
// the state: A the parameters, patterns, lane count and colours; B the linkable knobs, the hosted
// plugins, their links and their own settings. The baselines are the hashes taken at a load or a
// save; after a load B follows the state for a grace period, so plugins settling after their load
// do not count as edits. The result is the modified mark of the preset name.
class ChangeTracker
{
public:
    explicit ChangeTracker (QuillfernProcessor&);

    static constexpr int graceLength = 60; // ticks after a load in which plugin settling is not an edit

    void stateHash (juce::uint64& a, juce::uint64& b) const;
    void rebaseline();  // the current state becomes the unmodified one
    void stateLoaded(); // a restored state or preset: a new baseline and a grace for plugins to settle
    // Opened on what a host restored: compared with its preset file once its plugins settle.
    void compareWithPresetFile();
    // A plugin loaded or a lane changed: a grace still open starts again.
    void extendGrace();

    // Every tick: follows restores, preset loads and undone loads, and counts the grace down.
    void followStateVersion();
    // Takes the full hash and updates the modified mark.
    void detectChanges();

    bool isModified() const noexcept { return modified; }
    // The preset name as shown, with " *" while the state is modified.
    juce::String markedName() const;

    // Called whenever the modified mark may have changed.
    std::function<void()> onMarkChanged;
    // Called when detectChanges finds the state different from the last time it looked.
    std::function<void()> onStateChanged;

private:
    void markChanged();

    QuillfernProcessor& proc;
    // The processor's parameters in order, each marked when it is a linkable knob (hashed into B).
    std::vector<std::pair<const juce::RangedAudioParameter*, bool>> hashedParameters;
    juce::uint64 baselineHashA = 0, baselineHashB = 0;
    juce::uint64 lastCombinedHash = 0;
    int lastStateVersion = -1;
    int lastBaselineVersion = 0;
    int graceTicks = 0;
    bool modified = false;
    bool comparePresetFile = false; // once a host's restore has settled: does it differ from its preset on disk?
    bool baselineOnDisk = false;    // the unmodified state is a preset file this state differs from
};
