#include "TestPlugins.h"
#include "editor/EditorKit.h"
#include "tools/CatalogueKit.h"

#include <set>

using namespace qftest;

namespace
{
juce::AudioProcessorParameter& param (QuillfernProcessor& p, const juce::String& id)
{
    auto* parameter = p.apvts.getParameter (id);
    EXPECT_NE (parameter, nullptr) << id;
    return *parameter;
}

float plain (QuillfernProcessor& p, const juce::String& id) { return p.apvts.getRawParameterValue (id)->load(); }

juce::PluginDescription zamComp()
{
    return describeBundle ("/usr/lib/vst3/ZamComp.vst3");
}

// Records the order in which parameters change.
struct ChangeLog : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int index, float) override { changed.push_back (index); }
    void parameterGestureChanged (int, bool) override {}
    std::vector<int> changed;
};
} // namespace

//==============================================================================
// Where resized puts the controls, worked out by hand from the layout rules for the default
// 1180-pixel width, with one lane and with sixteen.
TEST (EditorLayout, ControlsSitWhereTheLayoutPutsThem)
{
    EditorFixture f;
    auto& e = *f;
    ASSERT_EQ (e.getWidth(), 1180);
    ASSERT_EQ (e.getHeight(), 504);

    const std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> expected {
        { &e.settingsButton, { 1126, 22, 28, 28 } },
        { &e.themeButton, { 1092, 22, 28, 28 } },
        { &e.latencyLabel, { 1014, 22, 70, 28 } },
        { &e.bypassButton, { 946, 22, 64, 28 } },
        { &e.liveButton, { 894, 22, 46, 28 } },
        { &e.swingSlider, { 824, 22, 60, 28 } },
        { &e.mixSlider, { 690, 22, 76, 28 } },
        { &e.presetBar.prevPresetButton, { 222, 22, 28, 28 } },
        { &e.presetBar.presetButton, { 254, 22, 210, 28 } },
        { &e.presetBar.nextPresetButton, { 468, 22, 28, 28 } },
        { &e.presetBar.savePresetButton, { 502, 22, 28, 28 } },
        { &e.randomizeButton, { 26, 86, 28, 24 } },
        { &e.clearButton, { 60, 86, 58, 24 } },
        { &e.rateBox, { 124, 86, 72, 24 } },
        { &e.patternButtons[11], { 1128, 86, 26, 24 } },
        { &e.patternButtons[0], { 809, 86, 26, 24 } },
        { &e.laneList, { 26, 114, 200, 94 } },
        { &e.grid, { 234, 114, 920, 94 } },
        { &e.modLabel, { 26, 236, 200, 22 } },
        { &e.modSourceBox, { 26, 262, 200, 24 } },
        { &e.modRateBox, { 26, 292, 92, 24 } },
        { &e.modDepthSlider, { 126, 292, 100, 24 } },
        { &e.modCanvas, { 234, 236, 920, 84 } },
        { &e.openButton, { 26, 394, 92, 26 } },
        { &e.onButton, { 124, 394, 44, 26 } },
        { &e.mapButton, { 174, 394, 52, 26 } },
        { &e.parallelButton, { 26, 428, 46, 26 } },
        { &e.sidechainButton, { 77, 428, 46, 26 } },
        { &e.phaseButton, { 128, 428, 54, 26 } },
        { &e.stepsAudioButton, { 70, 462, 60, 26 } },
        { &e.stepsTailsButton, { 130, 462, 60, 26 } },
        { &e.stepsPluginButton, { 190, 462, 60, 26 } },
        { &e.knobLabels[0], { 268, 374, 58, 16 } },
        { &e.knobs[0], { 268, 390, 58, 98 } },
        { &e.knobs[7], { 674, 390, 58, 98 } },
        { &e.laneKnobs[0], { 749, 390, 58, 98 } },
        { &e.laneKnobs[5], { 1039, 390, 58, 98 } },
        { &e.mixModeBox, { 977, 350, 120, 24 } },
        { &e.browser, { 0, 0, 1180, 504 } },
    };

    // In the window's own pixels, for controls that sit inside one of its components too.
    for (const auto& [component, bounds] : expected)
        EXPECT_EQ (e.getLocalArea (component, component->getLocalBounds()), bounds) << component->getTitle() << " / " << component->getName();

    EXPECT_EQ (e.knobDivider, juce::Rectangle<int> (740, 354, 1, 130));
    EXPECT_EQ (e.laneTitleArea, juce::Rectangle<int> (26, 350, 230, 34));
    EXPECT_EQ (e.mixCaptionArea, juce::Rectangle<int> (618, 22, 66, 28));
    EXPECT_EQ (e.patternCaptionArea, juce::Rectangle<int> (706, 86, 100, 24));

    // Sixteen lanes: the window glides to its full height and the lanes panel takes it all.
    f.p->numLanes = 16;
    f.tick (40);
    EXPECT_EQ (e.getHeight(), 926);
    EXPECT_EQ (e.laneList.getBounds(), juce::Rectangle<int> (26, 114, 200, 516));
    EXPECT_EQ (e.modCanvas.getBounds(), juce::Rectangle<int> (234, 658, 920, 84));
    EXPECT_EQ (e.knobs[0].getBounds(), juce::Rectangle<int> (268, 812, 58, 98));

    // A wider window stretches the grid and the knob cells.
    e.setSize (2000, e.getHeight());
    EXPECT_EQ (e.grid.getWidth(), 2000 - 52 - 208);
    EXPECT_EQ (e.knobs[0].getWidth(), (2000 - 52 - 56 - 242 - 17) / 14);
}

TEST (EditorLayout, HeightGlidesThirtyPercentPerTickAndSnaps)
{
    EditorFixture f;
    f.p->numLanes = 4; // 4 × 30 + 28 + 446
    std::vector<int> heights;

    for (int i = 0; i < 20 && f->getHeight() != 594; ++i)
    {
        f.tick();
        heights.push_back (f->getHeight());
    }

    // 90 to go: 27, then 30 % of what remains, rounded, until less than 3 is left.
    EXPECT_EQ (heights, (std::vector<int> { 531, 550, 563, 572, 579, 583, 586, 588, 590, 591, 592, 594 }));
    EXPECT_FALSE (f->isResizable() && f->getConstrainer()->getMinimumHeight() != f->getConstrainer()->getMaximumHeight())
        << "the user may change the width only";
    EXPECT_EQ (f->getConstrainer()->getMinimumWidth(), 1100);
    EXPECT_EQ (f->getConstrainer()->getMaximumWidth(), 2400);
}

namespace
{
juce::Image paintedFrame (QuillfernEditor& e) { return e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f); }

