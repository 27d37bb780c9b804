#include "editor/PluginEditor.h"

#include "BinaryData.h"

const juce::StringArray QuillfernEditor::keyNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
const juce::StringArray QuillfernEditor::laneKnobNames { "IN", "ATTACK", "RELEASE", "OUT", "PAN", "MIX" };
const juce::StringArray QuillfernEditor::laneKnobTips { "Level into the plugin", "How fast a step fades in", "How fast a step fades out",
                                                        "Level out of the plugin", "Left / right", "How much of this lane's effect you hear" };

namespace
{
constexpr int minWidth = 1100, maxWidth = 2400;
constexpr int headerHeight = 72, modHeight = 112, bottomHeight = 170;
constexpr int glideSnap = 3;    // pixels below which the height glide lands at once
constexpr int graceLength = 60; // ticks after a load in which plugin settling is not an edit
constexpr int rescanItem = 1, mixStyleBase = 10;

// Slices a piece off one side of a rectangle, never more than is left.
int sliceLeft (juce::Rectangle<int>& r, int n) { return r.removeFromLeft (n).getWidth(); }

juce::String panText (double value)
{
    const int n = juce::roundToInt (value * 100.0);
    return n == 0 ? juce::String ("C") : (n < 0 ? "L " + juce::String (-n) : "R " + juce::String (n));
}

juce::String percentText (double value) { return juce::String (juce::roundToInt (value * 100.0)) + "%"; }

} // namespace

juce::String compactValueText (const juce::String& text)
{
    int i = text.startsWithChar ('-') || text.startsWithChar ('+') ? 1 : 0;
    const int integerStart = i;

    while (juce::CharacterFunctions::isDigit (text[i]))
        ++i;

    if (i == integerStart || text[i] != '.')
        return text;

    const int integerDigits = i - integerStart;
    const int fractionStart = i + 1;
    int end = fractionStart;

    while (juce::CharacterFunctions::isDigit (text[end]))
        ++end;

    // About four significant digits: "767.924011" reads 767.9, "0.012345" reads 0.012.
    const bool belowOne = integerDigits == 1 && text[integerStart] == '0';
    const int decimals = belowOne ? 3 : juce::jmax (0, 4 - integerDigits);
    const auto number = text.substring (0, end).getDoubleValue();

    if (end - fractionStart > decimals)
    {
        auto rounded = juce::String (number, decimals);

        if (rounded.containsChar ('.'))
            rounded = rounded.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

        return rounded + text.substring (end);
    }

    auto trimmed = text.substring (0, end).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return trimmed + text.substring (end);
}

QuillfernEditor::QuillfernEditor (QuillfernProcessor& p)
    : AudioProcessorEditor (p), proc (p)
{
    createControls();

    darkMode = qf::readDarkModeChoice (proc.dataFolder);
    applyTheme();
    setLookAndFeel (&lookAndFeel);

    setUpGlobalControls();
    setUpLaneControls();

    updateButton.setToggleState (true, juce::dontSendNotification);

    proc.addChangeListener (this);
    logo = juce::ImageCache::getFromMemory (BinaryData::logo_png, BinaryData::logo_pngSize);

    setOpaque (true);
    setResizable (true, true);
    const int h = targetHeight();
    setResizeLimits (minWidth, h, maxWidth, h);
    setSize (1180, h);

    selectLane (0);
    rebaseline();
    startTimer (16);
}

QuillfernEditor::~QuillfernEditor()
{
    stopTimer();
    proc.removeChangeListener (this);

    for (auto& key : patternButtons)
        key.removeMouseListener (this);

    for (int i = 0; i < qf::knobsPerLane; ++i)
    {
        knobs[(size_t) i].removeMouseListener (this);
        knobLabels[(size_t) i].removeMouseListener (this);
    }

    // No learn stays armed without a window to show it.
    proc.learnKnob.store (-1);

    juce::PopupMenu::dismissAllActiveMenus();

    for (auto* child : getChildren())
        if (auto* callOut = dynamic_cast<juce::CallOutBox*> (child))
            callOut->exitModalState (0);

    presetNameDialog.reset();
    setLookAndFeel (nullptr);

    // The attachments go before the controls they are attached to.
    clearAttachments (true, true);
}

juce::AudioProcessorEditor* QuillfernProcessor::createEditor() { return new QuillfernEditor (*this); }

