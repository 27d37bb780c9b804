/*
 * Declares every parameter the plugin publishes to its host, along with the id, name and colour
 * tables that go with them. The layout is built in one pass: the global parameters, then each
 * lane's block, then one late switch per lane, with small helpers turning each row into a
 * parameter object. Ids come from the tables here and from lid and kid, and ParameterValues looks
 * parameters up by the same strings, so both sides must keep using them. The order of adding fixes
 * each parameter's index in the processor, and the order inside a name list fixes what a stored
 * choice index means.
 */
#include "model/Parameters.h"
#include "state/StoredNumber.h"

namespace qf
{
// Must stay in GlobalParam order. The layout publishes through the ids directly, but
// ParameterValues stores the value of entry p in slot p, so two swapped entries would make readers
// of gRate, say, get another parameter's value.
const std::array<const char*, numGlobalParams> globalParamIds { ids::mix, ids::mixMode, ids::rate, ids::swing,
                                                                ids::loopStart, ids::loopEnd, ids::lowLatency, ids::bypass };

// Must stay in LaneParam order. The layout and ParameterValues both index this table, so a swap
// would go unnoticed between them, yet settings saved under the old ids would come back in the
// wrong parameters.
const std::array<const char*, numLaneParamIds> laneParamIds { "on", "mix", "mixMode", "attack", "release", "inGain",
                                                              "out", "pan", "phase", "send", "parallel", "sidechain",
                                                              "modSrc", "modDepth", "modRate", "modTarget", "pluginGate" };

// A choice is held as its index in the list, so reordering changes what saved values mean. Hosts
// see the index divided by the count less one: entry 1 of these four is 1/3, and a fifth entry
// would make it 1/4, moving recorded automation.
const juce::StringArray mixModeNames { "Crossfade", "Even fade", "Add effect", "Effect only" };
const juce::StringArray rateNames { "1/32", "1/16", "1/8T", "1/8", "1/4T", "1/4", "1/2" };
// Step lengths in quarter notes, matched to rateNames by index: "1/8T" is a third of a quarter
// note, as three of them fill one.
const std::array<double, 7> rateQuarters { 0.125, 0.25, 1.0 / 3.0, 0.5, 2.0 / 3.0, 1.0, 2.0 };
const juce::StringArray modSourceNames { "Off", "Step Curve", "LFO Sine", "LFO Triangle",
                                         "LFO Saw Up", "LFO Saw Down", "LFO Square", "LFO Random" };
const juce::StringArray modRateNames { "1 step", "2 steps", "4 steps", "8 steps", "16 steps", "32 steps" };

namespace
{
    // Opaque colour with one byte per component, so (224, 87, 63) gives 0xffe0573f. A component
    // above 255 would spill into its neighbour.
    constexpr juce::uint32 argb (juce::uint32 r, juce::uint32 g, juce::uint32 b)
    {
        return 0xff000000u | (r << 16) | (g << 8) | b;
    }
} // namespace

const std::array<juce::uint32, maxLanes> palette {
    argb (224, 87, 63), argb (238, 139, 58), argb (227, 188, 58), argb (138, 154, 62),
    argb (78, 157, 82), argb (63, 160, 150), argb (73, 180, 204), argb (76, 127, 196),
    argb (118, 80, 201), argb (165, 138, 216), argb (224, 80, 138), argb (176, 105, 142),
    argb (238, 157, 184), argb (169, 119, 74), argb (94, 110, 133), argb (160, 160, 160)
};

const juce::StringArray paletteNames { "Coral", "Orange", "Mustard", "Olive", "Green", "Teal", "Cyan", "Blue",
                                       "Violet", "Lavender", "Pink", "Plum", "Rose", "Copper", "Slate", "Grey" };

// Lanes count from 0 in ids but from 1 in the names shown: lane 0's "on" is "l0_on" and appears as
// "L1 On".
juce::String lid (int lane, const char* suffix)
{
    return "l" + juce::String (lane) + "_" + suffix;
}

void setAsEdit (juce::AudioProcessorParameter& param, float normalisedValue)
{
    // The value has to change between the two gesture calls, or the host would see an empty
    // gesture and a separate change.
    param.beginChangeGesture();
    param.setValueNotifyingHost (normalisedValue);
    param.endChangeGesture();
}

juce::String kid (int lane, int knob)
{
    return "l" + juce::String (lane) + "_k" + juce::String (knob);
}

juce::String formatValue (float value, const juce::String& label)
{
    char text[64];
    // The magnitude is tested before rounding, so 9.999 prints as "10.00" while 10 prints as "10".
    std::snprintf (text, sizeof (text), std::abs (value) < 10.0f ? "%.2f" : "%g", (double) value);
    // Trimming removes the space left behind when the label is empty.
    return (juce::String (text) + " " + label).trim();
}

namespace
{
    using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

    juce::ParameterID pid (const juce::String& id, int version = 1) { return { id, version }; }

