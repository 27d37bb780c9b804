#include "editor/PluginEditor.h"

#include "BinaryData.h"

#include <cmath>

const juce::StringArray QuillfernEditor::keyNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
// The order is shared with the tips below and with the parameter suffixes in selectLane(), where
// entries 4 and 5 are treated as pan and mix.
const juce::StringArray QuillfernEditor::laneKnobNames { "IN", "ATTACK", "RELEASE", "OUT", "PAN", "MIX" };
const juce::StringArray QuillfernEditor::laneKnobTips { "Level into the plugin", "How fast a step fades in", "How fast a step fades out",
                                                        "Level out of the plugin", "Left / right", "How much of this lane's effect you hear" };

namespace
{
// Menu ids: a mix style is 10 plus its index and a zoom choice is 20 plus its index. More than ten
// mix styles would run into the zoom ids.
constexpr int rescanItem = 1, undoItem = 2, redoItem = 3, mixStyleBase = 10, zoomBase = 20;

// Pan runs from negative on the left to positive on the right: -0.25 reads "L 25", and anything
// that rounds to zero percent reads "C".
juce::String panText (double value)
{
    const int n = juce::roundToInt (value * 100.0);
    return n == 0 ? juce::String ("C") : (n < 0 ? "L " + juce::String (-n) : "R " + juce::String (n));
}

juce::String percentText (double value) { return juce::String (juce::roundToInt (value * 100.0)) + "%"; }

// The knob boxes are editable, so typed text is read the way the boxes show it: a number with or
// without its unit after it ("50%" or "50", "-6 dB" or "-6dB"). Anything else reads as nothing.
std::optional<double> typedNumber (const juce::String& text, const juce::String& unit)
{
    auto t = text.trim();

    if (unit.isNotEmpty() && t.endsWithIgnoreCase (unit))
        t = t.dropLastCharacters (unit.length()).trimEnd();

    // The reader moves this pointer past what it understood. The text counts as a number only if
    // nothing is left over, so "12abc" is refused.
    auto end = t.getCharPointer();
    const double value = juce::CharacterFunctions::readDoubleValue (end);

    // Empty text would read as 0 with nothing left over, so it needs its own test; this also
    // covers a unit typed alone, such as "%".
    if (t.isEmpty() || ! end.isEmpty() || std::isnan (value))
        return {};

    return value;
}

// Milliseconds as the time knobs show them, or seconds when typed so: "0.5 s" is 500 ms.
std::optional<double> typedMilliseconds (const juce::String& text)
{
    const auto t = text.trim();

    if (t.endsWithIgnoreCase ("s") && ! t.endsWithIgnoreCase ("ms"))
        if (const auto seconds = typedNumber (t, "s"))
            return *seconds * 1000.0;

    return typedNumber (t, "ms");
}

std::optional<double> typedPercent (const juce::String& text)
{
    if (const auto n = typedNumber (text, "%"))
        return *n / 100.0;

    return {};
}

// "L 25", "C", "R 100", or a signed number of percent ("-25" is L 25).
std::optional<double> typedPan (const juce::String& text)
{
    const auto t = text.trim();

    if (t.equalsIgnoreCase ("C"))
        return 0.0;

    // "L 25" drops its letter, reads 0.25 and is negated below to -0.25. "R 25" goes the same way
    // without the sign change.
    const bool left = t.startsWithIgnoreCase ("L");
    const auto amount = typedPercent (left || t.startsWithIgnoreCase ("R") ? t.substring (1) : t);

    if (amount && left)
        return -*amount;

    return amount;
}

// Text that reads as nothing leaves the knob where it was instead of sending it to zero; the
// slider clamps numbers out of its range.
void readTypedTextWith (juce::Slider& knob, std::function<std::optional<double> (const juce::String&)> read)
{
    // The function refers to the knob that owns it, so the reference lives as long as it is
    // needed. Setting it again replaces the earlier reader, which selectLane() relies on.
    knob.valueFromTextFunction = [&knob, read = std::move (read)] (const juce::String& text)
    { return read (text).value_or (knob.getValue()); };
}

} // namespace

