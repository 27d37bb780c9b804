// The state hashes, the baselines they are compared with, and the modified mark.

#include "editor/ChangeTracker.h"

ChangeTracker::ChangeTracker (QuillfernProcessor& p) : proc (p)
{
    for (auto* param : proc.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            hashedParameters.emplace_back (ranged, ranged->getParameterID().contains ("_k"));
}

void ChangeTracker::markChanged()
{
    if (onMarkChanged != nullptr)
        onMarkChanged();
}

juce::String ChangeTracker::markedName() const
{
    return proc.presetName + (modified ? " *" : "");
}

void ChangeTracker::stateHash (juce::uint64& a, juce::uint64& b) const
{
    constexpr juce::uint64 basis = 0xCBF29CE484222325ull, prime = 0x100000001B3ull;
    a = b = basis;

    auto mix = [] (juce::uint64& h, juce::uint64 x)
    { h = (h ^ x) * prime; };
    auto mixSigned = [&] (juce::uint64& h, juce::int64 x)
    { mix (h, (juce::uint64) x); };
    auto rounded = [] (float v)
    { return (juce::int64) (juce::int32) juce::roundToInt (v * 10000.0f); };

    for (const auto& [param, isKnob] : hashedParameters)
        mixSigned (isKnob ? b : a, rounded (param->getValue()));

    for (const auto& lane : proc.lanes)
    {
        // Which plugin, not which instance: an undo brings a plugin back as a new instance of
        // the same state, which is no change from what was loaded.
        mix (b, lane.plugin != nullptr ? (juce::uint64) lane.plugin->getPluginDescription().createIdentifierString().hashCode64() : 0);

        for (int m : lane.knobParam)
            mixSigned (b, m);

        if (lane.plugin == nullptr)
            continue;

        // The plugin's own settings, as its window changes them. A linked parameter follows its
        // knob, which is hashed already (and moves with the modulation); meters and other
        // parameters a host cannot automate change by themselves.
        const auto& params = lane.plugin->getParameters();

        for (int i = 0; i < params.size(); ++i)
            if (params[i]->isAutomatable() && std::find (lane.knobParam.begin(), lane.knobParam.end(), i) == lane.knobParam.end())
                mixSigned (b, rounded (params[i]->getValue()));
    }

    for (const auto& pattern : proc.patterns)
    {
        for (int l = 0; l < qf::maxLanes; ++l)
        {
            mix (a, pattern.steps[(size_t) l].load());
            mix (a, pattern.starts[(size_t) l].load());

            for (const auto& value : pattern.curve[(size_t) l])
                mixSigned (a, rounded (value.load()));
        }
    }

    mixSigned (a, proc.numLanes.load());

    for (auto colour : proc.colours)
        mix (a, colour);
}

void ChangeTracker::rebaseline()
{
    stateHash (baselineHashA, baselineHashB);
    proc.history.baseline = { baselineHashA, baselineHashB };
    lastBaselineVersion = proc.history.baselineVersion.load();
    modified = false;
    baselineOnDisk = false;
    markChanged();
}

void ChangeTracker::stateLoaded()
{
    lastStateVersion = proc.stateVersion.load();
    graceTicks = graceLength;
    rebaseline();
}

void ChangeTracker::compareWithPresetFile()
{
    comparePresetFile = true;
    graceTicks = graceLength;
}

void ChangeTracker::extendGrace()
{
    if (graceTicks > 0)
        graceTicks = graceLength;
}

// A restored state or loaded preset becomes the new baseline and opens the grace period in
// which plugins settling after their load do not count as edits.
void ChangeTracker::followStateVersion()
{
    if (proc.stateVersion.load() != lastStateVersion)
    {
        stateLoaded();
        comparePresetFile = proc.stateRestoredByHost;
    }

    // An undone or redone preset load or clear: the unmodified state is the one it had, and its
    // plugins settle as after any load.
    if (const int version = proc.history.baselineVersion.load(); version != lastBaselineVersion)
    {
        lastBaselineVersion = version;
        baselineHashA = proc.history.baseline.a;
        baselineHashB = proc.history.baseline.b;
        graceTicks = graceLength;
    }

    // Plugins a restore is still loading keep the grace open however long they take; the
    // change message of the last one then gives them the usual time to settle.
    if (graceTicks > 0 && proc.restoreLoadsPending())
        graceTicks = graceLength;
    else if (graceTicks > 0)
        --graceTicks;

    // A project the host restored is unmodified only if it is what its preset file holds; with
    // no such file it counts as unsaved. Asked once its plugins have settled.
    if (comparePresetFile && graceTicks == 0)
    {
        comparePresetFile = false;

        if (! proc.matchesNamedPreset())
        {
            baselineOnDisk = modified = true;
            markChanged();
        }
    }
}

void ChangeTracker::detectChanges()
{
    juce::uint64 a = 0, b = 0;
    stateHash (a, b);

    // Knob values, instances and links settle after a load without it counting as an edit.
    if (graceTicks > 0)
        baselineHashB = b;

    if (const auto combined = a ^ (b * 31); combined != lastCombinedHash)
    {
        lastCombinedHash = combined;

        if (onStateChanged != nullptr)
            onStateChanged();
    }

    if (const bool m = baselineOnDisk || a != baselineHashA || b != baselineHashB; m != modified)
    {
        modified = m;
        markChanged();
    }
}
