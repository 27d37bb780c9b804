// Saved states damaged the way broken project files are: impossible blob sizes, non-finite
// numbers and list items with stray bytes. None may throw, allocate without bound, or let a
// NaN reach the hosted plugin or the output.
#include "TestKit.h"
#include "state/StoredNumber.h"
#include "state/StoredXml.h"
#include "tools/CatalogueKit.h"

#include <cmath>
#include <cstring>

using namespace qftest;

namespace
{
std::unique_ptr<juce::XmlElement> savedXml (QuillfernProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

void restore (QuillfernProcessor& p, const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    p.setStateInformation (block.getData(), (int) block.getSize());
}

juce::XmlElement& laneElement (juce::XmlElement& state, int lane)
{
    return *state.getChildByName ("LANES")->getChildElement (lane);
}

juce::XmlElement& patternElement (juce::XmlElement& state, int pattern)
{
    return *state.getChildByName ("PATTERNS")->getChildElement (pattern);
}

// A state whose lane 0 holds the plugin of `bundle` with the given "state" text.
std::unique_ptr<juce::XmlElement> stateWithPlugin (const juce::String& bundle, const juce::String& stateText,
                                                   const juce::String& map = "0,1,2,3,-1,-1,-1,-1")
{
    QuillfernProcessor source;
    auto xml = savedXml (source);
    auto& lane = laneElement (*xml, 0);
    lane.addChildElement (describeBundle (bundle).createXml().release());
    lane.setAttribute ("state", stateText);
    lane.setAttribute ("map", map);
    return xml;
}

bool waitForPlugin (QuillfernProcessor& p, int lane)
{
    for (int waited = 0; waited < 10000 && p.lanes[(size_t) lane].plugin == nullptr; waited += 10)
        runMessageLoop (10);

    return p.lanes[(size_t) lane].plugin != nullptr;
}

bool allFinite (const juce::AudioBuffer<float>& buffer, int channels)
{
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;

    return true;
}

const char* const zamComp = "/usr/lib/vst3/ZamComp.vst3";
} // namespace

// The byte count before the "." is only a claim: a negative one, or one the text after the dot
// cannot hold, gives the plugin an empty state (its defaults) and keeps the lane's description.
TEST (DamagedState, ImpossiblePluginStateSizesGiveAnEmptyState)
{
    const juce::MemoryBlock genuine ("twelve bytes", 12);

    struct Case
    {
        juce::String text;
        size_t expectedSize;
    };

    const Case cases[] = {
        { "-2.x", 0 },
        { "-2147483648.AAAA", 0 },
        { "50000000.AAAA", 0 },             // 50 MB claimed by four characters
        { "99999999999999999999.A", 0 },    // beyond any integer
        { "4.", 0 },                        // no characters at all
        { "1é2.AAAA", 0 },                  // not a number
        { genuine.toBase64Encoding(), 12 }, // intact blobs still decode
        { "0.", 0 },
    };

    for (const auto& c : cases)
    {
        QuillfernProcessor p;
        p.showWarning = [] (const juce::String&) {};
        const auto xml = stateWithPlugin (zamComp, c.text);

        EXPECT_NO_THROW (restore (p, *xml)) << c.text;
        EXPECT_EQ (p.laneName (0), "missing: ZamComp") << c.text;
        EXPECT_EQ (p.lanes[0].missingState.getSize(), c.expectedSize) << c.text;

        if (c.expectedSize > 0)
        {
            EXPECT_EQ (p.lanes[0].missingState, genuine);
        }
    }
}

TEST (DamagedState, APluginWithADamagedStateLoadsWithItsDefaults)
{
    QuillfernProcessor p;
    p.showWarning = [] (const juce::String& m)
    { ADD_FAILURE() << m; };
    const auto xml = stateWithPlugin (zamComp, "-2.x");

    ASSERT_NO_THROW (restore (p, *xml));
    ASSERT_TRUE (waitForPlugin (p, 0));
    EXPECT_EQ (p.laneName (0), "ZamComp");

    // Saving again writes the plugin's own (default) state, which restores cleanly.
    const auto again = savedXml (p);
    juce::MemoryBlock decoded;
    EXPECT_TRUE (decoded.fromBase64Encoding (laneElement (*again, 0).getStringAttribute ("state")));
    EXPECT_GT (decoded.getSize(), 0u);
}

// Curve values are levels from 0 to 1: non-finite ones keep the value the step had, finite
// ones out of range are clamped.
TEST (DamagedState, CurveValuesAreFiniteAndInRange)
{
    struct Case
    {
        const char* text;
        float expected; // the step held 0.25 before the restore
    };

    const Case cases[] = {
        { "nan", 0.25f },
        { "-nan", 0.25f },
        { "inf", 0.25f },
        { "-inf", 0.25f },
        { "1e39", 0.25f },
        { "1e308", 0.25f },
        { "1.5", 1.0f },
        { "-0.5", 0.0f },
        { "0.75", 0.75f },
        { "abc", 0.0f },
    };

    for (const auto& c : cases)
    {
        QuillfernProcessor p;
        p.patterns[2].curve[5][3] = 0.25f;
        auto xml = savedXml (p);
        patternElement (*xml, 2).setAttribute ("c5", juce::String ("0.1,0.2,0.3,") + c.text + ",0.5");

        restore (p, *xml);

        EXPECT_FLOAT_EQ (p.patterns[2].curve[5][3].load(), c.expected) << c.text;
        EXPECT_FLOAT_EQ (p.patterns[2].curve[5][4].load(), 0.5f) << c.text;
    }
}

// The framework's number reader gathers an exponent's digits into an int: ten of them overflow
// it. Such a number reads as the infinity or zero it stands for; everything else as before.
TEST (DamagedState, NumbersWithHugeExponentsReadAsInfinityOrZero)
{
    struct Case
    {
        const char* text;
        const char* bounded; // what the framework's reader is given
        double value;
    };

    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        { "1e3907629390", "1e9999", inf },
        { "-1e3907629390", "-1e9999", -inf },
        { "1e-3907629390", "1e-9999", 0.0 },
        { "  +2.5E+39076293901234567890 rest", "  +2.5E+9999 rest", inf },
        { ".5e00000000000000000002", ".5e00000000000000000002", 50.0 },
        { "7e0000000000000000000012345", "7e000000000000000000009999", inf },
        { "1e9999", "1e9999", inf },
        { "1e308", "1e308", 1e308 },
        { "0.75", "0.75", 0.75 },
        { "0.75e", "0.75e", 0.75 },
        { "e12345678901", "e12345678901", 0.0 },
        { "abc", "abc", 0.0 },
        { "nan", "nan", std::nan ("") },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (qf::boundedNumberText (c.text), c.bounded) << c.text;
        const auto value = qf::readStoredNumber (c.text);

        if (std::isnan (c.value))
        {
            EXPECT_TRUE (std::isnan (value)) << c.text;
        }
        else
        {
            EXPECT_EQ (value, c.value) << c.text;
        }
    }