// Shortens the number at the start of a value text and keeps what follows it, such as a unit or an
// exponent. "12.34567 Hz" becomes "12.35 Hz".
juce::String compactValueText (const juce::String& text)
{
    int i = text.startsWithChar ('-') || text.startsWithChar ('+') ? 1 : 0;
    const int integerStart = i;

    // Indexing past the end of a JUCE string gives a zero character, so the loop stops there by
    // itself.
    while (juce::CharacterFunctions::isDigit (text[i]))
        ++i;

    // Words, whole numbers and text such as ".5" have no digits followed by a point, and are
    // returned unchanged.
    if (i == integerStart || text[i] != '.')
        return text;

    const int integerDigits = i - integerStart;
    const int fractionStart = i + 1;
    int end = fractionStart;

    while (juce::CharacterFunctions::isDigit (text[end]))
        ++end;

    // About four significant digits: "767.924011" reads 767.9, "0.012345" reads 0.012.
    const bool belowOne = integerDigits == 1 && text[integerStart] == '0';
    // Two digits before the point leave two after it, three leave one, and four or more leave
    // none.
    const int decimals = belowOne ? 3 : juce::jmax (0, 4 - integerDigits);
    const auto number = text.substring (0, end).getDoubleValue();

    if (end - fractionStart > decimals)
    {
        auto rounded = juce::String (number, decimals);

        // Zeros are trimmed only behind a decimal point; without this test "1200" would shrink to
        // "12".
        if (rounded.containsChar ('.'))
            rounded = rounded.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

        return rounded + text.substring (end);
    }

    // A fraction that is already short only loses its padding: "1.50" becomes "1.5". Zeros go
    // before the point, so "100.0" stops at "100." and then ends as "100".
    auto trimmed = text.substring (0, end).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return trimmed + text.substring (end);
}

QuillfernEditor::QuillfernEditor (QuillfernProcessor& p)
    : AudioProcessorEditor (p), proc (p)
{
    ++proc.meterViewers;
    createControls();

    darkMode = qf::readDarkModeChoice (proc.dataFolder);
    applyTheme();
    setLookAndFeel (&lookAndFeel);

    setUpGlobalControls();
    setUpLaneControls();

    updateButton.setToggleState (true, juce::dontSendNotification);
    qf::startUpdateCheck ([safe = juce::Component::SafePointer<QuillfernEditor> (this)] (const qf::UpdateInfo& info)
                          {
                              if (safe != nullptr)
                                  safe->showUpdate (info); });

    proc.addChangeListener (this);
    logo = juce::ImageCache::getFromMemory (BinaryData::logo_png, BinaryData::logo_pngSize);

    setOpaque (true);
    setResizable (true, true);
    const int h = targetHeight();
    sizeLimits.setSizeLimits (minWidth + headerExtra(), h, maxWidth, h);
    setConstrainer (&sizeLimits);
    setSize (transportBar != nullptr ? standaloneWidth : defaultWidth, h);
    zoomPercent = chosenZoom = qf::readZoomChoice (proc.dataFolder);
    applyScale();

    changes.onMarkChanged = [this]
    { presetBar.updateLabel(); };
    changes.onStateChanged = [this]
    { showStateChange(); };
    selectLane (0);
    changes.rebaseline();

    if (proc.stateRestoredByHost)
        changes.compareWithPresetFile();

    startTimer (16);
}

QuillfernEditor::~QuillfernEditor()
{
    --proc.meterViewers;
    stopTimer();
    proc.removeChangeListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    removeMouseListener (&clickWatcher);

    for (auto& key : patternButtons)
        key.removeMouseListener (this);

    for (int i = 0; i < qf::knobsPerLane; ++i)
    {
        knobs[(size_t) i].removeMouseListener (this);
        knobLabels[(size_t) i].removeMouseListener (this);
    }

    // No learn stays armed without a window to show it, and no knob stays held.
    proc.learnKnob.store (-1);
    proc.history.endOpenGestures();

    juce::PopupMenu::dismissAllActiveMenus();

    for (auto* child : getChildren())
        if (auto* callOut = dynamic_cast<juce::CallOutBox*> (child))
            callOut->exitModalState (0);

    // The dismissed menus and picker are deleted by the modal manager's queued update; the
    // look and feel goes after them.
    juce::MessageManager::callAsync ([keep = sharedLookAndFeel] {});

    dialog.reset();
    setLookAndFeel (nullptr);

    // The attachments go before the controls they are attached to.
    clearAttachments (true, true);
}

