/*
 * Pins the plugin's parameters to a hand-written table, so that a change to their order, ids,
 * names, ranges, defaults or version hints fails here. expectedLayout() builds the table, and
 * checkParameter() compares one live parameter with one row, first the properties shared by all
 * kinds and then those of its own kind. The other tests cover the id helpers, the texts of values,
 * setting a parameter by id, the visiting order within a lane and the lookup tables behind the
 * choices. Tests that need a processor construct their own, so values set in one do not reach
 * another.
 */
#include "TestKit.h"

namespace
{
enum class Kind
{
    Float,
    Choice,
    Bool,
    Int
};

// One row of the table. The range and default are in plain units such as ms or dB, not normalised.
// `skew` is compared for Float rows and `choices` for Choice rows; `choices` comes last with a
// default so the other rows can leave it out.
struct Expected
{
    juce::String id, name;
    Kind kind;
    float min, max, skew, def;
    juce::String label;
    int version;
    juce::StringArray choices {};
};

// The published layout, written out from the parameter table rather than from the code.
std::vector<Expected> expectedLayout()
{
    // The position in this vector is the expected parameter index, so the order of the rows
    // matters as much as their content.
    std::vector<Expected> out {
        { "mix", "Dry/Wet", Kind::Float, 0, 1, 1, 1, "", 1 },
        { "mixMode", "Mix Mode", Kind::Choice, 0, 3, 1, 0, "", 1, qf::mixModeNames },
        { "rate", "Step Rate", Kind::Choice, 0, 6, 1, 1, "", 1, qf::rateNames },
        { "swing", "Swing", Kind::Float, 0, 1, 1, 0, "", 1 },
        { "loopStart", "Loop Start", Kind::Int, 1, 32, 1, 1, "", 1 },
        { "loopEnd", "Loop End", Kind::Int, 1, 32, 1, 32, "", 1 },
        { "lowLatency", "Live", Kind::Bool, 0, 1, 1, 0, "", 1 },
        { "bypass", "Bypass", Kind::Bool, 0, 1, 1, 0, "", 1 },
    };

    // The ids and names here lack their lane prefix, which the loop below adds.
    const std::vector<Expected> lane {
        { "on", "On", Kind::Bool, 0, 1, 1, 1, "", 1 },
        { "mix", "Mix", Kind::Float, 0, 1, 1, 1, "", 1 },
        { "mixMode", "Mix Mode", Kind::Choice, 0, 3, 1, 0, "", 1, qf::mixModeNames },
        { "attack", "Attack", Kind::Float, 0.1f, 500, 0.3f, 3, "ms", 1 },
        { "release", "Release", Kind::Float, 1, 2000, 0.3f, 40, "ms", 1 },
        { "inGain", "In Gain", Kind::Float, -24, 24, 1, 0, "dB", 1 },
        { "out", "Out Gain", Kind::Float, -24, 24, 1, 0, "dB", 1 },
        { "pan", "Pan", Kind::Float, -1, 1, 1, 0, "", 1 },
        { "phase", "Polarity", Kind::Bool, 0, 1, 1, 0, "", 1 },
        { "send", "Steps Gate Input", Kind::Bool, 0, 1, 1, 0, "", 1 },
        { "parallel", "Parallel", Kind::Bool, 0, 1, 1, 0, "", 1 },
        { "sidechain", "Sidechain", Kind::Bool, 0, 1, 1, 0, "", 1 },
        { "modSrc", "Mod Source", Kind::Choice, 0, 7, 1, 0, "", 1, qf::modSourceNames },
        { "modDepth", "Mod Depth", Kind::Float, 0, 1, 1, 1, "", 1 },
        { "modRate", "Mod Rate", Kind::Choice, 0, 5, 1, 2, "", 1, qf::modRateNames },
        { "modTarget", "Mod Target", Kind::Int, 1, 8, 1, 1, "", 1 },
    };

    // Each lane adds its 16 table rows and then 8 knobs, so the lanes take indices 8 to 391.
    for (int l = 0; l < 16; ++l)
    {
        // Ids count lanes from 0 and names from 1: the attack of lane index 3 has the id
        // "l3_attack" and the name "L4 Attack".
        const auto prefix = "L" + juce::String (l + 1) + " ";

        // Taken by value, because the row is changed below and the table must stay unprefixed for
        // the next lane.
        for (auto e : lane)
        {
            e.id = "l" + juce::String (l) + "_" + e.id;
            e.name = prefix + e.name;
            out.push_back (e);
        }

        for (int k = 0; k < 8; ++k)
            out.push_back ({ "l" + juce::String (l) + "_k" + juce::String (k), prefix + "Param " + juce::String (k + 1),
                             Kind::Float, 0, 1, 1, 0.5f, "", 1 });
    }

    // These sit behind all the lanes instead of inside each one, at indices 392 to 407, so the
    // parameters before them have the indices they would have without them. They carry version
    // hint 2 where the others have 1.
    for (int l = 0; l < 16; ++l)
        out.push_back ({ "l" + juce::String (l) + "_pluginGate", "L" + juce::String (l + 1) + " Steps Switch Plugin",
                         Kind::Bool, 0, 1, 1, 0, "", 2 });

    return out;
}

// A failed ASSERT leaves this function but not the caller's loop, so the remaining parameters are
// still checked.
void checkParameter (juce::AudioProcessorParameter* raw, const Expected& e)
{
    SCOPED_TRACE (e.id.toStdString());
    auto* param = dynamic_cast<juce::RangedAudioParameter*> (raw);
    ASSERT_NE (param, nullptr);

    EXPECT_EQ (param->getParameterID(), e.id);
    EXPECT_EQ (param->getName (100), e.name);
    EXPECT_EQ (param->getVersionHint(), e.version);
    EXPECT_EQ (param->getLabel(), e.label);
    EXPECT_TRUE (param->isAutomatable());
    EXPECT_FALSE (param->isMetaParameter());
    EXPECT_FALSE (param->isOrientationInverted());
    EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::genericParameter);