//==============================================================================
void QuillfernEditor::createControls()
{
    for (auto* c : std::initializer_list<juce::Component*> {
             &laneList, &grid, &modCanvas, &themeButton, &settingsButton, &randomizeButton, &prevPresetButton,
             &nextPresetButton, &savePresetButton, &presetButton, &liveButton, &bypassButton, &clearButton, &rateBox,
             &mixSlider, &swingSlider, &latencyLabel, &modLabel, &modSourceBox, &modRateBox, &modDepthSlider,
             &openButton, &mapButton, &onButton, &parallelButton, &sidechainButton, &phaseButton, &mixModeBox,
             &stepsAudioButton, &stepsTailsButton, &stepsPluginButton })
        addAndMakeVisible (c);

    for (auto& key : patternButtons)
        addAndMakeVisible (key);

    for (int i = 0; i < qf::knobsPerLane; ++i)
    {
        addAndMakeVisible (knobs[(size_t) i]);
        addAndMakeVisible (knobLabels[(size_t) i]);
    }

    for (int k = 0; k < 6; ++k)
    {
        addAndMakeVisible (laneKnobs[(size_t) k]);
        addAndMakeVisible (laneKnobLabels[(size_t) k]);
    }

    addChildComponent (browser);
    addChildComponent (updateButton);
}