void QuillfernEditor::showUpdate (const qf::UpdateInfo& info)
{
    if (! info.newer)
        return;

    updateButton.setButtonText ("UPDATE");
    updateButton.setTooltip ("Quillfern " + info.version + " is available. Click to download it.");
    // The link is copied into the handler, because the info object is only lent for the length of
    // this call.
    updateButton.onClick = [url = info.url]
    { qf::openUpdateLink (url); };
    updateButton.setVisible (true);
    resized();
}

juce::AudioProcessorEditor* QuillfernProcessor::createEditor() { return new QuillfernEditor (*this); }

//==============================================================================
void QuillfernEditor::createControls()
{
    for (auto* c : std::initializer_list<juce::Component*> {
             &laneList, &grid, &modCanvas, &themeButton, &settingsButton, &randomizeButton, &presetBar, &liveButton, &bypassButton, &clearButton, &rateBox,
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

    // The standalone app has no host to play the steps: it shows a transport of its own.
    if (proc.transport.isEnabled())
    {
        transportBar = std::make_unique<TransportBar> (proc.transport);
        addAndMakeVisible (*transportBar);
    }

    addChildComponent (laneScroller);
    laneScroller.setTitle ("Scroll lanes");
    laneScroller.onScroll = [this]
    {
        laneList.repaint();
        grid.repaint();
    };

    addChildComponent (browser);
    addChildComponent (updateButton);

    setUpKeyboard();
}

// The window gets the focus back (or for the first time, after a click opened the browser) and
// the framework hands it to the editor: the open browser's search box keeps taking the typing.
void QuillfernEditor::focusGained (FocusChangeType)
{
    if (browser.isVisible())
        browser.search.grabKeyboardFocus();
}

void QuillfernEditor::undo()
{
    // A step that did nothing, such as an undo with an empty history, leaves the window as it is.
    if (proc.history.undo())
        afterHistoryStep();
}

void QuillfernEditor::redo()
{
    if (proc.history.redo())
        afterHistoryStep();
}

// Shows the state the step left at once rather than at the next refresh.
void QuillfernEditor::afterHistoryStep()
{
    selectLane (selectedLane);
    resized();
    changes.detectChanges();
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
    icon (randomizeButton, "Randomize all lanes in this pattern", "Randomize pattern", [this]
          { randomizePattern(); });

    updateButton.setTitle ("Update available");

    liveButton.setTitle ("Live, no added delay");
    bypassButton.setTitle ("Bypass");
    clearButton.setTitle ("Clear pattern");
    liveButton.setClickingTogglesState (true);
    liveButton.setTooltip ("Play with no added delay. Plugins may sit slightly early.");
    bypassButton.setClickingTogglesState (true);
    bypassButton.setTooltip ("Bypass Quillfern. The track plays dry.");
    clearButton.setTooltip ("Clear all steps in this pattern");
    clearButton.onClick = [this]
    {
        const qf::EditHistory::Scope edit (proc.history, { "Clear pattern" });
        currentPatternRecord().clear();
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
        key.setTitle (patternKeyTitle (i, false));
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
    // A text editor stores a colour with its text, so text already typed would otherwise keep the
    // old theme's colour.
    browser.search.applyColourToAllText (theme().text);
    latencyLabel.setColour (juce::Label::textColourId, theme().secondaryText);
    updateModLabel();
    // Tells the child components that their colours have changed. It comes after the theme is set,
    // so they read the new one.
    sendLookAndFeelChange();
    repaint();
}

void QuillfernEditor::toggleTheme()
{
    darkMode = ! darkMode;
    qf::writeDarkModeChoice (proc.dataFolder, darkMode); // a failed write only loses the choice for next time
    applyTheme();
}

void QuillfernEditor::setZoom (int percent)
{
    chosenZoom = zoomPercent = percent;
    qf::writeZoomChoice (proc.dataFolder, percent); // a failed write only loses the choice for next time
    applyScale();
    fitZoom();
}

std::optional<juce::Rectangle<int>> QuillfernEditor::screenArea() const
{
    if (! isShowing())
        return {};

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
        return display->userArea;

    return {};
}

// Its narrowest width and the height its lanes need, at each zoom, against the screen's work
// area: on another monitor, or with more lanes, it shows smaller rather than past the screen's edge.
bool QuillfernEditor::zoomFitsScreen (int percent) const
{
    const auto area = screenArea();
    return ! area.has_value() || qf::zoomFits (percent, { minWidth + headerExtra(), targetHeight() }, *area);
}

void QuillfernEditor::fitZoom()
{
    const auto area = screenArea();

    if (! area.has_value())
        return;

    const int fitting = qf::fittingZoom (chosenZoom, { minWidth + headerExtra(), targetHeight() }, *area);

    if (fitting != zoomPercent)
    {
        zoomPercent = fitting;
        applyScale();
    }
}

void QuillfernEditor::setScaleFactor (float newScale)
{
    // Kept apart from the zoom, so that either can change without losing the other.
    hostScale = newScale;
    applyScale();
}

// The whole window is drawn through one scale, so its layout, limits and height glide stay in
// its own pixels while the host or the standalone window holds it at the scaled size.
void QuillfernEditor::applyScale()
{
    // The base class is named on purpose: the override in this class calls applyScale(), and would
    // loop for ever. A host scale of 1.5 with a zoom of 150 gives 2.25.
    AudioProcessorEditor::setScaleFactor (hostScale * (float) zoomPercent / 100.0f);
}

// Applies the size limits, which are in the editor's own pixels, to bounds that may be in scaled
// ones. Scaled sizes are divided by the scale, limited and multiplied back.
void QuillfernEditor::SizeLimits::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous, const juce::Rectangle<int>& limits,
                                               bool top, bool left, bool bottom, bool right)
{
    // The determinant is the factor by which the area grows, so its root is the scale of one side:
    // 2.25 gives 1.5.
    const auto scale = (float) std::sqrt (std::abs (editor.getTransform().getDeterminant()));

    // If the previous bounds are the editor's own, the new ones are in its own pixels too and need
    // no conversion. A scale of zero is caught here before the division below.
    if (previous == editor.getBounds() || scale <= 0.0f || scale == 1.0f)
    {
        ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, top, left, bottom, right);
        return;
    }

    // Only the size is converted, and the position is left as it is. At a scale of 1.5, a width of
    // 1770 becomes 1180.
    auto own = [] (juce::Rectangle<int> r, float by)
    { return r.withSize (juce::roundToInt ((float) r.getWidth() * by), juce::roundToInt ((float) r.getHeight() * by)); };

    auto inOwnPixels = own (bounds, 1.0f / scale);
    ComponentBoundsConstrainer::checkBounds (inOwnPixels, own (previous, 1.0f / scale), limits, top, left, bottom, right);
    const auto shown = own (inOwnPixels, scale);
    // Only the size is written back; the corner stays where the caller put it.
    bounds.setSize (shown.getWidth(), shown.getHeight());
}

juce::String QuillfernEditor::patternKeyTitle (int key, bool hasSteps)
{
    return "Pattern " + keyNames[key] + (hasSteps ? ", holds steps" : ", empty");
}

int QuillfernEditor::targetHeight() const
{
    const int n = lanesInUse();
    // One row per lane in use, 28 more while another lane would still fit, and a fixed 446 for the
    // rest.
    return n * laneRowHeight + (n < qf::maxLanes ? 28 : 0) + 446;
}

// The window never grows past its screen's work area: it zooms down first (fitZoom), and what
// does not fit even at the smallest zoom is left to the lane rows' scrolling. Everything but the
// lane rows stays on screen, however short: the header, the pattern row, the modulation panel and
// the knob panel with its lane controls, and one lane row at least.
int QuillfernEditor::shownHeight() const
{
    const int target = targetHeight();
    const auto area = screenArea();

    if (! area.has_value())
        return target;

    const int shortest = laneRowHeight + 446;
    return juce::jlimit (juce::jmin (shortest, target), target, qf::fittingHeight (zoomPercent, *area));
}

//==============================================================================
void QuillfernEditor::setParameterValue (const juce::String& id, float plainValue)
{
    // Callers pass plain values, while the parameter is set in the range 0 to 1. An id that does
    // not exist changes nothing.
    if (auto* param = proc.apvts.getParameter (id))
        qf::setAsEdit (*param, param->convertTo0to1 (plainValue));
}

float QuillfernEditor::parameterValue (const juce::String& id) const
{
    if (auto* value = proc.apvts.getRawParameterValue (id))
        return value->load();

    return 0.0f;
}

bool QuillfernEditor::laneHostsPlugin (int lane) const
{
    // The range is checked before the array is touched, so callers may pass any lane number.
    return juce::isPositiveAndBelow (lane, qf::maxLanes) && proc.lanes[(size_t) lane].plugin != nullptr;
}

bool QuillfernEditor::laneHoldsPlugin (int lane) const
{
    // Wider than laneHostsPlugin(): a lane that has a plugin's description but no running instance
    // also counts.
    return laneHostsPlugin (lane) || (juce::isPositiveAndBelow (lane, qf::maxLanes) && proc.lanes[(size_t) lane].description.name.isNotEmpty());
}

QuillfernEditor::LaneTicket QuillfernEditor::ticketFor (int lane) const
{
    // The index is clamped only for reading the generation. The ticket keeps the lane as given, so
    // isCurrent() still refuses one that is out of range.
    return { lane, proc.lanes[(size_t) juce::jlimit (0, qf::maxLanes - 1, lane)].loadGeneration.load() };
}

bool QuillfernEditor::isCurrent (const LaneTicket& ticket) const
{
    // A ticket goes stale when its lane's load generation has changed or when the lane is no
    // longer in use.
    return juce::isPositiveAndBelow (ticket.lane, lanesInUse()) && proc.lanes[(size_t) ticket.lane].loadGeneration.load() == ticket.generation;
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
    lane = juce::jlimit (0, lanesInUse() - 1, lane);

    // A lane chosen anew (by the keys, say) is scrolled into sight; the same lane again, as each
    // change of the processor selects it, leaves the rows where the user scrolled them.
    if (lane != selectedLane)
        laneScroller.scrollToShow (lane * laneRowHeight, (lane + 1) * laneRowHeight);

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
        readTypedTextWith (knob, [this, i] (const juce::String& text)
                           { return typedKnobValue (i, text); });
        knob.updateText();
    }

    updateKnobLabels();

    for (int k = 0; k < 6; ++k)
    {
        static const char* suffixes[] = { "inGain", "attack", "release", "out", "pan", "mix" };
        auto& knob = laneKnobs[(size_t) k];
        laneSliderAttachments.push_back (std::make_unique<SliderAttachment> (state, qf::lid (lane, suffixes[k]), knob));
        knob.setColour (juce::Slider::rotarySliderFillColourId, colour);
        knob.setTitle ("Lane " + juce::String (lane + 1) + ", " + laneKnobNames[k]);
        readTypedTextWith (knob, [unit = state.getParameter (qf::lid (lane, suffixes[k]))->getLabel()] (const juce::String& text)
                           { return typedNumber (text, unit); });
    }

    readTypedTextWith (laneKnobs[1], typedMilliseconds);
    readTypedTextWith (laneKnobs[2], typedMilliseconds);

    laneKnobs[4].textFromValueFunction = panText;
    laneKnobs[5].textFromValueFunction = percentText;
    readTypedTextWith (laneKnobs[4], typedPan);
    readTypedTextWith (laneKnobs[5], typedPercent);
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
        // The plugin's whole text: the box fits it, squeezed a little or cut with an ellipsis,
        // where a text cut to a few characters here would end mid-word ("1959 Bassm").
        return (compactValueText (param->getText ((float) value, 1024).trim()) + " " + param->getLabel()).trim();

    return "-";
}

