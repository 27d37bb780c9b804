/*
 * Saves processor states, often edits them as XML, restores them into the same or another
 * processor and checks what came back. A restore works in two stages: parameters, patterns,
 * colours and the lane count are in place when setStateInformation returns, while hosted plugins
 * load later, as the message loop runs. Tests of plain values therefore check straight after the
 * restore, and tests with plugins first pump the loop. Until a lane's plugin has loaded, the lane
 * keeps its stored XML element, and a save in that time writes the element back.
 */
#include "TestKit.h"

using namespace qftest;

namespace
{
juce::MemoryBlock save (QuillfernProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

std::unique_ptr<juce::XmlElement> savedXml (QuillfernProcessor& p)
{
    const auto block = save (p);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// Packs the edited XML into the framework's binary form first, so the processor parses it exactly
// as it would a block from a host. Plugins named in it are not loaded yet when this returns.
void restore (QuillfernProcessor& p, const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    p.setStateInformation (block.getData(), (int) block.getSize());
}
} // namespace

TEST (State, RoundTripIntoANewInstance)
{
    QuillfernProcessor a;
    a.numLanes = 5;
    a.currentPattern = 7;
    a.presetName = "Chop & Stutter";
    a.setParam ("rate", 3.0f);
    a.setParam ("l4_release", 321.0f);
    a.setParam ("l15_k7", 0.125f);
    a.setParam ("l3_pluginGate", 1.0f);
    a.patterns[7].steps[4] = 0xdeadbeefu;
    // Sets the top and bottom bits of the mask, so a save that went through a signed or narrower
    // number would show.
    a.patterns[11].starts[15] = 0x80000001u;
    // Curve values are saved with three decimals, and 0.875 fits them exactly, so the exact
    // comparison below holds.
    a.patterns[2].curve[3][31] = 0.875f;

    QuillfernProcessor b;
    const auto state = save (a);
    b.setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_EQ (b.numLanes.load(), 5);
    EXPECT_EQ (b.currentPattern.load(), 7);
    EXPECT_EQ (b.presetName, "Chop & Stutter");
    EXPECT_EQ (b.colours, a.colours);
    // One accepted restore takes the count from 0 to 1; rejected data leaves it at 0, as
    // ForeignOrBrokenDataChangesNothing checks.
    EXPECT_EQ (b.stateVersion.load(), 1);

    // Parameters are matched by index, which works because both instances create them in the same
    // order.
    for (int i = 0; i < a.getParameters().size(); ++i)
        EXPECT_FLOAT_EQ (b.getParameters()[i]->getValue(), a.getParameters()[i]->getValue()) << i;

    for (int pattern = 0; pattern < qf::numPatterns; ++pattern)
        for (int lane = 0; lane < qf::maxLanes; ++lane)
        {
            EXPECT_EQ (b.patterns[(size_t) pattern].steps[(size_t) lane].load(), a.patterns[(size_t) pattern].steps[(size_t) lane].load());
            EXPECT_EQ (b.patterns[(size_t) pattern].starts[(size_t) lane].load(), a.patterns[(size_t) pattern].starts[(size_t) lane].load());
            for (int s = 0; s < qf::numSteps; ++s)
                EXPECT_EQ (b.patterns[(size_t) pattern].curve[(size_t) lane][(size_t) s].load(),
                           a.patterns[(size_t) pattern].curve[(size_t) lane][(size_t) s].load());
        }
}

// A lane move hands the lanes' parameter values over before it sets the parameters, and the
// saved state must carry the values as they are after it, not as they were.
TEST (State, ASaveAfterALaneMoveHoldsTheMovedValues)
{
    QuillfernProcessor p;
    p.numLanes = 3;
    p.setParam ("l0_mix", 0.25f);
    p.setParam ("l2_mix", 0.75f);
    auto before = savedXml (p); // the framework's tree has taken the values above
    ASSERT_NE (before, nullptr);
    // Lane 0 goes to place 2 and the lanes between close up: mixes of 0.25, 1.0, 0.75 become 1.0,
    // 0.75, 0.25. Lane 1 was never set, so the 1.0 is its default.
    p.moveLane (0, 2);

    const auto xml = savedXml (p);
    ASSERT_NE (xml, nullptr);
    auto valueOf = [&] (const juce::String& id)
    {
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == id)
                return param->getDoubleAttribute ("value");

        // No mix can be -1, so a parameter absent from the document fails the comparisons below.
        return -1.0;
    };

    EXPECT_FLOAT_EQ ((float) valueOf ("l2_mix"), 0.25f);
    EXPECT_FLOAT_EQ ((float) valueOf ("l1_mix"), 0.75f);
    EXPECT_FLOAT_EQ ((float) valueOf ("l0_mix"), 1.0f);
}

// A host compares saved states to know whether a project changed: an unchanged state with a
// hosted plugin saves the same bytes every time.
TEST (State, AnUnchangedStateSavesTheSameBytes)
{
    PreparedProcessor p;
    ASSERT_TRUE (loadAndWait (*p, 0, describeBundle (QF_FIXTURE_GAIN)));
    const auto first = save (*p);
    // Lets the clock move on, so anything in the state that depended on the time would make the
    // two saves differ.
    juce::Thread::sleep (5);
    EXPECT_TRUE (save (*p) == first);
}

TEST (State, DocumentShape)
{
    QuillfernProcessor p;
    p.patterns[0].curve[0][0] = 1.0f;
    const auto xml = savedXml (p);
    ASSERT_NE (xml, nullptr);

    EXPECT_EQ (xml->getTagName(), "Quillfern");
    EXPECT_EQ (xml->getStringAttribute ("colours").upToFirstOccurrenceOf (",", false, false),
               juce::String::toHexString ((int) p.colours[0]));

    auto* params = xml->getChildByName ("PARAM");
    ASSERT_NE (params, nullptr);
    // Lanes are written for the full 16 places, whatever numLanes says, so a lane's index is also
    // its element's index. laneElement relies on this.
    EXPECT_EQ (xml->getChildByName ("LANES")->getNumChildElements(), 16);

    auto* patterns = xml->getChildByName ("PATTERNS");
    ASSERT_EQ (patterns->getNumChildElements(), 12);
    auto* first = patterns->getChildElement (0);
    // The first point was set to 1; its neighbours show the untouched value of 0.5. This pins the
    // three-decimal format.
    EXPECT_TRUE (first->getStringAttribute ("c0").startsWith ("1.000,0.500,0.500"));
    EXPECT_EQ (first->getStringAttribute ("steps"), "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
}

TEST (State, BadValuesAreClampedOrSkipped)
{
    QuillfernProcessor p;
    const auto original = p.colours;
    p.patterns[4].steps[2] = 0xffu;
    p.patterns[4].curve[3][12] = 0.25f;

    auto xml = savedXml (p);
    // The values below do arrive, so the root tag is matched without regard to case.
    xml->setTagName ("qUILLFERN");
    // Both numbers lie outside their ranges and land on the nearest end: 40 lanes become 16, and
    // pattern -3 becomes 0.
    xml->setAttribute ("numLanes", 40);
    xml->setAttribute ("pattern", -3);
    // Three colours in mixed-case hex: they replace the first three, and the other thirteen keep
    // what they had.
    xml->setAttribute ("colours", "ff000001,FF000002,ff000003");
    auto* pattern4 = xml->getChildByName ("PATTERNS")->getChildElement (4);
    pattern4->removeAttribute ("steps");
    // Ten items fill points 0 to 9, so point 9 becomes 1.0, while point 12 has no item and stays
    // at 0.25.
    pattern4->setAttribute ("c3", "0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1.0");

    restore (p, *xml);

    EXPECT_EQ (p.numLanes.load(), 16);
    EXPECT_EQ (p.currentPattern.load(), 0);
    EXPECT_EQ (p.colours[0], 0xff000001u);
    EXPECT_EQ (p.colours[2], 0xff000003u);
    for (size_t i = 3; i < 16; ++i)
        EXPECT_EQ (p.colours[i], original[i]);

    EXPECT_EQ (p.patterns[4].steps[2].load(), 0u); // a P without "steps" clears the masks
    EXPECT_FLOAT_EQ (p.patterns[4].curve[3][9].load(), 1.0f);
    EXPECT_FLOAT_EQ (p.patterns[4].curve[3][12].load(), 0.25f); // no item: kept

    // The same document again, now beyond the opposite ends: 0 lanes become 1, and pattern 99
    // becomes 11, the last of twelve.
    xml->setAttribute ("numLanes", 0);
    xml->setAttribute ("pattern", 99);
    restore (p, *xml);
    EXPECT_EQ (p.numLanes.load(), 1);
    EXPECT_EQ (p.currentPattern.load(), 11);
}

TEST (State, ForeignOrBrokenDataChangesNothing)
{
    QuillfernProcessor p;
    p.numLanes = 3;
    p.setParam ("swing", 0.4f);

    // Well-formed XML with a valid lane count but a foreign root tag: the tag alone must make the
    // processor ignore it.
    juce::XmlElement other ("SomethingElse");
    other.setAttribute ("numLanes", 9);
    restore (p, other);

    const char garbage[] = "definitely not a state";
    p.setStateInformation (garbage, (int) sizeof (garbage));
    p.setStateInformation (nullptr, 0);

    EXPECT_EQ (p.numLanes.load(), 3);
    EXPECT_NEAR (p.apvts.getRawParameterValue ("swing")->load(), 0.4f, 1e-6);
    EXPECT_EQ (p.stateVersion.load(), 0);
}

TEST (State, OlderStatesRestoreTheStepsSwitchOff)
{
    QuillfernProcessor p;
    auto xml = savedXml (p);

    // Switched on after the save, so the restore has to turn them off itself; leaving them alone
    // would fail the test.
    for (int lane = 0; lane < qf::maxLanes; ++lane)
        p.setParam (qf::lid (lane, "pluginGate"), 1.0f);

    // Drop every pluginGate PARAM, as a state from before that parameter would lack them.
    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        // Fetched before the removal, which deletes the child and its link to the next one.
        auto* next = child->getNextElement();
        if (child->getStringAttribute ("id").endsWith ("_pluginGate"))
            xml->removeChildElement (child, true);
        child = next;
    }

    restore (p, *xml);

    // This parameter falls back to off when a state lacks it, unlike swing and l3_attack in
    // ParametersMissingFromAStateKeepTheirValues, which keep their current values.
    for (int lane = 0; lane < qf::maxLanes; ++lane)
        EXPECT_EQ (p.apvts.getRawParameterValue (qf::lid (lane, "pluginGate"))->load(), 0.0f);
}

namespace
{
const char* const zamComp = "/usr/lib/vst3/ZamComp.vst3";
const char* const zamMaxim = "/usr/lib/vst3/ZaMaximX2.vst3";

// Runs the message loop until every lane that should hold a plugin does, or a timeout passes.
bool waitForPlugins (QuillfernProcessor& p, std::initializer_list<int> laneIndexes)
{
    // Counts a nominal 10 ms per round, so it gives up after 1000 rounds, about ten seconds or
    // more if the loop runs slowly.
    for (int waited = 0; waited < 10000; waited += 10)
    {
        bool all = true;
        for (int lane : laneIndexes)
            all = all && p.lanes[(size_t) lane].plugin != nullptr;
        if (all)
            return true;
        runMessageLoop (10);
    }
    return false;
}

// Reads the plugin's own parameter, normalised to 0 to 1, by the plugin's index and not by knob
// number. The lane must already hold a plugin, so wait for the load first.
float hostedValue (QuillfernProcessor& p, int lane, int index)
{
    return p.lanes[(size_t) lane].plugin->getParameters()[index]->getValue();
}

// The element still belongs to the document: edits through the pointer change the state, and the
// pointer is valid only as long as the state is.
juce::XmlElement* laneElement (juce::XmlElement& state, int lane)
{
    return state.getChildByName ("LANES")->getChildElement (lane);
}
} // namespace

TEST (StateWithPlugins, PluginsTheirStatesAndKnobLinksComeBack)
{
    PreparedProcessor prepared;
    auto& a = *prepared;
    a.showWarning = [] (const juce::String& m)
    { ADD_FAILURE() << m; };
    a.numLanes = 3;
    ASSERT_TRUE (loadAndWait (a, 0, describeBundle (zamComp)));
    ASSERT_TRUE (loadAndWait (a, 2, describeBundle (zamMaxim)));

    // Links of our own choosing, and a plugin setting that no knob drives. The first block sends
    // every linked knob, so the setting is made after it and reaches the plugin with the next
    // block.
    a.mapKnob (0, 4, -1);
    a.mapKnob (0, 7, 3);
    a.mapKnob (2, 0, 5);
    auto block = makeBuffer (512, testSignal);
    prepared.process (block);
    a.lanes[0].plugin->getParameters()[6]->setValueNotifyingHost (0.8125f); // Ratio
    prepared.process (block);
    ASSERT_NEAR (hostedValue (a, 0, 6), 0.8125f, 1e-4f);

    const auto links0 = a.lanes[0].knobParam;
    const auto links2 = a.lanes[2].knobParam;
    const float knob0 = a.apvts.getRawParameterValue ("l0_k0")->load();

    const auto state = save (a);

    QuillfernProcessor b;
    b.showWarning = [] (const juce::String& m)
    { ADD_FAILURE() << m; };
    b.setStateInformation (state.getData(), (int) state.getSize());

    // Everything but the plugins is back at once...
    EXPECT_EQ (b.numLanes.load(), 3);
    EXPECT_EQ (b.colours, a.colours);
    // The plugin has not loaded yet, so the name comes from the stored description.
    EXPECT_EQ (b.laneName (0), "missing: ZamComp");

    // ...and the plugins once the message loop has run.
    ASSERT_TRUE (waitForPlugins (b, { 0, 2 }));
    EXPECT_EQ (b.laneName (0), "ZamComp");
    EXPECT_EQ (b.laneName (2), "ZaMaximX2");
    EXPECT_EQ (b.laneName (1), "+ Load Plugin...");
    // No knob is linked to this parameter, so the value can only have come back through the
    // plugin's own saved state.
    EXPECT_NEAR (hostedValue (b, 0, 6), 0.8125f, 1e-4f);
    EXPECT_EQ (b.lanes[0].knobParam, links0);
    EXPECT_EQ (b.lanes[2].knobParam, links2);
    EXPECT_EQ (b.apvts.getRawParameterValue ("l0_k0")->load(), knob0); // stored knob values kept
    EXPECT_TRUE (b.lanes[0].description.name.isEmpty());
    // With the plugin in place the stored element is released, and later saves describe the live
    // plugin.
    EXPECT_EQ (b.lanes[0].pendingXml, nullptr);
}

TEST (StateWithPlugins, SavingMidRestoreWritesTheRestoredLanesVerbatim)
{
    QuillfernProcessor a;
    ASSERT_TRUE (loadAndWait (a, 1, describeBundle (zamComp)));
    auto original = savedXml (a);
    // An attribute the processor knows nothing about survives only if the element is written back
    // whole and not rebuilt from its known parts.
    laneElement (*original, 1)->setAttribute ("extra", "kept as is");

    QuillfernProcessor b;
    restore (b, *original);
    const auto midway = savedXml (b); // before the message loop runs

    // The false makes the order of attributes count as well.
    for (int lane = 0; lane < qf::maxLanes; ++lane)
        EXPECT_TRUE (laneElement (*midway, lane)->isEquivalentTo (laneElement (*original, lane), false)) << lane;
}

TEST (StateWithPlugins, AMissingPluginIsKeptAndSavedAgainUnchanged)
{
    QuillfernProcessor a;
    ASSERT_TRUE (loadAndWait (a, 0, describeBundle (zamComp)));
    auto xml = savedXml (a);

    auto* plugin = laneElement (*xml, 0)->getChildByName ("PLUGIN");
    plugin->setAttribute ("name", "Gone Forever");
    plugin->setAttribute ("file", "/nonexistent/Gone Forever.vst3");
    // An unusual set of links, so a save that rebuilt the map from defaults would not match.
    laneElement (*xml, 0)->setAttribute ("map", "3,2,1,-1,-1,-1,-1,-1");
    const auto stored = laneElement (*xml, 0)->toString (juce::XmlElement::TextFormat().withoutHeader());

    QuillfernProcessor b;
    juce::StringArray warnings;
    b.showWarning = [&] (const juce::String& m)
    { warnings.add (m); };
    restore (b, *xml);
    // Gives the load time to be tried and to fail, which is when the warning arrives.
    runMessageLoop (300);

    EXPECT_EQ (b.laneName (0), "missing: Gone Forever");
    EXPECT_EQ (warnings.size(), 1);
    // Only the start is compared, since more text follows the blank line. If no warning came,
    // StringArray gives an empty string for index 0, so this fails without crashing.
    EXPECT_TRUE (warnings[0].startsWith ("Gone Forever couldn't be opened. Check that it is installed and that it opens in your DAW.\n\n"));

    const auto again = savedXml (b);
    EXPECT_EQ (laneElement (*again, 0)->toString (juce::XmlElement::TextFormat().withoutHeader()), stored);
}

TEST (StateWithPlugins, OnlyTheLastOfTwoQuickRestoresIsLoaded)
{
    QuillfernProcessor first, second;
    ASSERT_TRUE (loadAndWait (first, 0, describeBundle (zamComp)));
    ASSERT_TRUE (loadAndWait (second, 0, describeBundle (zamMaxim)));

    QuillfernProcessor target;
    const auto a = save (first), b = save (second);
    target.setStateInformation (a.getData(), (int) a.getSize());
    // The message loop has not run since the first restore, so that restore's load is still
    // waiting when this one replaces it.
    target.setStateInformation (b.getData(), (int) b.getSize());

    ASSERT_TRUE (waitForPlugins (target, { 0 }));
    runMessageLoop (300); // give a stray load from the first restore the chance to land
    EXPECT_EQ (target.laneName (0), "ZaMaximX2");
}

TEST (StateWithPlugins, RestoredKnobValuesAreNotOverwrittenByThePluginsEcho)
{
    QuillfernProcessor a;
    ASSERT_TRUE (loadAndWait (a, 0, describeBundle (zamComp)));
    a.setParam ("l0_k0", 0.3f); // differs from the plugin's own value
    const auto state = save (a);

    QuillfernProcessor b;
    b.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (waitForPlugins (b, { 0 }));
    EXPECT_TRUE (b.lanes[0].suppressEcho.load());

    // The plugin reports its old value before any audio ran: ignored.
    b.lanes[0].plugin->getParameters()[b.lanes[0].knobParam[0]]->setValueNotifyingHost (0.9f);
    // Called by hand so that the plugin's report is handled now; had it been taken over, the knob
    // would read 0.9 and not 0.3.
    b.timerCallback();
    EXPECT_NEAR (b.apvts.getRawParameterValue ("l0_k0")->load(), 0.3f, 1e-6f);
}

TEST (State, ParametersMissingFromAStateKeepTheirValues)
{
    QuillfernProcessor p;
    auto xml = savedXml (p);
    xml->removeChildElement (xml->getChildByAttribute ("id", "swing"), true);
    xml->removeChildElement (xml->getChildByAttribute ("id", "l3_attack"), true);

    // Set after the save, so these values differ from the saved ones and a restore that touched
    // them would show.
    p.setParam ("swing", 0.7f);
    p.setParam ("l3_attack", 123.0f);
    p.setParam ("mix", 0.2f); // present in the state: restored to 1
    restore (p, *xml);

    EXPECT_NEAR (p.apvts.getRawParameterValue ("swing")->load(), 0.7f, 1e-6f);
    // Neighbouring floats near 123 lie about 0.000008 apart, so this value needs a wider tolerance
    // than swing does.
    EXPECT_NEAR (p.apvts.getRawParameterValue ("l3_attack")->load(), 123.0f, 1e-3f);
    EXPECT_EQ (p.apvts.getRawParameterValue ("mix")->load(), 1.0f);
}