void QuillfernEditor::setUpGlobalControls()
{
    auto icon = [] (IconButton& b, const char* tip, const char* title, std::function<void()> action)
    {
        b.setTooltip (tip);
        b.setTitle (title);
        b.onClick = std::move (action);
    };

    icon (themeButton, "Light or dark look", "Toggle theme", [this]
          { toggleTheme(); });
    icon (settingsButton, "Settings", "Settings", [this]
          { showSettingsMenu(); });
    icon (prevPresetButton, "Previous preset", "Previous preset", [this]
          { stepPreset (-1); });
    icon (nextPresetButton, "Next preset", "Next preset", [this]
          { stepPreset (1); });
    icon (savePresetButton, "Save preset", "Save preset", [this]
          { savePresetAs(); });
    icon (randomizeButton, "Randomize all lanes in this pattern", "Randomize pattern", [this]
          { randomizePattern(); });

    presetButton.setTooltip ("Presets");
    presetButton.setTitle ("Preset");
    presetButton.onClick = [this]
    { showPresetMenu(); };
    updateButton.setTitle ("Update available");

    liveButton.setClickingTogglesState (true);
    liveButton.setTooltip ("Play with no added delay. Plugins may sit slightly early.");
    bypassButton.setClickingTogglesState (true);
    bypassButton.setTooltip ("Bypass Quillfern. The track plays dry.");
    clearButton.setTooltip ("Clear all steps in this pattern");
    clearButton.onClick = [this]
    {
        proc.patterns[(size_t) juce::jlimit (0, qf::numPatterns - 1, proc.currentPattern.load())].clear();
        repaintLaneViews();
    };

    rateBox.addItemList (qf::rateNames, 1);
    rateBox.setTooltip ("Step length");
    rateBox.setTitle ("Step rate");

    for (auto [slider, tip, title] : { std::tuple { &mixSlider, "Blend of the dry track and Quillfern's effects", "Dry wet" },
                                       std::tuple { &swingSlider, "Push every second step later for a shuffle feel", "Swing" } })
    {
        slider->setSliderStyle (juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        slider->setTooltip (tip);
        slider->setTitle (title);
    }

    latencyLabel.setFont (juce::Font (11.0f));
    latencyLabel.setJustificationType (juce::Justification::centredRight);
    latencyLabel.setTooltip ("Delay Quillfern adds so every plugin stays in time. Your DAW makes up for it. Shows Live while LIVE is on.");

    for (int i = 0; i < qf::numPatterns; ++i)
    {
        auto& key = patternButtons[(size_t) i];
        const auto name = keyNames[i];
        key.setButtonText (name);
        key.setTooltip ("Pattern " + name + ". MIDI note " + name + " selects it. Right-click to copy or paste.");
        key.addMouseListener (this, false);
        key.onClick = [this, i]
        {
            // The key lights when the refresh timer sees the new pattern, as for MIDI.
            if (! juce::ModifierKeys::currentModifiers.isPopupMenu())
                proc.currentPattern.store (i);
        };
    }

    laneList.setTitle ("Lane list");
    grid.setTitle ("Step grid");
    grid.setTooltip ("Drag to paint steps. Right-click a block to erase. Drag the bar on top to set the loop.");
    modCanvas.setTitle ("Modulation canvas");

    auto& state = proc.apvts;
    globalButtonAttachments.push_back (std::make_unique<ButtonAttachment> (state, qf::ids::lowLatency, liveButton));
    globalButtonAttachments.push_back (std::make_unique<ButtonAttachment> (state, qf::ids::bypass, bypassButton));
    globalComboAttachments.push_back (std::make_unique<ComboBoxAttachment> (state, qf::ids::rate, rateBox));
    globalSliderAttachments.push_back (std::make_unique<SliderAttachment> (state, qf::ids::mix, mixSlider));
    globalSliderAttachments.push_back (std::make_unique<SliderAttachment> (state, qf::ids::swing, swingSlider));
}

void QuillfernEditor::applyTheme()
{
    lookAndFeel.setTheme (darkMode ? qf::darkTheme : qf::lightTheme);
    background = {};
    browser.search.applyColourToAllText (theme().text);
    latencyLabel.setColour (juce::Label::textColourId, theme().secondaryText);
    updateModLabel();
    sendLookAndFeelChange();
    repaint();
}

void QuillfernEditor::toggleTheme()
{
    darkMode = ! darkMode;
    qf::writeDarkModeChoice (proc.dataFolder, darkMode); // a failed write only loses the choice for next time
    applyTheme();
}

int QuillfernEditor::targetHeight() const
{
    const int n = juce::jlimit (1, qf::maxLanes, proc.numLanes.load());
    return n * laneRowHeight + (n < qf::maxLanes ? 28 : 0) + 446;
}

//==============================================================================
void QuillfernEditor::setParameterValue (const juce::String& id, float plainValue)
{
    if (auto* param = proc.apvts.getParameter (id))
    {
        param->beginChangeGesture();
        param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
        param->endChangeGesture();
    }
}

float QuillfernEditor::parameterValue (const juce::String& id) const
{
    if (auto* value = proc.apvts.getRawParameterValue (id))
        return value->load();

    return 0.0f;
}

bool QuillfernEditor::laneHostsPlugin (int lane) const
{
    return juce::isPositiveAndBelow (lane, qf::maxLanes) && proc.lanes[(size_t) lane].plugin != nullptr;
}

void QuillfernEditor::clearAttachments (bool lane, bool global)
{
    if (lane)
    {
        laneComboAttachments.clear();
        laneButtonAttachments.clear();
        laneSliderAttachments.clear();
    }

    if (global)
    {
        globalComboAttachments.clear();
        globalButtonAttachments.clear();
        globalSliderAttachments.clear();
    }
}

//==============================================================================
void QuillfernEditor::selectLane (int lane)
{
    lane = juce::jlimit (0, juce::jmax (0, proc.numLanes.load() - 1), lane);
    selectedLane = lane;
    clearAttachments (true, false);

    auto& state = proc.apvts;
    const bool hosted = laneHostsPlugin (lane);
    const auto colour = laneColour (lane);

    for (int i = 0; i < qf::knobsPerLane; ++i)
    {
        auto& knob = knobs[(size_t) i];
        laneSliderAttachments.push_back (std::make_unique<SliderAttachment> (state, qf::kid (lane, i), knob));
        knob.setEnabled (hosted);
        knob.setColour (juce::Slider::rotarySliderFillColourId, colour);
        knob.textFromValueFunction = [this, i] (double v)
        { return knobText (i, v); };
        knob.updateText();
    }

    updateKnobLabels();

    for (int k = 0; k < 6; ++k)
    {
        static const char* suffixes[] = { "inGain", "attack", "release", "out", "pan", "mix" };
        auto& knob = laneKnobs[(size_t) k];
        laneSliderAttachments.push_back (std::make_unique<SliderAttachment> (state, qf::lid (lane, suffixes[k]), knob));
        knob.setColour (juce::Slider::rotarySliderFillColourId, colour);
    }

    laneKnobs[4].textFromValueFunction = panText;
    laneKnobs[5].textFromValueFunction = percentText;
    laneKnobs[4].updateText();
    laneKnobs[5].updateText();

    laneSliderAttachments.push_back (std::make_unique<SliderAttachment> (state, qf::lid (lane, "modDepth"), modDepthSlider));

    for (auto [button, suffix] : { std::pair { &onButton, "on" }, std::pair { &parallelButton, "parallel" },
                                   std::pair { &sidechainButton, "sidechain" }, std::pair { &phaseButton, "phase" } })
        laneButtonAttachments.push_back (std::make_unique<ButtonAttachment> (state, qf::lid (lane, suffix), *button));

    parallelButton.setEnabled (lane > 0);
    parallelButton.setTooltip (lane > 0 ? "Run alongside the lane above instead of after it."
                                        : "The first lane has no lane above to run alongside.");
    openButton.setEnabled (hosted);

    for (auto [box, suffix] : { std::pair { &mixModeBox, "mixMode" }, std::pair { &modSourceBox, "modSrc" },
                                std::pair { &modRateBox, "modRate" } })
        laneComboAttachments.push_back (std::make_unique<ComboBoxAttachment> (state, qf::lid (lane, suffix), *box));

    lightStepsButtons();
    updateModLabel();
    repaintLaneViews();
    repaint();
}

juce::String QuillfernEditor::knobText (int knob, double value) const
{
    if (auto* param = linkedParameter (selectedLane, knob))
        return (compactValueText (param->getText ((float) value, 10).trim()) + " " + param->getLabel()).trim();

    return "-";
}

juce::AudioProcessorParameter* QuillfernEditor::linkedParameter (int lane, int knob) const
{
    if (! laneHostsPlugin (lane))
        return nullptr;

    const auto& l = proc.lanes[(size_t) lane];
    const auto& params = l.plugin->getParameters();
    const int m = l.knobParam[(size_t) knob];
    return juce::isPositiveAndBelow (m, params.size()) ? params[m] : nullptr;
}

void QuillfernEditor::repaintLaneViews()
{
    laneList.repaint();
    grid.repaint();
    modCanvas.repaint();
    repaint (bottomArea);
}

//==============================================================================
juce::PopupMenu QuillfernEditor::settingsMenu()
{
    juce::PopupMenu mixStyle;
    mixStyle.setLookAndFeel (&lookAndFeel);
    mixStyle.addSectionHeader ("How DRY/WET blends the effects");
    const int current = (int) parameterValue (qf::ids::mixMode);

    for (int i = 0; i < qf::mixModeNames.size(); ++i)
        mixStyle.addItem (mixStyleBase + i, qf::mixModeNames[i], true, i == current);

    juce::PopupMenu menu;
    menu.addItem (rescanItem, "Rescan plugins...");
    menu.addSubMenu ("Mix style", mixStyle);
    return menu;
}

void QuillfernEditor::showSettingsMenu()
{
    auto menu = settingsMenu();

    showMenu (menu, &settingsButton, [this] (int result)
              {
                  if (result == rescanItem)
                      browser.open (-1);
                  else if (result >= mixStyleBase && result < mixStyleBase + qf::mixModeNames.size())
                      setParameterValue (qf::ids::mixMode, (float) (result - mixStyleBase)); });
}

void QuillfernEditor::showMenu (juce::PopupMenu& menu, juce::Component* target, std::function<void (int)> onResult)
{
    menu.setLookAndFeel (&lookAndFeel);
    auto options = juce::PopupMenu::Options();

    if (target != nullptr)
        options = options.withTargetComponent (target);

    // Results arrive later; a menu that outlives its window delivers nothing.
    juce::Component::SafePointer<QuillfernEditor> safe (this);
    menu.showMenuAsync (options, [safe, onResult = std::move (onResult)] (int result)
                        {
                            if (safe != nullptr && onResult != nullptr)
                                onResult (result); });
}

void QuillfernEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    selectLane (selectedLane);
    resized();

    if (graceTicks > 0)
        graceTicks = graceLength;

    updatePresetLabel();
}