// Pixels where the editor's own painting at rest differs from its background drawn whole, apart
// from what it draws over the background each time (the lane title and the block of dots).
int backgroundDifference (QuillfernEditor& e)
{
    juce::Image painted (juce::Image::RGB, e.getWidth(), e.getHeight(), true);

    {
        juce::Graphics g (painted);
        e.paint (g);
    }

    const auto panel = e.bottomArea.reduced (8, 4);
    juce::RectangleList<int> drawnOver (e.laneTitleArea);
    drawnOver.add (panel.withTrimmedLeft (panel.getWidth() - 70));
    return differingPixels (painted, e.renderBackground(), drawnOver);
}
} // namespace

// A restored state with another lane count glides the window to its height one step per tick,
// by the 30 % law, and no tick of the glide blurs a shadow (panels, knobs) or draws the grid's
// cells anew: only the lanes panel changes size, the others just move. At rest the window looks
// as it does when opened at that height.
TEST (EditorLayout, GlideAfterARestoreRedrawsNoPanel)
{
    struct Case
    {
        int fromLanes, toLanes;
        std::vector<int> heights;
    };

    const std::vector<Case> cases {
        { 1, 16, { 631, 719, 781, 825, 855, 876, 891, 901, 909, 914, 918, 920, 922, 923, 924, 926 } },
        { 16, 1, { 799, 711, 649, 605, 575, 554, 539, 529, 521, 516, 512, 510, 508, 507, 506, 504 } },
    };

    for (const auto& c : cases)
    {
        EditorFixture f;

        for (auto& steps : f.p->patterns[0].steps)
            steps = 0x0ff00f0fu;

        juce::MemoryBlock state;
        f.p->numLanes = c.toLanes;
        f.p->getStateInformation (state);
        f.p->numLanes = c.fromLanes;
        f.close();
        f.open();
        paintedFrame (*f);

        const int backgrounds = f->backgroundRenders, layers = f->grid.layerRenders, knobShadows = f->lookAndFeel.knobShadowRenders;
        f.p->setStateInformation (state.getData(), (int) state.getSize());
        std::vector<int> heights;

        for (int i = 0; i < 40 && f->getHeight() != f->targetHeight(); ++i)
        {
            f.tick();
            paintedFrame (*f);
            heights.push_back (f->getHeight());
        }

        EXPECT_EQ (heights, c.heights) << c.fromLanes << " to " << c.toLanes << " lanes";
        EXPECT_EQ (f->backgroundRenders - backgrounds, 0) << "panels drawn anew while gliding to " << c.toLanes << " lanes";
        EXPECT_LE (f->grid.layerRenders - layers, 1) << "grid cells drawn anew while gliding to " << c.toLanes << " lanes";
        EXPECT_EQ (f->lookAndFeel.knobShadowRenders - knobShadows, 0) << "knob shadows blurred anew while gliding to " << c.toLanes << " lanes";
        EXPECT_EQ (backgroundDifference (*f), 0) << "at " << c.toLanes << " lanes";

        const auto glided = paintedFrame (*f);
        f.close();
        f.open();
        f.tick (6); // the readouts, as the glided window's ticks set them
        const auto opened = paintedFrame (*f);
        EXPECT_EQ (differingPixels (glided, opened), 0) << "after gliding to " << c.toLanes << " lanes the window differs from one opened there";
    }
}

// Lanes added one at a time: every height the window comes to rest at shows the background it
// would have had if drawn whole there, though it was drawn once, at one lane.
TEST (EditorLayout, BackgroundKeptAcrossHeightsIsTheOneDrawnWhole)
{
    EditorFixture f;
    paintedFrame (*f);

    for (int lanes = 2; lanes <= qf::maxLanes; ++lanes)
    {
        const int backgrounds = f->backgroundRenders;
        f.p->numLanes = lanes;

        for (int i = 0; i < 40 && f->getHeight() != f->targetHeight(); ++i)
        {
            f.tick();
            paintedFrame (*f);
        }

        ASSERT_EQ (f->getHeight(), f->targetHeight());
        EXPECT_EQ (f->backgroundRenders, backgrounds) << "panels drawn anew while gliding to " << lanes << " lanes";
        EXPECT_EQ (backgroundDifference (*f), 0) << lanes << " lanes";
    }
}

//==============================================================================
TEST (EditorControls, TextsTooltipsAndTitles)
{
    EditorFixture f;
    auto& e = *f;

    struct Row
    {
        juce::SettableTooltipClient* control;
        const char* tooltip;
    };

    const std::vector<Row> rows {
        { &e.themeButton, "Light or dark look" },
        { &e.settingsButton, "Settings" },
        { &e.liveButton, "Play with no added delay. Plugins may sit slightly early." },
        { &e.bypassButton, "Bypass Quillfern. The track plays dry." },
        { &e.rateBox, "Step length" },
        { &e.mixSlider, "Blend of the dry track and Quillfern's effects" },
        { &e.randomizeButton, "Randomize all lanes in this pattern" },
        { &e.clearButton, "Clear all steps in this pattern" },
        { &e.patternButtons[3], "Pattern D#. MIDI note D# selects it. Right-click to copy or paste." },
        { &e.openButton, "Open the plugin's own window" },
        { &e.stepsTailsButton, "Steps let sound into the effect. Echoes and reverb ring out." },
        { &e.knobs[2], "No control linked. Right-click to pick one." },
        { &e.knobLabels[2], "Click to make the modulation move this knob" },
        { &e.laneKnobs[5], "How much of this lane's effect you hear" },
        { &e.parallelButton, "The first lane has no lane above to run alongside." },
    };

    for (const auto& row : rows)
        EXPECT_EQ (row.control->getTooltip(), juce::String (row.tooltip));

    EXPECT_EQ (e.themeButton.getTitle(), "Toggle theme");
    EXPECT_EQ (e.mixSlider.getTitle(), "Dry wet");
    EXPECT_EQ (e.grid.getTitle(), "Step grid");
    EXPECT_EQ (e.presetBar.presetButton.getButtonText(), "Untitled");
    EXPECT_EQ (e.knobLabels[2].getText(), "Param 3");
    EXPECT_EQ (e.laneKnobLabels[2].getText(), "RELEASE");
    EXPECT_EQ (e.modLabel.getText(), "MOD  >  Param 1");
    EXPECT_EQ (e.stepsAudioButton.getToggleState(), true);
    EXPECT_FALSE (e.parallelButton.isEnabled());
    EXPECT_FALSE (e.openButton.isEnabled());
    EXPECT_FALSE (e.knobs[0].isEnabled());
    EXPECT_EQ (e.knobs[0].getTextFromValue (0.5), "-");
    EXPECT_FALSE (e.updateButton.isVisible());
    EXPECT_TRUE (e.browser.getBounds() == e.getLocalBounds() && ! e.browser.isVisible());

    f.p->numLanes = 2;
    e.selectLane (1);
    EXPECT_TRUE (e.parallelButton.isEnabled());
    EXPECT_EQ (e.parallelButton.getTooltip(), "Run alongside the lane above instead of after it.");
}