    // Through a restore: a curve value and a parameter, each of which held a value before.
    const struct
    {
        const char* text;
        float curve, mix; // after the restore; 0.25 and 0.5 before it
    } restores[] = {
        { "1e3907629390", 0.25f, 0.5f },
        { "-1e3907629390", 0.25f, 0.5f },
        { "1e-3907629390", 0.0f, 0.0f },
        { "-4.0e-99999999999999", 0.0f, 0.0f },
        { "0.75e0000000000000000000", 0.75f, 0.75f },
    };

    for (const auto& r : restores)
    {
        QuillfernProcessor p;
        p.patterns[1].curve[4][2] = 0.25f;
        p.setParam ("mix", 0.5f);
        auto xml = savedXml (p);
        patternElement (*xml, 1).setAttribute ("c4", juce::String ("0.1,0.2,") + r.text + ",0.5");
        xml->getChildByAttribute ("id", "mix")->setAttribute ("value", r.text);

        restore (p, *xml);

        EXPECT_FLOAT_EQ (p.patterns[1].curve[4][2].load(), r.curve) << r.text;
        EXPECT_FLOAT_EQ (p.patterns[1].curve[4][3].load(), 0.5f) << r.text;
        const auto* mix = p.apvts.getParameter ("mix");
        EXPECT_FLOAT_EQ (mix->convertFrom0to1 (mix->getValue()), r.mix) << r.text;
    }
}