//==============================================================================
void QuillfernEditor::resized()
{
    const auto bounds = getLocalBounds();
    background = {};
    browser.setBounds (bounds);

    auto rest = bounds;
    headerArea = rest.removeFromTop (juce::jmin (bounds.getHeight(), headerHeight));
    bottomArea = rest.removeFromBottom (bottomHeight);
    modArea = rest.removeFromBottom (modHeight);
    lanesArea = rest;

    layOutHeader();
    layOutLanesPanel();
    layOutModPanel();
    layOutBottomPanel();
}

void QuillfernEditor::layOutHeader()
{
    logoArea = { 30, 19, 180, headerArea.getHeight() - 38 };
    auto row = juce::Rectangle<int> (26, 22, juce::jmax (0, getWidth() - 52), juce::jmax (0, headerArea.getHeight() - 44));

    row.removeFromLeft (196);
    prevPresetButton.setBounds (row.removeFromLeft (28));
    row.removeFromLeft (4);

    settingsButton.setBounds (row.removeFromRight (28));
    row.removeFromRight (6);
    themeButton.setBounds (row.removeFromRight (28));
    row.removeFromRight (8);
    latencyLabel.setBounds (row.removeFromRight (70));
    row.removeFromRight (4);
    bypassButton.setBounds (row.removeFromRight (64));
    row.removeFromRight (6);
    liveButton.setBounds (row.removeFromRight (46));
    row.removeFromRight (10);
    swingSlider.setBounds (row.removeFromRight (60));
    swingCaptionArea = row.removeFromRight (50);
    row.removeFromRight (8);
    mixSlider.setBounds (row.removeFromRight (76));
    row.removeFromRight (6);
    mixCaptionArea = row.removeFromRight (66);
    row.removeFromRight (12);

    const int reserved = updateButton.isVisible() ? 144 : 66;
    presetButton.setBounds (row.removeFromLeft (juce::jmax (0, juce::jmin (row.getWidth() - reserved, 210))));
    row.removeFromLeft (4);
    nextPresetButton.setBounds (row.removeFromLeft (28));
    row.removeFromLeft (6);
    savePresetButton.setBounds (row.removeFromLeft (28));
    row.removeFromLeft (12);
    updateButton.setBounds (row.removeFromLeft (66));
}