std::optional<double> QuillfernEditor::typedKnobValue (int knob, const juce::String& text) const
{
    auto* param = linkedParameter (selectedLane, knob);

    if (param == nullptr)
        return {};

    // The box shows the plugin's own text with the unit label appended, and the plugin reads back
    // its own text: the label comes off first ("440 Hz" and "440Hz" go in as "440").
    auto t = text.trim();
    const auto label = param->getLabel().trim();

    // The length test keeps text that is nothing but the label from being cut down to empty.
    if (label.isNotEmpty() && t.length() > label.length() && t.endsWithIgnoreCase (label))
        t = t.dropLastCharacters (label.length()).trimEnd();

    if (t.isEmpty())
        return {};

    // The answer is in the range 0 to 1, the same scale that knobText() hands to the parameter.
    const auto value = param->getValueForText (t);

    // A plugin that cannot read a text often answers with its lowest value: a word is taken only
    // when it is the parameter's own text for the value it gives ("On", a mode's name).
    if (! t.containsAnyOf ("0123456789") && ! param->getText (value, 1024).trim().equalsIgnoreCase (t))
        return {};

    return value;
}

juce::AudioProcessorParameter* QuillfernEditor::linkedParameter (int lane, int knob) const
{
    if (! laneHostsPlugin (lane))
        return nullptr;

    const auto& l = proc.lanes[(size_t) lane];
    const auto& params = l.plugin->getParameters();
    // The link is an index into the plugin's parameters. One outside the list, such as a negative
    // one, means the knob is not linked.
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

    auto& history = proc.history;
    juce::PopupMenu menu;
    menu.addItem (undoItem, ("Undo " + history.undoName()).trim(), history.canUndo());
    menu.addItem (redoItem, ("Redo " + history.redoName()).trim(), history.canRedo());
    menu.addSeparator();
    menu.addItem (rescanItem, "Rescan plugins...");
    menu.addSubMenu ("Mix style", mixStyle);

    juce::PopupMenu zoomMenu;
    zoomMenu.setLookAndFeel (&lookAndFeel);

    for (int i = 0; i < (int) qf::zoomChoices.size(); ++i)
        zoomMenu.addItem (zoomBase + i, juce::String (qf::zoomChoices[(size_t) i]) + " %", zoomFitsScreen (qf::zoomChoices[(size_t) i]),
                          qf::zoomChoices[(size_t) i] == zoomPercent);

    menu.addSubMenu ("Zoom", zoomMenu);
    return menu;
}