// An item with bytes that belong to no number is skipped as a whole: its digits are not
// joined around them.
TEST (DamagedState, ListItemsWithStrayBytesAreSkipped)
{
    QuillfernProcessor p;
    p.patterns[0].curve[0][1] = 0.25f;
    p.patterns[0].steps[1] = 7u;
    const auto colour = p.colours[1];
    auto xml = savedXml (p);
    auto& pattern = patternElement (*xml, 0);
    pattern.setAttribute ("c0", juce::CharPointer_UTF8 ("0.5,0.7\xc3\xa9"
                                                        "5,0.5"));
    pattern.setAttribute ("steps", juce::CharPointer_UTF8 ("3,12\xc3\xa9"
                                                           "34,5"));
    xml->setAttribute ("colours", juce::CharPointer_UTF8 ("ff000001,ff\xc3\xa9"
                                                          "000002,ff000003"));

    restore (p, *xml);

    EXPECT_FLOAT_EQ (p.patterns[0].curve[0][0].load(), 0.5f);
    EXPECT_FLOAT_EQ (p.patterns[0].curve[0][1].load(), 0.25f);
    EXPECT_FLOAT_EQ (p.patterns[0].curve[0][2].load(), 0.5f);
    EXPECT_EQ (p.patterns[0].steps[0].load(), 3u);
    EXPECT_EQ (p.patterns[0].steps[1].load(), 7u);
    EXPECT_EQ (p.patterns[0].steps[2].load(), 5u);
    EXPECT_EQ (p.colours[0], 0xff000001u);
    EXPECT_EQ (p.colours[1], colour);
    EXPECT_EQ (p.colours[2], 0xff000003u);
}

#ifdef QF_FIXTURE_GAIN
// A knob link with stray bytes keeps the knob's automatic link instead of pointing elsewhere.
TEST (DamagedState, KnobLinksWithStrayBytesKeepTheAutomaticLink)
{
    QuillfernProcessor p;
    const auto xml = stateWithPlugin (QF_FIXTURE_GAIN, "0.", juce::CharPointer_UTF8 ("3\xc3\xa9"
                                                                                     "0,2,-1,-1,-1,-1,-1,-1"));
    restore (p, *xml);
    ASSERT_TRUE (waitForPlugin (p, 0));

    EXPECT_EQ (p.lanes[0].knobParam[0], 0);
    EXPECT_EQ (p.lanes[0].knobParam[1], 2);
    EXPECT_EQ (p.lanes[0].knobParam[2], -1);
}