    const auto& range = param->getNormalisableRange();
    EXPECT_FLOAT_EQ (range.start, e.min);
    EXPECT_FLOAT_EQ (range.end, e.max);
    // The default is held normalised, so it is converted back to plain units. The tolerance
    // absorbs the rounding of that round trip, which goes through a power curve for the skewed
    // ranges.
    EXPECT_NEAR (param->convertFrom0to1 (param->getDefaultValue()), e.def, 1e-4);

    switch (e.kind)
    {
        case Kind::Float:
            ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (param), nullptr);
            EXPECT_FLOAT_EQ (range.skew, e.skew);
            // An interval of 0 means a continuous range that snaps to no grid.
            EXPECT_EQ (range.interval, 0.0f);
            break;
        case Kind::Choice:
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
            ASSERT_NE (choice, nullptr);
            EXPECT_EQ (choice->choices, e.choices);
            break;
        }
        case Kind::Bool: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (param), nullptr); break;
        case Kind::Int: EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (param), nullptr); break;
    }
}
} // namespace

TEST (Parameters, PublishedLayoutMatchesTheTableInOrder)
{
    QuillfernProcessor processor;
    const auto& params = processor.getParameters();
    const auto expected = expectedLayout();

    // 8 global parameters + 16 lanes * (16 + 8) + 16 plugin gates = 408. Both sizes are asserted
    // first, because the loop uses one index for both lists.
    ASSERT_EQ (expected.size(), 408u);
    ASSERT_EQ (params.size(), 408);

    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (params[(int) i]->getParameterIndex(), (int) i);
        checkParameter (params[(int) i], expected[i]);
    }
}

TEST (Parameters, IdHelpersUseUnpaddedNumbers)
{
    EXPECT_EQ (qf::lid (3, "attack"), "l3_attack");
    EXPECT_EQ (qf::lid (9, "on"), "l9_on");
    EXPECT_EQ (qf::kid (3, 7), "l3_k7");
    EXPECT_EQ (qf::kid (15, 7), "l15_k7");
}