    // Note the argument order: skew comes before the default. A skew below 1 gives the low end
    // more travel: Attack, 0.1 to 500 ms at 0.3, stands at about 50 ms halfway. The label is
    // captured by copy because the parameter keeps the function after this call returns.
    void addFloat (Layout& layout, const juce::String& id, const juce::String& name, float min, float max,
                   float skew, float def, const juce::String& label)
    {
        auto attributes = juce::AudioParameterFloatAttributes()
                              .withLabel (label)
                              .withStringFromValueFunction ([label] (float v, int)
                                                            { return formatValue (v, label); })
                              // A host's text may carry an exponent the framework's reader
                              // cannot hold ("1e3907629390"); it reads as the same infinity.
                              .withValueFromStringFunction ([] (const juce::String& text)
                                                            { return boundedNumberText (text).getFloatValue(); });
        layout.add (std::make_unique<juce::AudioParameterFloat> (pid (id), name, juce::NormalisableRange<float> (min, max, 0.0f, skew),
                                                                 def, attributes));
    }

    void addChoice (Layout& layout, const juce::String& id, const juce::String& name, const juce::StringArray& choices, int def)
    {
        layout.add (std::make_unique<juce::AudioParameterChoice> (pid (id), name, choices, def));
    }

    // The version is the hint Audio Unit hosts order parameters by, so one added later needs a
    // higher number than those already published.
    void addBool (Layout& layout, const juce::String& id, const juce::String& name, bool def, int version = 1)
    {
        layout.add (std::make_unique<juce::AudioParameterBool> (pid (id, version), name, def));
    }

    void addInt (Layout& layout, const juce::String& id, const juce::String& name, int min, int max, int def)
    {
        layout.add (std::make_unique<juce::AudioParameterInt> (pid (id), name, min, max, def));
    }

    // A lane's parameters with indexes 0 to 15 and its eight knobs; pluginGate is published last.
    void addLane (Layout& layout, int lane)
    {
        const auto prefix = "L" + juce::String (lane + 1) + " ";
        auto id = [lane] (LaneParam p)
        { return lid (lane, laneParamIds[(size_t) p]); };

        addBool (layout, id (pOn), prefix + "On", true);
        addFloat (layout, id (pMix), prefix + "Mix", 0.0f, 1.0f, 1.0f, 1.0f, {});
        addChoice (layout, id (pMixMode), prefix + "Mix Mode", mixModeNames, 0);
        addFloat (layout, id (pAttack), prefix + "Attack", 0.1f, 500.0f, 0.3f, 3.0f, "ms");
        addFloat (layout, id (pRelease), prefix + "Release", 1.0f, 2000.0f, 0.3f, 40.0f, "ms");
        addFloat (layout, id (pInGain), prefix + "In Gain", -24.0f, 24.0f, 1.0f, 0.0f, "dB");
        addFloat (layout, id (pOut), prefix + "Out Gain", -24.0f, 24.0f, 1.0f, 0.0f, "dB");
        addFloat (layout, id (pPan), prefix + "Pan", -1.0f, 1.0f, 1.0f, 0.0f, {});
        addBool (layout, id (pPhase), prefix + "Polarity", false);
        addBool (layout, id (pSend), prefix + "Steps Gate Input", false);
        addBool (layout, id (pParallel), prefix + "Parallel", false);
        addBool (layout, id (pSidechain), prefix + "Sidechain", false);
        addChoice (layout, id (pModSrc), prefix + "Mod Source", modSourceNames, 0);
        addFloat (layout, id (pModDepth), prefix + "Mod Depth", 0.0f, 1.0f, 1.0f, 1.0f, {});
        addChoice (layout, id (pModRate), prefix + "Mod Rate", modRateNames, 2);
        addInt (layout, id (pModTarget), prefix + "Mod Target", 1, 8, 1);

        for (int k = 0; k < knobsPerLane; ++k)
            addFloat (layout, kid (lane, k), prefix + "Param " + juce::String (k + 1), 0.0f, 1.0f, 1.0f, 0.5f, {});
    }
} // namespace

// Indexes follow from the order of the calls: 8 globals, then 24 per lane, so lane 2 (counted from
// 0) starts at 56, and the late switches take 392 to 407.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    Layout layout;

    addFloat (layout, ids::mix, "Dry/Wet", 0.0f, 1.0f, 1.0f, 1.0f, {});
    addChoice (layout, ids::mixMode, "Mix Mode", mixModeNames, 0);
    addChoice (layout, ids::rate, "Step Rate", rateNames, 1);
    addFloat (layout, ids::swing, "Swing", 0.0f, 1.0f, 1.0f, 0.0f, {});
    addInt (layout, ids::loopStart, "Loop Start", 1, numSteps, 1);
    addInt (layout, ids::loopEnd, "Loop End", 1, numSteps, numSteps);
    addBool (layout, ids::lowLatency, "Live", false);
    addBool (layout, ids::bypass, "Bypass", false);

    for (int lane = 0; lane < maxLanes; ++lane)
        addLane (layout, lane);

    // Added in a later version of the layout, hence published after every lane.
    for (int lane = 0; lane < maxLanes; ++lane)
        addBool (layout, lid (lane, laneParamIds[pPluginGate]), "L" + juce::String (lane + 1) + " Steps Switch Plugin", false, 2);

    return layout;
}
} // namespace qf