void QuillfernEditor::showSettingsMenu()
{
    auto menu = settingsMenu();
    showMenu (menu, &settingsButton, [this] (int result)
              { settingsMenuChosen (result); });
}

void QuillfernEditor::settingsMenuChosen (int result)
{
    if (result == rescanItem)
    {
        // Asking for a rescan gives the plugins that failed another chance.
        proc.forgetScanFailures();
        // With -1 the browser opens without a target lane, so it can list and scan but choose()
        // loads nothing.
        browser.open (-1);
    }
    else if (result == undoItem)
        undo();
    else if (result == redoItem)
        redo();
    else if (result >= mixStyleBase && result < mixStyleBase + qf::mixModeNames.size())
        setParameterValue (qf::ids::mixMode, (float) (result - mixStyleBase));
    else if (result >= zoomBase && result < zoomBase + (int) qf::zoomChoices.size())
        setZoom (qf::zoomChoices[(size_t) (result - zoomBase)]);
}

void QuillfernEditor::showMenu (juce::PopupMenu& menu, juce::Component* target, std::function<void (int)> onResult,
                                juce::Rectangle<int> screenArea)
{
    menu.setLookAndFeel (&lookAndFeel);
    auto options = juce::PopupMenu::Options();

    if (target != nullptr)
        options = options.withTargetComponent (target);
    else if (! screenArea.isEmpty())
        options = options.withTargetScreenArea (screenArea);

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

    changes.extendGrace();

    presetBar.updateLabel();
}