// Every float a state holds, made non-finite, with a step curve modulating a knob linked to the
// plugin's gain: the plugin's parameters and the output stay finite.
TEST (DamagedState, NonFiniteValuesNeverReachThePluginOrTheOutput)
{
    PreparedProcessor prepared (48000.0, 256);
    auto& p = *prepared;
    p.showWarning = [] (const juce::String& m)
    { ADD_FAILURE() << m; };
    prepared.playHead.set (120.0, 0.0, true);

    auto xml = stateWithPlugin (QF_FIXTURE_GAIN, "0.", "0,-1,-1,-1,-1,-1,-1,-1");

    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id").startsWith ("l0_") || ! param->getStringAttribute ("id").startsWith ("l"))
            param->setAttribute ("value", "nan");

    auto setParam = [&xml] (const char* id, const char* value)
    { xml->getChildByAttribute ("id", id)->setAttribute ("value", value); };
    setParam ("l0_on", "1");
    setParam ("l0_modSrc", "1");
    setParam ("l0_modTarget", "1");
    setParam ("l0_modDepth", "1");

    juce::StringArray curve;
    const char* values[] = { "nan", "inf", "-inf", "1e39" };
    for (int s = 0; s < qf::numSteps; ++s)
        curve.add (values[s % 4]);

    for (int pattern = 0; pattern < qf::numPatterns; ++pattern)
    {
        patternElement (*xml, pattern).setAttribute ("c0", curve.joinIntoString (","));
        patternElement (*xml, pattern).setAttribute ("steps", "4294967295");
    }

    restore (p, *xml);
    ASSERT_TRUE (waitForPlugin (p, 0));

    // The curve can also become non-finite while running (the editor stores into it directly).
    p.patterns[0].curve[0][0] = std::numeric_limits<float>::quiet_NaN();

    for (int block = 0; block < 40; ++block)
    {
        auto buffer = makeBuffer (256, testSignal);
        prepared.process (buffer);
        ASSERT_TRUE (allFinite (buffer, 2)) << "block " << block;

        for (auto* param : p.lanes[0].plugin->getParameters())
            ASSERT_TRUE (std::isfinite (param->getValue())) << "block " << block;
    }

    EXPECT_TRUE (std::isfinite (p.lanes[0].modSmoothed));

    // And the smoothing recovers once the curve holds a number again.
    for (auto& step : p.patterns[0].curve[0])
        step = 0.5f;

    for (int block = 0; block < 60; ++block)
    {
        auto buffer = makeBuffer (256, testSignal);
        prepared.process (buffer);
    }

    EXPECT_NEAR (p.lanes[0].modValue.load(), 0.5f, 1e-3f);
}
#endif

namespace
{
// A document in the framework's binary wrapper, as a host stores it.
juce::MemoryBlock wrapped (const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.flush();
    return block;
}
} // namespace

// Bytes that are no UTF-8 sequence at all, one at the very end, where the framework's reader
// would step over the end of the text: each becomes "?" and the rest of the document loads.
TEST (DamagedState, InvalidUtf8IsRepairedBeforeParsing)
{
    for (const char* tail : { "\xff", "\xf0", "\xc3", "\xfc\xfc" })
    {
        const std::string text = std::string ("<Quillfern numLanes=\"5\" preset=\"A\xff"
                                              "B\"><PATTERNS/></Quillfern>") +
                                 tail;
        const auto block = wrapped (text);

        QuillfernProcessor p;
        p.setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_EQ (p.numLanes.load(), 5);
        EXPECT_EQ (p.presetName, "A?B");
    }
}

// Sequences that look like UTF-8 but are not (overlong forms, surrogates, values past U+10FFFF)
// are repaired byte by byte like any other stray byte; real characters of every length stay.
TEST (DamagedState, OnlyRealUtf8SequencesSurviveTheRepair)
{
    const std::pair<const char*, const char*> cases[] = {
        { "a\xc3\xa9z", "a\xc3\xa9z" },                 // é
        { "a\xe2\x82\xacz", "a\xe2\x82\xacz" },         // €
        { "a\xf0\x9f\x8e\xb9z", "a\xf0\x9f\x8e\xb9z" }, // a keyboard, four bytes
        { "a\xc1\xb6z", "a??z" },                       // overlong "v"
        { "a\xc0\x80z", "a??z" },                       // overlong NUL
        { "a\xe0\x80\xafz", "a???z" },                  // overlong "/"
        { "a\xed\xa0\x80z", "a???z" },                  // a surrogate
        { "a\xf4\x90\x80\x80z", "a????z" },             // past U+10FFFF
        { "a\xf5\x80\x80\x80z", "a????z" },             // no such lead byte
    };

    for (const auto& [damaged, repaired] : cases)
    {
        SCOPED_TRACE (damaged);
        EXPECT_EQ (qf::repairedXmlText (damaged, std::strlen (damaged)), repaired);
    }
}