// The tooltip window lives while the mouse is over the editor: it polls the mouse for as long
// as it exists. Moving between controls keeps it; leaving the window ends it.
TEST (EditorControls, TooltipsLiveWhileTheMouseIsOverTheWindow)
{
    EditorFixture f;
    auto& e = *f;
    auto& hover = e.tooltipWindow;
    EXPECT_EQ (hover.window(), nullptr);

    // The listener hears every control in the window, as the framework calls it.
    hover.mouseEnter (mouseAt (e.themeButton, { 3.0f, 3.0f }, {}));
    ASSERT_NE (hover.window(), nullptr);
    auto* window = hover.window();
    EXPECT_EQ (window->getParentComponent(), &e);

    hover.mouseExit (mouseAt (e.themeButton, { -20.0f, 3.0f }, {})); // onto the header, still inside
    hover.mouseEnter (mouseAt (e.bypassButton, { 3.0f, 3.0f }, {}));
    EXPECT_EQ (hover.window(), window);

    const auto outside = e.getLocalBounds().getBottomRight().toFloat() + juce::Point<float> (5.0f, 5.0f);
    hover.mouseExit (mouseAt (e, outside, {}));
    EXPECT_EQ (hover.window(), nullptr);

    // A move over the window without an enter, as after a menu closes, brings it back.
    hover.mouseMove (mouseAt (e.grid, { 10.0f, 10.0f }, {}));
    EXPECT_NE (hover.window(), nullptr);
}

TEST (EditorControls, KnobTexts)
{
    EditorFixture f;
    auto& pan = f->laneKnobs[4];
    auto& mix = f->laneKnobs[5];

    for (auto [value, text] : { std::pair { 0.0, "C" }, std::pair { -0.25, "L 25" }, std::pair { 1.0, "R 100" }, std::pair { 0.004, "C" } })
        EXPECT_EQ (pan.getTextFromValue (value), juce::String (text));

    EXPECT_EQ (mix.getTextFromValue (0.5), "50%");
    EXPECT_EQ (f->laneKnobs[0].getTextFromValue (6.0), "6.00 dB") << "IN shows the parameter's own text";
}

// Each control moves its own parameter, and the lane controls follow the selected lane.
TEST (EditorControls, EachControlMovesItsParameter)
{
    EditorFixture f;
    auto& e = *f;
    auto& p = *f.p;
    p.numLanes = 4;

    click (e.liveButton, { 5, 5 });
    EXPECT_EQ (plain (p, "lowLatency"), 1.0f);
    click (e.bypassButton, { 5, 5 });
    EXPECT_EQ (plain (p, "bypass"), 1.0f);
    e.rateBox.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (plain (p, "rate"), 3.0f);
    e.mixSlider.setValue (0.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain (p, "mix"), 0.25f);
    e.swingSlider.setValue (0.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain (p, "swing"), 0.5f);

    for (int lane : { 2, 3 })
    {
        e.selectLane (lane);
        const int other = lane == 2 ? 3 : 2;

        click (e.onButton, { 5, 5 });
        click (e.phaseButton, { 5, 5 });
        click (e.sidechainButton, { 5, 5 });
        click (e.parallelButton, { 5, 5 });
        e.knobs[3].setValue (0.1 * lane + 0.5, juce::sendNotificationSync);
        e.laneKnobs[0].setValue (-6.0, juce::sendNotificationSync);
        e.laneKnobs[4].setValue (0.5, juce::sendNotificationSync);
        e.mixModeBox.setSelectedId (lane + 1, juce::sendNotificationSync);
        e.modSourceBox.setSelectedId (2, juce::sendNotificationSync);
        e.modRateBox.setSelectedId (5, juce::sendNotificationSync);
        e.modDepthSlider.setValue (0.3, juce::sendNotificationSync);

        const auto id = [lane] (const char* s)
        { return qf::lid (lane, s); };
        EXPECT_EQ (plain (p, id ("on")), 0.0f);
        EXPECT_EQ (plain (p, id ("phase")), 1.0f);
        EXPECT_EQ (plain (p, id ("sidechain")), 1.0f);
        EXPECT_EQ (plain (p, id ("parallel")), 1.0f);
        EXPECT_NEAR (plain (p, qf::kid (lane, 3)), 0.1f * (float) lane + 0.5f, 1e-6);
        EXPECT_NEAR (plain (p, id ("inGain")), -6.0f, 1e-4);
        EXPECT_NEAR (plain (p, id ("pan")), 0.5f, 1e-6);
        EXPECT_EQ (plain (p, id ("mixMode")), (float) lane);
        EXPECT_EQ (plain (p, id ("modSrc")), 1.0f);
        EXPECT_EQ (plain (p, id ("modRate")), 4.0f);
        EXPECT_NEAR (plain (p, id ("modDepth")), 0.3f, 1e-6);

        if (lane == 3)
        {
            // The lane selected before keeps what it was given; selecting it shows it again.
            EXPECT_EQ (plain (p, qf::lid (other, "on")), 0.0f);
            e.selectLane (other);
            EXPECT_FALSE (e.onButton.getToggleState());
            EXPECT_NEAR (e.knobs[3].getValue(), 0.7, 1e-6);
            EXPECT_EQ (e.mixModeBox.getSelectedId(), 3);
            EXPECT_NEAR (plain (p, qf::kid (3, 3)), 0.8f, 1e-6);
        }
    }

    // The global controls stay bound whatever lane is selected.
    e.mixSlider.setValue (0.75, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain (p, "mix"), 0.75f);
}

TEST (EditorControls, StepsModeButtonsSetTheTwoSwitchesInOrder)
{
    EditorFixture f;
    auto& p = *f.p;
    auto& send = param (p, qf::lid (0, "send"));
    auto& gate = param (p, qf::lid (0, "pluginGate"));

    click (f->stepsPluginButton, { 5, 5 });
    EXPECT_EQ (f->stepsMode (0), 2);
    EXPECT_TRUE (f->stepsPluginButton.getToggleState());
    EXPECT_FALSE (f->stepsAudioButton.getToggleState());

    ChangeLog log;
    send.addListener (&log);
    gate.addListener (&log);
    click (f->stepsTailsButton, { 5, 5 });
    EXPECT_EQ (log.changed, (std::vector<int> { send.getParameterIndex(), gate.getParameterIndex() })) << "send on first, then the gate off";
    EXPECT_EQ (f->stepsMode (0), 1);

    click (f->stepsPluginButton, { 5, 5 });
    EXPECT_EQ (plain (p, qf::lid (0, "send")), 0.0f);
    EXPECT_EQ (plain (p, qf::lid (0, "pluginGate")), 1.0f);

    log.changed.clear();
    click (f->stepsAudioButton, { 5, 5 });
    EXPECT_EQ (f->stepsMode (0), 0);
    EXPECT_EQ (log.changed, (std::vector<int> { gate.getParameterIndex() })) << "send was already off";
    send.removeListener (&log);
    gate.removeListener (&log);

    // Set by the host: the buttons follow on the next refresh.
    p.setParam (qf::lid (0, "send"), 1.0f);
    f.tick (3);
    EXPECT_TRUE (f->stepsTailsButton.getToggleState());
}