void QuillfernEditor::layOutLanesPanel()
{
    const int x = lanesArea.getX() + 26;
    const int innerWidth = juce::jmax (0, lanesArea.getWidth() - 52);
    const int rowY = lanesArea.getY() + 14;
    const int rowHeight = juce::jmax (0, juce::jmin (lanesArea.getHeight() - 28, 24));
    const int right = x + innerWidth;

    for (int i = 0; i < qf::numPatterns; ++i)
        patternButtons[(size_t) i].setBounds (right - (qf::numPatterns - i) * 26 - (qf::numPatterns - 1 - i) * 3, rowY, 26, rowHeight);

    const int firstKeyX = patternButtons[0].getX();
    patternCaptionArea = { firstKeyX - 3 - 100, rowY, 100, rowHeight };

    auto row = juce::Rectangle<int> (x, rowY, innerWidth, rowHeight);
    randomizeButton.setBounds (row.removeFromLeft (28));
    row.removeFromLeft (6);
    clearButton.setBounds (row.removeFromLeft (58));
    row.removeFromLeft (6);
    rateBox.setBounds (row.removeFromLeft (72));

    const int top = rowY + rowHeight + 4;
    auto area = juce::Rectangle<int> (x, top, innerWidth, juce::jmax (0, lanesArea.getBottom() - 14 - top));
    laneList.setBounds (area.removeFromLeft (juce::jmin (innerWidth, 200)));
    area.removeFromLeft (8);
    grid.setBounds (area);
}

void QuillfernEditor::layOutModPanel()
{
    const int x = modArea.getX() + 26;
    const int y = modArea.getY() + 14;
    const int columnWidth = juce::jmax (0, juce::jmin (modArea.getWidth() - 52, 200));
    const int innerHeight = juce::jmax (0, modArea.getHeight() - 28);

    auto column = juce::Rectangle<int> (x, y, columnWidth, innerHeight);
    modLabel.setBounds (column.removeFromTop (22));
    column.removeFromTop (4);
    modSourceBox.setBounds (column.removeFromTop (24));
    column.removeFromTop (6);
    auto row = column.removeFromTop (24);
    modRateBox.setBounds (row.removeFromLeft (92));
    row.removeFromLeft (8);
    modDepthSlider.setBounds (row);

    modCanvas.setBounds (grid.getX(), y, grid.getWidth(), innerHeight);
}