// A lane is written again as it was restored until its plugin loads. An overlong sequence in a
// name there was read as another character but written back cut short, as a lone lead byte:
// the project saved, and never opened again. Whatever a damaged document leaves, the state
// saved from it opens as it was saved.
TEST (DamagedState, AnOverlongSequenceInALaneLeavesAStateThatOpensAgain)
{
    const auto block = wrapped ("<Quillfern numLanes=\"3\"><LANES><LANE index=\"0\" state=\"\" map=\"\">"
                                "<PLU\xc1\xb6 name=\"ZamComp\"/></LANE></LANES><PATTERNS/></Quillfern>");
    QuillfernProcessor p;
    p.numLanes = 2;
    p.setStateInformation (block.getData(), (int) block.getSize());

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    ASSERT_NE (juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()), nullptr);

    QuillfernProcessor reopened;
    EXPECT_TRUE (reopened.restoreState (saved.getData(), (int) saved.getSize()));
    EXPECT_EQ (reopened.numLanes.load(), p.numLanes.load());
}

// A processing instruction followed by text inside an element sends the framework's XML reader
// round the same characters for ever: a damaged project would freeze the host as it opens.
// The instruction is read as text instead and the rest of the document loads.
TEST (DamagedState, AProcessingInstructionInsideTheDocumentDoesNotHangTheReader)
{
    for (const char* start : { "", "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ", "\n <?xml version=\"1.0\"?>" })
    {
        SCOPED_TRACE (start);
        const std::string text = std::string (start) + "<Quillfern numLanes=\"5\" preset=\"PI\"><PARAM id=\"swing\" value=\"0.25\"/>"
                                                       "<?pi x?>stray text<PARAM id=\"rate\" value=\"3\"/><PATTERNS/></Quillfern>";
        const auto block = wrapped (text);

        QuillfernProcessor p;
        EXPECT_TRUE (p.restoreState (block.getData(), (int) block.getSize()));
        EXPECT_EQ (p.numLanes.load(), 5);
        EXPECT_EQ (p.presetName, "PI");
        EXPECT_FLOAT_EQ (p.globalValue (qf::gSwing), 0.25f);
        EXPECT_FLOAT_EQ (p.globalValue (qf::gRate), 3.0f);
    }
}

// The catalogue files are read at every start: a damaged one must not freeze the host either.
TEST (DamagedState, AProcessingInstructionInACatalogueFileDoesNotHangTheStart)
{
    qftest::CleanCatalogueFolders clean;
    const auto folder = qftest::expectedDataFolder();
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("QuickList.xml")
                     .replaceWithText ("<QUICKLIST><PLUGIN name=\"Kept\" format=\"VST3\" file=\"/nowhere/Kept.vst3\"/><?pi?>text"
                                       "<PLUGIN name=\"Later\" format=\"VST3\" file=\"/nowhere/Later.vst3\"/></QUICKLIST>"));

    QuillfernProcessor p;
    EXPECT_EQ (qftest::namesOf (p.quickList), juce::StringArray ({ "Kept", "Later" }));
}

// A lane is saved again exactly as it was restored until its plugin has loaded. Text before an
// element in it made the framework's writer follow a null pointer: a damaged project that
// opened would crash the host at its next save. The text goes; the lane's plugin stays.
TEST (DamagedState, TextInsideALaneIsDroppedAndTheStateSavesAgain)
{
    for (const char* plugin : { "<PLUGIN name=\"Kept\" format=\"VST3\" file=\"/nowhere/Kept.vst3\"/>",
                                "<PLUGIN name=\"Kept\" format=\"VST3\" file=\"/nowhere/Kept.vst3\"><EXTRA/></PLUGIN>" })
    {
        SCOPED_TRACE (plugin);
        const auto block = wrapped (std::string ("<Quillfern numLanes=\"2\"><LANES><LANE index=\"1\" state=\"\" map=\"\">"
                                                 "stray text") +
                                    plugin + "more</LANE></LANES><PATTERNS/></Quillfern>");

        QuillfernProcessor p;
        p.setStateInformation (block.getData(), (int) block.getSize());

        const auto saved = savedXml (p);
        ASSERT_NE (saved, nullptr);
        auto* description = laneElement (*saved, 1).getChildByName ("PLUGIN");
        ASSERT_NE (description, nullptr);
        EXPECT_EQ (description->getStringAttribute ("name"), "Kept");
        EXPECT_EQ (laneElement (*saved, 1).getAllSubText(), "");
    }
}