//==============================================================================
TEST (EditorMenus, SettingsMenu)
{
    EditorFixture f;
    f.p->setParam ("mixMode", 2.0f);
    const auto entries = entriesOf (f->settingsMenu());

    ASSERT_EQ (entries.size(), 6u);
    EXPECT_EQ (entries[0].text, "Undo");
    EXPECT_FALSE (entries[0].enabled) << "nothing to undo yet";
    EXPECT_EQ (entries[1].text, "Redo");
    EXPECT_FALSE (entries[1].enabled);
    EXPECT_TRUE (entries[2].separator);
    EXPECT_EQ (entries[3].text, "Rescan plugins...");
    EXPECT_EQ (entries[3].id, 1);
    ASSERT_EQ (entries[4].text, "Mix style");
    const auto& style = entries[4].submenu;
    ASSERT_EQ (style.size(), 5u);
    EXPECT_TRUE (style[0].header);
    EXPECT_EQ (style[0].text, "How DRY/WET blends the effects");

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (style[(size_t) i + 1].text, qf::mixModeNames[i]);
        EXPECT_EQ (style[(size_t) i + 1].id, 10 + i);
        EXPECT_EQ (style[(size_t) i + 1].ticked, i == 2);
    }

    ASSERT_EQ (entries[5].text, "Zoom");
    juce::StringArray zooms;
    for (const auto& item : entries[5].submenu)
        zooms.add (item.text);
    EXPECT_EQ (zooms, juce::StringArray ({ "75 %", "100 %", "125 %", "150 %", "200 %" }));
}

TEST (EditorMenus, KnobMenuWithoutPluginDoesNotOpenAndWithOneListsItsParameters)
{
    EditorFixture f;
    EXPECT_EQ (f->knobMenu (0).getNumItems(), 0);

#ifdef QF_FIXTURE_MANY_PARAMS
    const auto many = describeBundle (QF_FIXTURE_MANY_PARAMS);
    ASSERT_TRUE (loadAndWait (*f.p, 0, many));
    qftest::runMessageLoop (50);

    const auto& params = f.p->lanes[0].plugin->getParameters();
    const int count = params.size();
    ASSERT_GT (count, 80);
    f.p->mapKnob (0, 2, 45);
    f.p->mapKnob (0, 5, -1);
    qftest::runMessageLoop (50);

    const auto entries = entriesOf (f->knobMenu (2));
    ASSERT_EQ (entries.size(), 6u);
    EXPECT_EQ (entries[0].text, "Learn: move a control in the plugin");
    EXPECT_EQ (entries[1].text, "Assign Parameter");
    EXPECT_TRUE (entries[1].enabled);
    EXPECT_EQ (entries[2].text, "Clear Mapping");
    EXPECT_TRUE (entries[2].enabled);
    EXPECT_TRUE (entries[3].separator);
    EXPECT_EQ (entries[4].text, "Reset All Knobs to Default");
    EXPECT_EQ (entries[5].text, "Modulate This Knob");

    // Forty parameters to a group; the linked one ticked.
    const auto& groups = entries[1].submenu;
    const int numGroups = (count + 39) / 40;
    ASSERT_EQ ((int) groups.size(), numGroups);
    EXPECT_EQ (groups[0].text, "1 - 40");
    EXPECT_EQ (groups[1].text, "41 - 80");
    EXPECT_EQ (groups.back().text, juce::String ((numGroups - 1) * 40 + 1) + " - " + juce::String (count));
    ASSERT_EQ (groups[1].submenu.size(), 40u);
    EXPECT_EQ (groups[1].submenu[5].id, 1045);
    EXPECT_EQ (groups[1].submenu[5].text, params[45]->getName (40));
    EXPECT_TRUE (groups[1].submenu[5].ticked);
    EXPECT_FALSE (groups[1].submenu[4].ticked);

    EXPECT_FALSE (entriesOf (f->knobMenu (5))[2].enabled) << "Clear Mapping is greyed for an unlinked knob";
#endif
}

TEST (EditorMenus, KnobMenuOfAFewParametersAndItsActions)
{
    EditorFixture f;
    auto& p = *f.p;
    ASSERT_TRUE (loadAndWait (p, 0, zamComp()));
    qftest::runMessageLoop (50);
    const auto& params = p.lanes[0].plugin->getParameters();
    const auto& links = p.lanes[0].knobParam;

    // 40 or fewer sit directly in the submenu: the automatable ones, without the meters, the
    // buffer size and sample rate the host owns, and the VST3 program change (automatable, but
    // host-internal: writing a knob into it would load a program over the plugin's settings).
    const int program = qftest::parameterIndex (*p.lanes[0].plugin, "Current Program");
    ASSERT_GE (program, 0);
    ASSERT_TRUE (params[program]->isAutomatable());

    const auto entries = entriesOf (f->knobMenu (0));
    juce::StringArray listed, automatableNames;

    for (const auto& item : entries[1].submenu)
        listed.add (item.text);

    for (auto* param : params)
        if (param->isAutomatable() && param->getParameterIndex() != program)
            automatableNames.add (param->getName (40));

    EXPECT_EQ (listed, automatableNames) << listed.joinIntoString (", ");
    EXPECT_LT (listed.size(), params.size());

    for (const auto* hostOwned : { "Buffer Size", "Sample Rate", "Current Program" })
        EXPECT_FALSE (listed.contains (hostOwned)) << hostOwned;

    // A link made by hand to the program change stays listed, ticked, so it can be seen and undone.
    p.mapKnob (0, 2, program);
    const auto linkedEntries = entriesOf (f->knobMenu (2));
    const auto* linkedItem = findEntry (linkedEntries[1].submenu, "Current Program");
    ASSERT_NE (linkedItem, nullptr);
    EXPECT_TRUE (linkedItem->ticked);
    EXPECT_EQ (linkedEntries[1].submenu.size(), (size_t) automatableNames.size() + 1);
    EXPECT_EQ (entriesOf (f->knobMenu (0))[1].submenu.size(), (size_t) automatableNames.size()) << "only on the knob it links";

    f->knobMenuChosen (0, 1, 1000 + 5);
    EXPECT_EQ (links[1], 5);
    f->knobMenuChosen (0, 1, 2);
    EXPECT_EQ (links[1], -1);
    f->knobMenuChosen (0, 1, 0);
    EXPECT_EQ (links[1], -1) << "a dismissed menu changes nothing";

    // Reset links the automatable parameters in order, as a load does (without the program
    // change), and unlinks the knobs left over.
    f->knobMenuChosen (0, 0, 3);
    std::vector<int> automatable;

    for (int i = 0; i < params.size(); ++i)
        if (params[i]->isAutomatable() && i != program)
            automatable.push_back (i);

    for (size_t k = 0; k < 8; ++k)
        EXPECT_EQ (links[k], k < automatable.size() ? automatable[k] : -1) << k;

    f->knobMenuChosen (0, 6, 4);
    EXPECT_EQ (plain (p, qf::lid (0, "modTarget")), 7.0f);

    f->knobMenuChosen (0, 3, 1);
    EXPECT_EQ (p.learnLane.load(), 0);
    EXPECT_EQ (p.learnKnob.load(), 3);
    EXPECT_EQ (f->knobLabels[3].getText(), "MOVE A CONTROL");
    p.lanes[0].window.reset();
}