void QuillfernEditor::layOutBottomPanel()
{
    const int x0 = bottomArea.getX() + 26;
    const int y0 = bottomArea.getY() + 16;
    const int innerHeight = juce::jmax (0, bottomArea.getHeight() - 32);
    const int innerWidth = juce::jmax (0, bottomArea.getWidth() - 52 - 56);

    auto inner = juce::Rectangle<int> (x0, y0, innerWidth, innerHeight);
    auto column = inner.removeFromLeft (230);

    laneTitleArea = column.removeFromTop (34);
    column.removeFromTop (10);

    auto row = column.removeFromTop (26);
    openButton.setBounds (row.removeFromLeft (92));
    row.removeFromLeft (6);
    onButton.setBounds (row.removeFromLeft (44));
    row.removeFromLeft (6);
    mapButton.setBounds (row.removeFromLeft (52));
    column.removeFromTop (8);

    row = column.removeFromTop (26);
    parallelButton.setBounds (row.removeFromLeft (46));
    row.removeFromLeft (5);
    sidechainButton.setBounds (row.removeFromLeft (46));
    row.removeFromLeft (5);
    phaseButton.setBounds (row.removeFromLeft (54));
    column.removeFromTop (8);

    row = column.removeFromTop (26);
    stepsCaptionArea = row.removeFromLeft (44);
    stepsAudioButton.setBounds (row.removeFromLeft (60));
    stepsTailsButton.setBounds (row.removeFromLeft (60));
    stepsPluginButton.setBounds (row.removeFromLeft (60));

    inner.removeFromLeft (12);
    const int knobAreaX = inner.getX();
    const int cellWidth = juce::jmax (0, inner.getWidth() - 17) / 14;
    const int labelY = bottomArea.getY() + 40;
    const int sliderY = bottomArea.getY() + 56;
    const int sliderHeight = juce::jmax (0, y0 + innerHeight - sliderY);

    auto placeCell = [&] (juce::Slider& slider, juce::Label& label)
    {
        const int cx = inner.getX();
        sliceLeft (inner, cellWidth);
        label.setBounds (cx, labelY, cellWidth, 16);
        fitCaption (label);
        slider.setBounds (cx, sliderY, cellWidth, sliderHeight);
    };

    for (int i = 0; i < qf::knobsPerLane; ++i)
        placeCell (knobs[(size_t) i], knobLabels[(size_t) i]);

    knobDivider = { inner.getX() + 8, bottomArea.getY() + 20, 1, juce::jmax (0, innerHeight - 8) };
    sliceLeft (inner, 17);

    for (int k = 0; k < 6; ++k)
        placeCell (laneKnobs[(size_t) k], laneKnobLabels[(size_t) k]);

    pluginCaptionArea = { knobAreaX + 6, y0, juce::jmax (0, knobDivider.getX() - 8 - (knobAreaX + 6)), 24 };
    mixModeBox.setBounds (laneKnobs[5].getRight() - 120, y0, 120, 24);
    const int laneCaptionX = knobDivider.getX() + 14;
    laneCaptionArea = { laneCaptionX, y0, juce::jmax (0, mixModeBox.getX() - 6 - laneCaptionX), 24 };
}

//==============================================================================
void QuillfernEditor::paint (juce::Graphics& g)
{
    // The panels with their shadows cost far more to draw than a repaint of the grid or a meter
    // may take, so the unchanging parts are drawn once into an image and copied from there.
    if (background.getBounds() != getLocalBounds())
        background = renderBackground();

    g.drawImageAt (background, 0, 0);

    if (g.clipRegionIntersects (laneTitleArea))
        paintLaneTitle (g);
}

juce::Image QuillfernEditor::renderBackground()
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return {};

    juce::Image image (juce::Image::RGB, getWidth(), getHeight(), false);
    juce::Graphics g (image);
    const auto& t = theme();
    g.fillAll (t.background);
    paintPanels (g);

    // The header mark: a grid of dots left of the logo.
    const float markWidth = (float) juce::jmin (logoArea.getWidth(), 58);
    const float h = (float) logoArea.getHeight();
    g.setColour (t.text);

    for (int c = 0; c < 9; ++c)
        for (int r = 0; r < 5; ++r)
            g.fillEllipse (juce::Rectangle<float> (2.8f, 2.8f).withCentre ({ (float) logoArea.getX() + ((float) c + 0.5f) * markWidth / 9.0f, (float) logoArea.getY() + 3.0f + ((float) r + 0.5f) * (h - 6.0f) / 5.0f }));

    if (logo.isValid())
    {
        const auto area = logoArea.withTrimmedLeft ((int) markWidth + 14).toFloat();
        const float scale = juce::jmin (area.getWidth() / (float) logo.getWidth(), area.getHeight() / (float) logo.getHeight());

        if (scale > 0.0f)
        {
            const auto size = juce::Rectangle<float> ((float) logo.getWidth() * scale, (float) logo.getHeight() * scale);
            g.drawImage (logo, size.withPosition (area.getX(), area.getCentreY() - size.getHeight() * 0.5f), juce::RectanglePlacement::stretchToFit);
        }
    }

    g.setFont (juce::Font (11.5f).withExtraKerningFactor (0.08f));
    g.setColour (t.text);
    g.drawText ("DRY/WET", mixCaptionArea, juce::Justification::centredRight, true);
    g.drawText ("SWING", swingCaptionArea, juce::Justification::centredRight, true);
    g.setColour (t.secondaryText);
    g.drawText ("PATTERN KEYS", patternCaptionArea, juce::Justification::centredRight, true);
    g.drawText ("STEPS", stepsCaptionArea, juce::Justification::centredLeft, true);
    g.drawText ("PLUGIN CONTROLS", pluginCaptionArea, juce::Justification::centredLeft, true);
    g.drawText ("LANE", laneCaptionArea, juce::Justification::centredLeft, true);

    g.setColour (t.outline);
    g.fillRect (knobDivider);

    // Decoration: a block of dots at the right end of the bottom panel.
    const auto panel = bottomArea.reduced (8, 4).toFloat();
    const float spanWidth = juce::jmin (panel.getWidth(), 70.0f) - 28.0f;
    const float spanLeft = panel.getRight() - juce::jmin (panel.getWidth(), 70.0f) + 14.0f;
    const float spanHeight = panel.getHeight() - 44.0f;
    g.setColour (t.secondaryText.withAlpha ((juce::uint8) 0x99));

    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 7; ++r)
            g.fillEllipse (juce::Rectangle<float> (2.8f, 2.8f).withCentre ({ spanLeft + ((float) c + 0.5f) * spanWidth / 6.0f, panel.getY() + 22.0f + ((float) r + 0.5f) * spanHeight / 7.0f }));

    return image;
}