TEST (Parameters, FloatValueTexts)
{
    // The rows around 10 show that the format is picked before rounding: 9.999 still counts as
    // below 10, gets two decimals and becomes "10.00", while 10.0 becomes "10".
    const struct
    {
        float value;
        const char* label;
        const char* text;
    } cases[] {
        { 3.0f, "ms", "3.00 ms" },
        { 40.0f, "ms", "40 ms" },
        { 123.456f, "ms", "123.456 ms" },
        { -24.0f, "dB", "-24 dB" },
        { -3.5f, "dB", "-3.50 dB" },
        { 0.5f, "", "0.50" },
        { 9.999f, "ms", "10.00 ms" },
        { 10.0f, "ms", "10 ms" },
        { -9.5f, "dB", "-9.50 dB" },
        { 2000.0f, "ms", "2000 ms" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (qf::formatValue (c.value, c.label), c.text) << c.value;
}

TEST (Parameters, ParametersShowTheirTexts)
{
    QuillfernProcessor processor;
    auto text = [&] (const char* id, float plain)
    {
        // getText() takes a normalised value, so the plain one is converted first. For a choice
        // the plain value is the index of the entry.
        auto* p = processor.apvts.getParameter (id);
        return p->getText (p->convertTo0to1 (plain), 100);
    };

    EXPECT_EQ (text ("l0_attack", 3.0f), "3.00 ms");
    EXPECT_EQ (text ("l4_out", -3.5f), "-3.50 dB");
    EXPECT_EQ (text ("mix", 0.5f), "0.50");
    EXPECT_EQ (text ("mixMode", 1.0f), "Even fade");
    EXPECT_EQ (text ("rate", 2.0f), "1/8T");
    EXPECT_EQ (text ("l2_modSrc", 7.0f), "LFO Random");
    EXPECT_EQ (text ("l2_modRate", 0.0f), "1 step");
}

// A host types or automates values by text: every float parameter reads a text whose exponent
// overflows the framework's reader as the infinity or zero it means, clamped to its range.
TEST (Parameters, TextsWithHugeExponentsReadAsTheirLimits)
{
    QuillfernProcessor processor;
    // Each `huge` text must read the same as the ordinary text next to it. 1e30 lies far above the
    // largest maximum in the table, 2000, so it clamps to the top of any of these ranges. The last
    // row adds leading spaces, a capital E, a plus sign, padding zeros and a unit.
    const struct
    {
        const char *huge, *same;
    } cases[] = {
        { "1e3907629390", "1e30" },
        { "-1e3907629390", "-1e30" },
        { "1e-3907629390", "0" },
        { "  2.5E+0000000000000099999 ms", "1e30" },
    };

    for (auto* param : processor.getParameters())
    {
        if (dynamic_cast<juce::AudioParameterFloat*> (param) == nullptr)
            continue;

        for (const auto& c : cases)
            EXPECT_EQ (param->getValueForText (c.huge), param->getValueForText (c.same)) << param->getName (40) << ": " << c.huge;
    }
}

TEST (Parameters, SetParamTakesPlainValuesAndIgnoresUnknownIds)
{
    QuillfernProcessor processor;
    processor.setParam ("l2_release", 250.0f);
    processor.setParam ("loopEnd", 8.0f);
    // The release range is skewed, so 250 comes back with a small rounding error; the whole number
    // 8 must come back exactly.
    EXPECT_NEAR (processor.apvts.getRawParameterValue ("l2_release")->load(), 250.0f, 0.01f);
    EXPECT_EQ (processor.apvts.getRawParameterValue ("loopEnd")->load(), 8.0f);

    // Recorded after the two valid calls, so that a difference found below can come only from the
    // unknown ids.
    std::vector<float> before;
    for (auto* p : processor.getParameters())
        before.push_back (p->getValue());

    processor.setParam ("no_such_param", 1.0f);
    processor.setParam ("", 0.0f);

    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ (processor.getParameters()[(int) i]->getValue(), before[i]);
}

TEST (Parameters, ForEachLaneParamVisitsTwentyFiveInOrder)
{
    QuillfernProcessor processor;
    std::vector<std::pair<int, juce::String>> visits;
    // The index counts within the lane. The plugin gate is visited at 16, between the table rows
    // and the knobs, although the processor's own list holds it behind all the lanes.
    processor.forEachLaneParam (3, [&] (juce::RangedAudioParameter& p, int index)
                                { visits.emplace_back (index, p.getParameterID()); });

    ASSERT_EQ (visits.size(), 25u);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ (visits[(size_t) i].first, i);

    EXPECT_EQ (visits[0].second, "l3_on");
    EXPECT_EQ (visits[16].second, "l3_pluginGate");
    EXPECT_EQ (visits[17].second, "l3_k0");
    EXPECT_EQ (visits[24].second, "l3_k7");
}

TEST (Parameters, VocabularyTables)
{
    EXPECT_EQ (qf::palette[0], 0xffe0573fu);
    EXPECT_EQ (qf::palette[15], 0xffa0a0a0u);
    EXPECT_EQ (qf::paletteNames[8], "Violet");
    EXPECT_EQ (qf::palette[8], 0xff7650c9u);
    // Step lengths in quarter notes, indexed like rateNames: index 2 is "1/8T", a third of a
    // quarter.
    EXPECT_DOUBLE_EQ (qf::rateQuarters[2], 1.0 / 3.0);
    EXPECT_DOUBLE_EQ (qf::rateQuarters[6], 2.0);
    EXPECT_EQ (qf::rateNames.size(), 7);
    EXPECT_EQ (qf::modSourceNames.size(), 8);
    EXPECT_EQ (qf::modRateNames[5], "32 steps");
}

TEST (Parameters, BypassParameterIsTheHostBypass)
{
    QuillfernProcessor processor;
    auto* bypass = processor.getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    // Compares pointers: the host must get the very parameter the state tree holds, not another
    // with the same value.
    EXPECT_EQ (bypass, processor.apvts.getParameter ("bypass"));
}