//==============================================================================
TEST (EditorKnobs, CaptionsFollowTheLoadedPlugin)
{
    EditorFixture f;
    ASSERT_TRUE (loadAndWait (*f.p, 0, zamComp()));
    qftest::runMessageLoop (50); // the change message re-selects the lane

    const auto& lane = f.p->lanes[0];
    const auto& params = lane.plugin->getParameters();

    for (int k = 0; k < 8; ++k)
    {
        const int m = lane.knobParam[(size_t) k];
        ASSERT_GE (m, 0);
        EXPECT_EQ (f->knobLabels[(size_t) k].getText(), params[m]->getName (64));
        EXPECT_EQ (f->knobs[(size_t) k].getTooltip(), params[m]->getName (256));
        EXPECT_TRUE (f->knobs[(size_t) k].isEnabled());

        // The plugin's own text, made compact, with its unit.
        const auto value = f->knobs[(size_t) k].getValue();
        EXPECT_EQ (f->knobs[(size_t) k].getTextFromValue (value),
                   (compactValueText (params[m]->getText ((float) value, 10).trim()) + " " + params[m]->getLabel()).trim());
    }

    EXPECT_TRUE (f->openButton.isEnabled());
    EXPECT_EQ (f->modLabel.getText(), "MOD  >  " + f->knobLabels[0].getText());

    // A link beyond the plugin's parameters reads as unlinked.
    auto& knobParam = f.p->lanes[0].knobParam;
    knobParam[1] = params.size() + 3;
    f->updateKnobLabels();
    EXPECT_EQ (f->knobLabels[1].getText(), "Param 2");
    EXPECT_EQ (f->knobs[1].getTextFromValue (0.5), "-");
    EXPECT_EQ (f->knobs[1].getTooltip(), "No control linked. Right-click to pick one.");
}

TEST (EditorKnobs, HostedValueTextsAreCompact)
{
    for (auto [text, shown] : { std::pair { "10.000000", "10" }, std::pair { "0.500000", "0.5" }, std::pair { "-3.250 dB", "-3.25 dB" },
                                std::pair { "767.924011", "767.9" }, std::pair { "6000.000000 Hz", "6000 Hz" },
                                std::pair { "0.012345", "0.012" }, std::pair { "-12.3456 dB", "-12.35 dB" }, std::pair { "1.99999", "2" },
                                std::pair { "100", "100" }, std::pair { "0.0", "0" }, std::pair { "Zero", "Zero" },
                                std::pair { "2.5 kHz", "2.5 kHz" }, std::pair { "1.50e-3", "1.5e-3" }, std::pair { "", "" } })
        EXPECT_EQ (compactValueText (text), juce::String (shown)) << text;
}

TEST (EditorKnobs, ClickingACaptionChoosesTheModulationTarget)
{
    EditorFixture f;
    click (f->knobLabels[4], { 5, 5 }, juce::ModifierKeys::leftButtonModifier, &*f);

    EXPECT_EQ (plain (*f.p, qf::lid (0, "modTarget")), 5.0f);
    EXPECT_EQ (f->modLabel.getText(), "MOD  >  Param 5");
    EXPECT_EQ (f->modLabel.findColour (juce::Label::textColourId), f->laneColour (0));
    EXPECT_EQ (f->knobLabels[4].findColour (juce::Label::textColourId), f->laneColour (0));
    EXPECT_EQ (f->knobLabels[3].findColour (juce::Label::textColourId), f->theme().text);

    // A right-click on a caption does nothing.
    click (f->knobLabels[6], { 5, 5 }, juce::ModifierKeys::rightButtonModifier, &*f);
    EXPECT_EQ (plain (*f.p, qf::lid (0, "modTarget")), 5.0f);
}

// Captions keep one size, short or long, and are never squeezed into their neighbours: a long
// one is cut with an ellipsis inside its own label.
TEST (EditorKnobs, CaptionsKeepOneSizeAndALongOneEndsInAnEllipsis)
{
    QuillLookAndFeel look;
    juce::Label label;
    label.setLookAndFeel (&look);
    label.setSize (62, 16);
    label.setColour (juce::Label::textColourId, juce::Colours::black);
    label.setColour (juce::Label::backgroundColourId, juce::Colours::white);

    for (const char* text : { "Gain", "Release Time", "Max gate close" })
    {
        label.setText (text, juce::dontSendNotification);
        fitCaption (label);
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), 11.0f) << text;
        EXPECT_TRUE (label.getFont().isBold());
    }

    // Drawn, the long caption leaves the label's last pixels clear: the ellipsis ends inside it,
    // where squeezed letters would have filled it edge to edge.
    const auto image = label.createComponentSnapshot (label.getLocalBounds(), true, 1.0f);
    int rightmostInk = 0;

    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getBrightness() < 0.5f)
                rightmostInk = juce::jmax (rightmostInk, x);

    EXPECT_LT (rightmostInk, label.getWidth() - 2);
    label.setLookAndFeel (nullptr);
}