void QuillfernEditor::paintPanels (juce::Graphics& g)
{
    const auto& t = theme();
    const juce::DropShadow shadow (juce::Colours::black.withAlpha ((juce::uint8) (t.isDark ? 0x80 : 0x1A)), 12, { 0, 3 });
    constexpr int margin = 16; // room for the shadow around a panel
    const std::array<juce::Rectangle<int>, 4> areas { headerArea, lanesArea, modArea, bottomArea };

    // Each panel with its shadow is kept as an image: while the window glides to a new height
    // only the lanes panel changes size, and blurring a shadow is the costly part.
    for (size_t i = 0; i < areas.size(); ++i)
    {
        const auto panel = areas[i].reduced (8, 4);
        auto& cached = panelImages[i];
        const auto size = panel.expanded (margin);

        if (cached.getWidth() != size.getWidth() || cached.getHeight() != size.getHeight() || panelImagesDark != t.isDark)
        {
            cached = juce::Image (juce::Image::ARGB, juce::jmax (1, size.getWidth()), juce::jmax (1, size.getHeight()), true);
            juce::Graphics ig (cached);
            juce::Path shape;
            shape.addRoundedRectangle (juce::Rectangle<float> ((float) margin, (float) margin, (float) panel.getWidth(), (float) panel.getHeight()), 10.0f);
            shadow.drawForPath (ig, shape);
            ig.setColour (t.panel);
            ig.fillPath (shape);
        }

        g.drawImageAt (cached, panel.getX() - margin, panel.getY() - margin);
    }

    panelImagesDark = t.isDark;
}

void QuillfernEditor::paintLaneTitle (juce::Graphics& g)
{
    auto area = laneTitleArea;
    const auto dotSquare = area.removeFromLeft (juce::jmin (area.getWidth(), 22));
    g.setColour (laneColour (selectedLane));
    g.fillEllipse (juce::Rectangle<float> (20.0f, 20.0f).withCentre (dotSquare.toFloat().getCentre()));

    area.removeFromLeft (12);
    const auto title = laneHostsPlugin (selectedLane) ? proc.laneName (selectedLane).toUpperCase()
                                                      : "LANE " + juce::String (selectedLane + 1);
    g.setColour (theme().text);
    g.setFont (juce::Font (17.0f, juce::Font::bold).withExtraKerningFactor (0.18f));
    g.drawText (title, area, juce::Justification::centredLeft, true);
}

//==============================================================================
void QuillfernEditor::timerCallback()
{
    glideHeight();

    if (const int step = proc.currentStep.load(); step != lastStep)
    {
        grid.playingStepMoved (lastStep, step);
        modCanvas.playingStepMoved (lastStep, step);
        lastStep = step;
    }

    followPattern();
    detectChanges (false);

    if (++tickCount % 3 != 0)
        return;

    if (tickCount % 6 == 0)
        detectChanges (true);

    updateMeters();
    lightStepsButtons();
    updateLatencyLabel();
    updateModRing();
}

void QuillfernEditor::glideHeight()
{
    const int target = targetHeight();
    const int diff = target - getHeight();

    if (diff == 0)
        return;

    const int step = std::abs (diff) < glideSnap ? diff : juce::roundToInt (diff * 0.3);
    const int height = getHeight() + step;
    setResizeLimits (minWidth, height, maxWidth, height);
    setBounds (getX(), getY(), getWidth(), height);
}

void QuillfernEditor::followPattern()
{
    const int pattern = proc.currentPattern.load();

    if (pattern == lastPattern)
        return;

    lastPattern = pattern;

    for (int i = 0; i < qf::numPatterns; ++i)
        patternButtons[(size_t) i].setToggleState (i == pattern, juce::dontSendNotification);

    repaintLaneViews();
}