// With MAP lit, starting to drag a knob arms learning for it; moving a control of the plugin
// links it; a right-button drag arms nothing; MAP off cancels.
TEST (EditorKnobs, LearnArmsFromADragAndCompletesFromThePlugin)
{
    EditorFixture f;
    auto& p = *f.p;
    ASSERT_TRUE (loadAndWait (p, 0, zamComp()));
    qftest::runMessageLoop (50);

    juce::ModifierKeys::currentModifiers = juce::ModifierKeys::rightButtonModifier;
    click (f->mapButton, { 5, 5 });
    ASSERT_TRUE (f->mapButton.getToggleState());
    drag (f->knobs[2], { { 29, 40 }, { 29, 20 } }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (p.learnKnob.load(), -1) << "a right-button drag arms nothing";
    juce::ModifierKeys::currentModifiers = {};

    drag (f->knobs[2], { { 29, 40 }, { 29, 30 } });
    EXPECT_EQ (p.learnLane.load(), 0);
    EXPECT_EQ (p.learnKnob.load(), 2);
    EXPECT_EQ (f->knobLabels[2].getText(), "MOVE A CONTROL");

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
    {
        EXPECT_NE (p.lanes[0].window, nullptr) << "the plugin's window opens for learning";
    }

    // The user moves a control of the plugin that no knob is linked to.
    const auto& params = p.lanes[0].plugin->getParameters();
    int unlinked = -1;

    for (int i = 0; i < params.size() && unlinked < 0; ++i)
        if (std::find (p.lanes[0].knobParam.begin(), p.lanes[0].knobParam.end(), i) == p.lanes[0].knobParam.end())
            unlinked = i;

    ASSERT_GE (unlinked, 0);
    params[unlinked]->setValueNotifyingHost (params[unlinked]->getValue() > 0.5f ? 0.1f : 0.9f);
    ASSERT_TRUE (pumpUntil ([&]
                            { return p.learnKnob.load() == -1; },
                            3000));
    qftest::runMessageLoop (50);

    EXPECT_EQ (p.lanes[0].knobParam[2], unlinked);
    EXPECT_EQ (f->knobLabels[2].getText(), params[unlinked]->getName (64));

    // Armed again, then MAP off: the wait ends and the caption comes back.
    drag (f->knobs[4], { { 29, 40 }, { 29, 30 } });
    ASSERT_EQ (f->knobLabels[4].getText(), "MOVE A CONTROL");
    click (f->mapButton, { 5, 5 });
    EXPECT_EQ (p.learnKnob.load(), -1);
    EXPECT_EQ (f->knobLabels[4].getText(), params[p.lanes[0].knobParam[4]]->getName (64));

    // With MAP off a drag only moves the knob.
    drag (f->knobs[4], { { 29, 40 }, { 29, 30 } });
    EXPECT_EQ (p.learnKnob.load(), -1);
    p.lanes[0].window.reset();
}

//==============================================================================
TEST (EditorRefresh, ModRingLatencyLabelAndPatternKeys)
{
    EditorFixture f;
    auto& p = *f.p;
    // A knob without the property shows no ring, as one with -1 does.
    auto mod = [&] (int k)
    { return (double) f->knobs[(size_t) k].getProperties().getWithDefault ("mod", -1.0); };

    p.lanes[0].modValue = 0.4f;
    p.setParam (qf::lid (0, "modTarget"), 3.0f);
    f.tick (4);
    EXPECT_NEAR (mod (2), 0.4, 1e-6);

    for (int k : { 0, 1, 3, 7 })
        EXPECT_EQ (mod (k), -1.0);

    p.lanes[0].modValue = -1.0f;
    f.tick (4);
    EXPECT_EQ (mod (2), -1.0);

    // Latency label.
    EXPECT_EQ (f->latencyLabel.getText(), "No delay");
    p.totalLatency = 441;
    p.setRateAndBufferSizeDetails (44100.0, 512);
    f.tick (4);
    EXPECT_EQ (f->latencyLabel.getText(), "10 ms");
    p.setParam ("lowLatency", 1.0f);
    f.tick (4);
    EXPECT_EQ (f->latencyLabel.getText(), "Live");

    // Pattern keys: the lit key follows the processor, "hasSteps" what the patterns hold.
    auto hasSteps = [&] (int k)
    { return (bool) f->patternButtons[(size_t) k].getProperties().getWithDefault ("hasSteps", false); };
    p.currentPattern = 5;
    p.patterns[4].steps[0] = 0x10u;
    p.patterns[7].curve[0][3] = 0.7f;
    p.patterns[9].steps[3] = 0xffu; // lane 3 is not in use
    f.tick (6);

    for (int k = 0; k < 12; ++k)
    {
        EXPECT_EQ (f->patternButtons[(size_t) k].getToggleState(), k == 5) << k;
        EXPECT_EQ (hasSteps (k), k == 4 || k == 7) << k;
    }

    p.numLanes = 4;
    f.tick (6);
    EXPECT_TRUE (hasSteps (9)) << "once lane 3 is in use";

    click (f->patternButtons[2], { 5, 5 });
    EXPECT_EQ (p.currentPattern.load(), 2);
}

TEST (EditorRefresh, MetersDecayAndTakeEveryPeakOnce)
{
    EditorFixture f;
    auto& p = *f.p;
    // The meters are read every fourth tick and fall to 0.8 of their level for each tick. The
    // first tick reads them at once: the playing step is new to the editor.
    f.tick (1);
    p.lanes[3].peak = 0.5f;
    f.tick (4);
    EXPECT_FLOAT_EQ (f->laneList.levels[3], 0.5f);
    EXPECT_EQ (p.lanes[3].peak.load(), 0.0f) << "the peak is consumed";
    f.tick (3);
    EXPECT_FLOAT_EQ (f->laneList.levels[3], 0.5f) << "not read between readouts";
    f.tick (1);
    EXPECT_FLOAT_EQ (f->laneList.levels[3], 0.5f * 0.4096f);
    p.lanes[3].peak = 0.9f;
    f.tick (4);
    EXPECT_FLOAT_EQ (f->laneList.levels[3], 0.9f);
}

TEST (EditorRefresh, MetersMeasureOnlyWhileAnEditorShowsThem)
{
    // A lane that puts out only its plugin's output (every step on, settings at rest) lets the
    // plugin run on the chain's own buffer and measures its level in a pass of its own; a lane
    // with a dry part blends from the scratch buffer and measures on the way. Either measures
    // only while an editor is open to show it.
    struct Case
    {
        const char* name;
        float mix, expectedLevel;
    };

    for (const auto& c : { Case { "in place", 1.0f, 0.5f }, Case { "blended", 0.5f, 0.25f } })
    {
        SCOPED_TRACE (c.name);
        EditorFixture f;
        auto& p = f.p;
        install (*p, 0, std::make_unique<ConstantPlugin> (std::vector<float> { 0.25f, -0.5f }));
        p->setParam (qf::lid (0, "mix"), c.mix);
        p->patterns[0].steps[0] = 0xffffffffu;
        p->timerCallback();
        p.playHead.set (120.0, 0.0, true);

        auto run = [&p] (int blocks)
        {
            for (int k = 0; k < blocks; ++k)
            {
                auto buffer = makeBuffer (512, [] (int, int)
                                          { return 0.0f; });
                p.process (buffer);
            }
        };

        run (1); // the gate opens, blended on the way
        f.tick (1);
        run (2);
        f.tick (4);
        EXPECT_FLOAT_EQ (f->laneList.levels[0], c.expectedLevel);

        f.close();
        p->lanes[0].peak = 0.0f;
        run (2);
        EXPECT_EQ (p->lanes[0].peak.load(), 0.0f) << "with no editor to show it, nothing is measured";

        f.open();
        run (1);
        EXPECT_EQ (p->lanes[0].peak.load(), c.expectedLevel) << "measured again once an editor opens";
    }
}

TEST (EditorRefresh, ChangeMessagesReselectTheLane)
{
    EditorFixture f;
    auto& p = *f.p;
    p.numLanes = 3;
    f->selectLane (2);

    // A lane removed behind the editor's back: the selection moves to a lane that exists.
    p.removeLane (2);
    qftest::runMessageLoop (50);
    EXPECT_EQ (f->selectedLane, 1);

    ASSERT_TRUE (loadAndWait (p, 1, zamComp()));
    qftest::runMessageLoop (50);
    EXPECT_TRUE (f->openButton.isEnabled());
    EXPECT_TRUE (f->knobs[0].isEnabled());
    EXPECT_NE (f->knobLabels[0].getText(), "Param 1");
}

//==============================================================================
TEST (EditorTheme, ToggleWritesTheChoiceAndANewEditorReadsIt)
{
    CleanCatalogueFolders clean;
    EditorFixture f;
    ASSERT_FALSE (f->darkMode);
    const auto file = f.p->dataFolder.getChildFile ("Theme.txt");

    click (f->themeButton, { 5, 5 });
    EXPECT_TRUE (f->darkMode);
    EXPECT_TRUE (f->theme().isDark);
    EXPECT_EQ (file.loadFileAsString(), "dark");
    EXPECT_EQ (f->latencyLabel.findColour (juce::Label::textColourId), qf::darkTheme.secondaryText);

    f.close();
    f.open();
    EXPECT_TRUE (f->darkMode);

    click (f->themeButton, { 5, 5 });
    EXPECT_EQ (file.loadFileAsString(), "light");
    EXPECT_FALSE (f->theme().isDark);
}

// The editor painted in both themes and a few states, kept as images for a person to look at;
// a few pixels prove the panels and the lane title use the theme and the lane's colour.
TEST (EditorPaint, BothThemesAndStates)
{
    EditorFixture f;
    auto& p = *f.p;
    p.numLanes = 3;
    f.tick (40);

    for (int l = 0; l < 3; ++l)
        p.patterns[0].steps[(size_t) l] = 0x0F0F00F3u >> l;

    p.patterns[0].starts[0] = 1u << 4;
    p.currentStep = 5;
    p.setParam (qf::lid (0, "modSrc"), 1.0f);

    for (bool dark : { false, true })
    {
        if (f->darkMode != dark)
            f->toggleTheme();

        const auto& t = f->theme();
        const auto name = juce::String (dark ? "dark" : "light");
        const auto image = snapshot (*f, "editor-" + name + "-empty");

        EXPECT_TRUE (near (pixel (image, { 4, 4 }), t.background)) << name;
        EXPECT_TRUE (near (pixel (image, { 600, 60 }), t.panel)) << name;
        EXPECT_TRUE (near (pixel (image, f->laneTitleArea.getPosition() + juce::Point<int> (11, 17)), f->laneColour (0))) << name;
    }

    ASSERT_TRUE (loadAndWait (p, 0, zamComp()));
    qftest::runMessageLoop (50);
    f.tick (6);
    snapshot (*f, "editor-dark-plugin");

    f->mapButton.setToggleState (true, juce::sendNotificationSync);
    p.learnLane = 0;
    p.learnKnob = 3;
    f->updateKnobLabels();
    f->toggleTheme();
    snapshot (*f, "editor-light-learn");
    EXPECT_EQ (f->knobLabels[3].getText(), "MOVE A CONTROL");
}

//==============================================================================
// Hosts destroy and re-create editors whenever they like. Closing one in the middle of a
// plugin load, with a learn armed or a menu open, leaves the processor consistent, and nothing
// meant for the closed editor runs.
TEST (EditorLifetime, ClosingDuringLoadsLearnAndMenus)
{
    EditorFixture f;
    auto& p = *f.p;

    p.loadPlugin (0, zamComp(), {}, {}, false);
    p.learnLane = 0;
    p.learnKnob = 5;
    f->showSettingsMenu();
    f->showKnobMenu (1);
    f->confirm ("Remove lane?", "Really?", "Remove", []
                { ADD_FAILURE() << "a closed editor's confirmation ran"; });
    f.close();

    EXPECT_EQ (p.learnKnob.load(), -1) << "no learn stays armed without an editor";
    ASSERT_TRUE (pumpUntil ([&]
                            { return p.lanes[0].plugin != nullptr; },
                            10000));
    qftest::runMessageLoop (100);

    f.open();
    EXPECT_TRUE (f->openButton.isEnabled()) << "a new editor shows what loaded while none was open";
    EXPECT_FALSE (f->changes.isModified());

    // The colour picker open when its editor closes: a later pick never reaches anything.
    const auto colour = p.colours[0];
    f->showColourMenu (0);
    runMessageLoop (50);
    f.close();
    runMessageLoop (50);
    EXPECT_EQ (p.colours[0], colour);
}

//==============================================================================
// Menus and dialogs answer later, on the message thread, after whatever the host or a load did
// meanwhile. An answer about a lane that is no longer what the menu was built for does nothing.
TEST (EditorLifetime, AnswersForALaneThatChangedMeanwhileAreDropped)
{
    if (! OnScreen::available())
        GTEST_SKIP() << "menus open windows: run under xvfb-run -a";

    EditorFixture f;
    auto& p = *f.p;
    const auto manyParams = describeBundle (QF_FIXTURE_MANY_PARAMS), gain = describeBundle (QF_FIXTURE_GAIN);
    ASSERT_TRUE (loadAndWait (p, 0, manyParams));

    // The answer the open menu's window gives, as a click on that item would.
    auto chooseInOpenMenu = [] (int itemId)
    {
        auto* menu = juce::ModalComponentManager::getInstance()->getModalComponent (0);
        ASSERT_NE (menu, nullptr) << "no menu is open";
        menu->exitModalState (itemId);
        runMessageLoop (50);
    };

    struct Case
    {
        const char* what;
        std::function<void()> open, meanwhile;
        int item;
        std::function<bool()> untouched;
    };

    const Case cases[] = {
        { "a knob menu listing 97 parameters, answered after a plugin without any took the lane",
          [&]
          { f->showKnobMenu (1); },
          [&]
          {
              p.unloadPlugin (0);
              installPlugin (p, 0, std::make_unique<FakeInstance> ("No Parameters"));
          },
          1000 + 90,
          [&]
          { return p.lanes[0].knobParam[1] == -1; } },
        { "a lane menu's Fill Steps, answered after the lane count dropped",
          [&]
          { f->showLaneMenu (2); },
          [&]
          { p.numLanes = 2; },
          30 + 1,
          [&]
          { return p.patterns[0].steps[2].load() == 0u; } },
        { "a lane menu's Lane on, answered after the lane moved",
          [&]
          { f->showLaneMenu (1); },
          [&]
          { p.moveLane (1, 0); },
          3,
          [&]
          { return p.laneFlag (0, qf::pOn) && p.laneFlag (1, qf::pOn); } },
        { "a pattern key's Clear, answered after a state was restored",
          [&]
          { f->showPatternMenu (0); },
          [&]
          {
              juce::MemoryBlock state;
              p.getStateInformation (state);
              p.setStateInformation (state.getData(), (int) state.getSize());
          },
          3,
          [&]
          { return p.patterns[0].steps[1].load() == 0xF0u; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        p.numLanes = 3;

        if (p.lanes[0].plugin == nullptr || p.lanes[0].plugin->getParameters().size() != 97)
        {
            ASSERT_TRUE (loadAndWait (p, 0, manyParams));
        }

        p.patterns[0].steps[1] = 0xF0u;
        p.patterns[0].steps[2] = 0u;
        runMessageLoop (50);
        f->selectLane (0);

        // No message is handled while the menu is open: a menu also closes by itself when the
        // window system gives the focus elsewhere, which a busy test machine may do.
        c.open();
        c.meanwhile();
        chooseInOpenMenu (c.item);
        EXPECT_TRUE (c.untouched());
    }

    // A confirmation for a lane, answered after the lane took another plugin.
    ASSERT_TRUE (loadAndWait (p, 1, gain));
    f->laneMenuChosen (1, 22); // "Unload plugin"
    ASSERT_NE (f->dialog, nullptr);
    ASSERT_TRUE (loadAndWait (p, 1, manyParams));
    answerDialog (*f, "Unload");
    EXPECT_NE (p.lanes[1].plugin, nullptr) << "the plugin loaded since is not the one the question was about";
}

// A host recording automation in touch or latch mode sees every change the user makes inside a
// gesture: dragging the loop bar, clearing everything and removing a lane.
TEST (EditorControls, EditsThatMoveSeveralParametersReachTheHostInsideGestures)
{
    EditorFixture f;
    auto& p = *f.p;

    struct GestureLog : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
        {
            ++changes;
            if (open.count (index) == 0)
                outside.insert (index);
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { open.insert (index); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { open.erase (index); }

        std::multiset<int> open;
        std::set<int> outside;
        int changes = 0;
    };

    struct Case
    {
        const char* what;
        std::function<void()> edit;
    };

    auto& grid = f->grid;
    const auto bar = [&] (float step)
    { return juce::Point<float> (step * grid.columnWidth(), 5.0f); };

    const Case cases[] = {
        { "dragging the loop's end", [&]
          { drag (grid, { bar (32.0f), bar (20.5f), bar (12.5f) }); } },
        { "dragging the whole loop", [&]
          { drag (grid, { bar (6.5f), bar (9.5f), bar (15.5f) }); } },
        { "clearing everything", [&]
          { f->presetBar.clearEverything(); } },
        { "removing a lane", [&]
          { f->removeLane (0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        p.numLanes = 3;
        p.setParam (qf::ids::swing, 0.4f);
        p.setParam (qf::lid (0, "mix"), 0.3f);
        p.setParam (qf::lid (1, "mix"), 0.6f);
        f->changes.rebaseline();

        GestureLog log;
        p.addListener (&log);
        c.edit();
        p.removeListener (&log);

        EXPECT_GT (log.changes, 0);
        EXPECT_TRUE (log.outside.empty()) << log.outside.size() << " parameters changed outside a gesture, the first "
                                          << p.getParameters()[*log.outside.begin()]->getName (40);
        EXPECT_TRUE (log.open.empty()) << "every gesture ends";
    }
}

// A plugin that cannot be opened while no editor is open (a headless export of a project whose
// plugin is not installed, say): the processor opens no window, which would take a host without
// a display down with it; the editor shows the message once it is open, once.
TEST (EditorWarnings, AFailedLoadOpensNoWindowAndTheOpenEditorShowsIt)
{
    if (! qftest::OnScreen::available())
        GTEST_SKIP() << "needs a display";

    qftest::PreparedProcessor p;
    auto ghost = qftest::describeBundle ("/usr/lib/vst3/ZamComp.vst3");
    ghost.name = "Ghost";
    ghost.fileOrIdentifier = "/nonexistent/Ghost.vst3";

    auto& desktop = juce::Desktop::getInstance();
    const int windowsBefore = desktop.getNumComponents();
    p->loadPlugin (0, ghost, {}, {}, true);

    for (int waited = 0; ! p->hasWarnings() && waited < 10000; waited += 10)
        qftest::runMessageLoop (10);

    ASSERT_TRUE (p->hasWarnings());
    qftest::runMessageLoop (50);
    EXPECT_EQ (desktop.getNumComponents(), windowsBefore) << "the processor opened a window of its own";

    std::unique_ptr<QuillfernEditor> editor (dynamic_cast<QuillfernEditor*> (p->createEditorIfNeeded()));
    qftest::OnScreen screen (*editor);

    for (int tick = 0; tick < 4; ++tick)
        editor->timerCallback();

    ASSERT_NE (editor->dialog, nullptr);
    EXPECT_TRUE (editor->dialog->getDescription().startsWith ("Ghost couldn't be opened")) << editor->dialog->getDescription();
    EXPECT_FALSE (p->hasWarnings());

    qftest::answerDialog (*editor, "OK");

    for (int tick = 0; tick < 8; ++tick)
        editor->timerCallback();

    EXPECT_EQ (editor->dialog, nullptr) << "each message is shown once";
}

// A plugin's window opened over Quillfern's: the pointer moving into it ends Quillfern's
// tooltips, though it is still within Quillfern's bounds.
TEST (EditorControls, TooltipsEndWhenThePointerGoesIntoAWindowOverQuillferns)
{
    if (! qftest::OnScreen::available())
        GTEST_SKIP() << "needs a display";

    EditorFixture f;
    auto& e = *f;
    qftest::OnScreen screen (e);
    auto& hover = e.tooltipWindow;
    hover.mouseEnter (mouseAt (e.knobs[0], { 3.0f, 3.0f }, {}));
    ASSERT_NE (hover.window(), nullptr);

    juce::DocumentWindow pluginWindow ("Plugin", juce::Colours::black, 0, true);
    const auto knobOnScreen = e.knobs[0].getScreenBounds();
    pluginWindow.setBounds (knobOnScreen.expanded (40));
    pluginWindow.setVisible (true);
    pluginWindow.toFront (false);
    qftest::runMessageLoop (50);

    hover.mouseExit (mouseAt (e.knobs[0], e.knobs[0].getLocalBounds().getCentre().toFloat(), {}));
    EXPECT_EQ (hover.window(), nullptr);
}