void QuillfernEditor::updateMeters()
{
    juce::Rectangle<int> moved;

    for (int i = 0; i < qf::maxLanes; ++i)
    {
        const float peak = proc.lanes[(size_t) i].peak.exchange (0.0f);
        const float old = laneList.levels[(size_t) i];
        const float level = juce::jmax (old * 0.8f, peak);
        laneList.levels[(size_t) i] = level;

        if (juce::jmax (old, level) > 0.01f && std::abs (level - old) > 0.005f)
            moved = moved.isEmpty() ? laneList.lightArea (i) : moved.getUnion (laneList.lightArea (i));
    }

    // Only the column of lights, in one piece: each separate area costs a copy to the screen.
    if (! moved.isEmpty())
        laneList.repaint (moved);
}

void QuillfernEditor::updateLatencyLabel()
{
    juce::String text = "No delay";

    if (parameterValue (qf::ids::lowLatency) > 0.5f)
        text = "Live";
    else if (const int samples = proc.totalLatency.load(); samples != 0)
        text = juce::String (juce::roundToInt (samples * 1000.0 / juce::jmax (proc.getSampleRate(), 1.0))) + " ms";

    latencyLabel.setText (text, juce::dontSendNotification);
}

void QuillfernEditor::updateModRing()
{
    const int target = (int) parameterValue (qf::lid (selectedLane, "modTarget")) - 1;
    const float modulation = proc.lanes[(size_t) selectedLane].modValue.load();

    for (int j = 0; j < qf::knobsPerLane; ++j)
    {
        auto& knob = knobs[(size_t) j];
        const float wanted = j == target ? modulation : -1.0f;
        const auto current = knob.getProperties().getWithDefault ("mod", -1.0);

        if ((float) (double) current != wanted)
        {
            knob.getProperties().set ("mod", (double) wanted);
            knob.repaint();
        }
    }
}

//==============================================================================
void QuillfernEditor::stateHash (juce::uint64& a, juce::uint64& b) const
{
    constexpr juce::uint64 basis = 0xCBF29CE484222325ull, prime = 0x100000001B3ull;
    a = b = basis;

    auto mix = [] (juce::uint64& h, juce::uint64 x)
    { h = (h ^ x) * prime; };
    auto mixSigned = [&] (juce::uint64& h, juce::int64 x)
    { mix (h, (juce::uint64) x); };
    auto rounded = [] (float v)
    { return (juce::int64) (juce::int32) juce::roundToInt (v * 10000.0f); };

    for (auto* p : proc.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            mixSigned (ranged->getParameterID().contains ("_k") ? b : a, rounded (ranged->getValue()));

    for (const auto& lane : proc.lanes)
    {
        mix (b, (juce::uint64) (juce::pointer_sized_uint) lane.plugin.get());

        for (int m : lane.knobParam)
            mixSigned (b, m);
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

void QuillfernEditor::rebaseline()
{
    stateHash (baselineHashA, baselineHashB);
    modified = false;
    updatePresetLabel();
}

void QuillfernEditor::detectChanges (bool full)
{
    if (! full)
    {
        if (const int version = proc.stateVersion.load(); version != lastStateVersion)
        {
            lastStateVersion = version;
            graceTicks = graceLength;
            rebaseline();
        }

        if (graceTicks > 0)
            --graceTicks;

        return;
    }

    juce::uint64 a = 0, b = 0;
    stateHash (a, b);

    // Knob values, instances and links settle after a load without it counting as an edit.
    if (graceTicks > 0)
        baselineHashB = b;

    if (const auto combined = a ^ (b * 31); combined != lastCombinedHash)
    {
        lastCombinedHash = combined;
        repaintLaneViews();

        const int lanesInUse = juce::jlimit (0, qf::maxLanes, proc.numLanes.load());

        for (int p = 0; p < qf::numPatterns; ++p)
        {
            const auto& pattern = proc.patterns[(size_t) p];
            bool hasSteps = false;

            for (int l = 0; l < lanesInUse && ! hasSteps; ++l)
            {
                hasSteps = pattern.steps[(size_t) l].load() != 0;

                for (const auto& value : pattern.curve[(size_t) l])
                    hasSteps = hasSteps || value.load() != 0.5f;
            }

            auto& key = patternButtons[(size_t) p];

            if ((bool) key.getProperties().getWithDefault ("hasSteps", false) != hasSteps)
            {
                key.getProperties().set ("hasSteps", hasSteps);
                key.repaint();
            }
        }
    }

    if (const bool m = a != baselineHashA || b != baselineHashB; m != modified)
    {
        modified = m;
        updatePresetLabel();
    }
}
