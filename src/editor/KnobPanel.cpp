// The selected lane's controls: the lane column, the steps mode, the linkable knobs with their
// captions, menu and learning, the lane knobs and the modulation controls.

#include "editor/PluginEditor.h"
#include "hosting/LinkableParameters.h"

#include <algorithm>

namespace
{
// Builds the controls of the selected lane once, then turns presses on them into changes to that
// lane. Presses on knobs and captions come through mouseDown, which opens a knob's menu or makes
// the knob the modulation target; the menu's answer goes by item id to knobMenuChosen. Most
// handlers read selectedLane when they run, so one set of controls serves whichever lane is shown.
// Labels and buttons are refreshed from the processor's state, and the captions must be written
// before the modulation label, which copies one of them.
constexpr int learnItem = 1, clearItem = 2, resetItem = 3, modulateItem = 4, assignBase = 1000;
// The most parameters one menu holds before knobMenu splits the list: 40 stay in one flat menu, 95
// become submenus of 40, 40 and 15.
constexpr int paramsPerGroup = 40;

const juce::String notLinkedTip = "No control linked. Right-click to pick one.";

// Ctrl with the left button counts as well. The knobs' onDragStart tests the same two modifiers,
// so a press that opens the menu does not also arm learning.
bool isPopupPress (const juce::MouseEvent& e) { return e.mods.isRightButtonDown() || e.mods.isCtrlDown(); }

void setUpRotary (juce::Slider& knob)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // JUCE narrows the text box to the slider's own width, so 400 asks for the full width of any
    // knob smaller than that. The false keeps the box editable.
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 400, 16);
}

void setUpCaption (juce::Label& label)
{
    label.setBorderSize ({ 1, 0, 1, 0 });
    label.setJustificationType (juce::Justification::centred);
}
} // namespace

void fitCaption (juce::Label& label)
{
    // One size for every caption and no squeezing, so neighbours never run together; what does
    // not fit ends in an ellipsis (the knob's tooltip has the whole name).
    label.setFont (juce::Font (11.0f, juce::Font::bold));
    label.setMinimumHorizontalScale (1.0f);
}

void QuillfernEditor::setUpLaneControls()
{
    openButton.setTooltip ("Open the plugin's own window");
    openButton.onClick = [this]
    { proc.showPluginWindow (selectedLane); };

    onButton.setClickingTogglesState (true);
    onButton.setTooltip ("Turn this lane on or off");
    mapButton.setClickingTogglesState (true);
    mapButton.setTooltip ("Click a knob, then move a control in the plugin window to link them. Or right-click a knob to pick from a list.");
    mapButton.onClick = [this]
    {
        // Leaving link mode also cancels a learn that is still waiting. No knob has the index -1,
        // so the refresh below puts the normal caption back.
        if (! mapButton.getToggleState())
            proc.learnKnob.store (-1);

        updateKnobLabels();
    };

    parallelButton.setClickingTogglesState (true);
    sidechainButton.setClickingTogglesState (true);
    sidechainButton.setTooltip ("Feed your DAW's sidechain into this plugin.");
    phaseButton.setClickingTogglesState (true);
    phaseButton.setTooltip ("Flip polarity");

    for (auto* b : { &onButton, &parallelButton, &sidechainButton, &phaseButton })
        b->onClick = [this]
        { repaintLaneViews(); };

    stepsAudioButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    stepsTailsButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    stepsPluginButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    stepsAudioButton.setTooltip ("Steps let the effect through, then cut it. The plugin keeps running.");
    stepsTailsButton.setTooltip ("Steps let sound into the effect. Echoes and reverb ring out.");
    stepsPluginButton.setTooltip ("Steps switch the plugin itself on and off.");

    // Titles a screen reader says for controls whose short texts do not say what they are.
    for (auto [button, title] : { std::pair { &openButton, "Open plugin window" }, std::pair { &onButton, "Lane on" },
                                  std::pair { &mapButton, "Link a knob by moving a plugin control" },
                                  std::pair { &parallelButton, "Parallel with the lane above" }, std::pair { &sidechainButton, "Sidechain into the plugin" },
                                  std::pair { &phaseButton, "Flip polarity" }, std::pair { &stepsAudioButton, "Steps mode audio" },
                                  std::pair { &stepsTailsButton, "Steps mode tails" }, std::pair { &stepsPluginButton, "Steps mode plugin" } })
        button->setTitle (title);

    // The mode is copied into m because a structured binding cannot be captured by name before
    // C++20. The lane is read at the click, not here.
    for (auto [button, mode] : { std::pair { &stepsAudioButton, 0 }, std::pair { &stepsTailsButton, 1 }, std::pair { &stepsPluginButton, 2 } })
        button->onClick = [this, m = mode]
        { setStepsMode (selectedLane, m); };

    // Item ids start at 1 because a JUCE combo box keeps 0 for "nothing selected".
    mixModeBox.addItemList (qf::mixModeNames, 1);
    mixModeBox.setTooltip ("How this lane's effect blends with its input");
    mixModeBox.setTitle ("Lane mix mode");

    modLabel.setFont (juce::Font (12.0f, juce::Font::bold));
    modSourceBox.addItemList (qf::modSourceNames, 1);
    modSourceBox.setTooltip ("The shape that moves the knob");
    modSourceBox.setTitle ("Mod source");
    modRateBox.addItemList (qf::modRateNames, 1);
    modRateBox.setTooltip ("How many steps one cycle of the shape lasts");
    modRateBox.setTitle ("Mod rate");

    for (auto* box : { &modSourceBox, &modRateBox })
        box->onChange = [this]
        { modCanvas.repaint(); };

    modDepthSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    modDepthSlider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    modDepthSlider.setTooltip ("How far the shape moves the knob");
    modDepthSlider.setTitle ("Mod depth");

    for (int i = 0; i < qf::knobsPerLane; ++i)
    {
        auto& knob = knobs[(size_t) i];
        setUpRotary (knob);
        // The false leaves out events from the knob's child components, such as its text box;
        // mouseDown compares the event's component with the knob itself.
        knob.addMouseListener (this, false);
        knob.onDragStart = [this, i]
        {
            // onDragStart passes no mouse event, so the modifiers have to be read from the current
            // state.
            const auto mods = juce::ModifierKeys::currentModifiers;

            if (! mods.isRightButtonDown() && ! mods.isCtrlDown() && mapButton.getToggleState())
                armLearn (i);
        };

        auto& label = knobLabels[(size_t) i];
        setUpCaption (label);
        label.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        label.setTooltip ("Click to make the modulation move this knob");
        label.addMouseListener (this, false);
    }

    for (int k = 0; k < 6; ++k)
    {
        setUpRotary (laneKnobs[(size_t) k]);
        laneKnobs[(size_t) k].setTooltip (laneKnobTips[k]);
        setUpCaption (laneKnobLabels[(size_t) k]);
        laneKnobLabels[(size_t) k].setText (laneKnobNames[k], juce::dontSendNotification);
    }
}

//==============================================================================
void QuillfernEditor::mouseDown (const juce::MouseEvent& e)
{
    // Presses on the knobs and captions arrive here too, with positions relative to the component
    // that was pressed. That is why the title area is tested only when the editor itself was hit.
    auto* c = e.eventComponent;
    const bool popup = isPopupPress (e);

    for (int i = 0; i < qf::knobsPerLane; ++i)
    {
        if (popup && c == &knobs[(size_t) i])
        {
            showKnobMenu (i);
            return;
        }

        if (! popup && c == &knobLabels[(size_t) i])
        {
            setModTarget (i);
            return;
        }
    }

    // Only the left end of the title opens the colours, with either mouse button: for a title
    // starting at x = 200, a press from 200 to 224 counts.
    if (c == this && laneTitleArea.contains (e.getPosition()) && e.x <= laneTitleArea.getX() + 24)
    {
        showColourMenu (selectedLane);
        return;
    }

    for (int k = 0; k < qf::numPatterns; ++k)
        if (popup && c == &patternButtons[(size_t) k])
            showPatternMenu (k);
}

void QuillfernEditor::armLearn (int knob)
{
    // The lane is stored before the knob: starting from the idle -1, a knob number becomes visible
    // only once its lane is in place. Arming another knob replaces the one that was waiting.
    proc.learnLane.store (selectedLane);
    proc.learnKnob.store (knob);
    proc.showPluginWindow (selectedLane);
    updateKnobLabels();
}

//==============================================================================
void QuillfernEditor::updateKnobLabels()
{
    for (int i = 0; i < qf::knobsPerLane; ++i)
    {
        const bool learning = proc.learnLane.load() == selectedLane && proc.learnKnob.load() == i;
        auto* param = linkedParameter (selectedLane, i);

        knobs[(size_t) i].setTooltip (param != nullptr ? param->getName (256) : notLinkedTip);

        // A knob linked to nothing moves nothing: it is drawn dimmed, and still offers its menu.
        if ((bool) knobs[(size_t) i].getProperties().getWithDefault ("linked", true) != (param != nullptr))
        {
            // Reached only when the linked state changes, which saves repaints. A knob without the
            // property counts as linked, so the first pass marks just the unlinked ones.
            knobs[(size_t) i].getProperties().set ("linked", param != nullptr);
            knobs[(size_t) i].repaint();
        }

        // Waiting to learn wins over the parameter's name, and an unlinked knob shows its number
        // counted from 1, so index 2 reads "Param 3".
        const auto caption = learning ? juce::String ("MOVE A CONTROL")
                                      : (param != nullptr ? param->getName (64) : "Param " + juce::String (i + 1));
        knobLabels[(size_t) i].setText (caption, juce::dontSendNotification);
        fitCaption (knobLabels[(size_t) i]);
        knobs[(size_t) i].setTitle ("Lane " + juce::String (selectedLane + 1) + " knob " + juce::String (i + 1) + ", " + caption);
    }

    // Has to come after the loop, as it copies the target knob's caption into the modulation
    // label.
    updateModLabel();
}

void QuillfernEditor::updateModLabel()
{
    // The parameter counts knobs from 1: a value of 3 means index 2. The clamp keeps a value of 0
    // or one past the last knob from indexing outside the captions.
    const int target = juce::jlimit (0, qf::knobsPerLane - 1, (int) proc.laneValue (selectedLane, qf::pModTarget) - 1);
    const auto colour = laneColour (selectedLane);

    modLabel.setText ("MOD  >  " + knobLabels[(size_t) target].getText(), juce::dontSendNotification);
    modLabel.setColour (juce::Label::textColourId, colour);

    for (int i = 0; i < qf::knobsPerLane; ++i)
        knobLabels[(size_t) i].setColour (juce::Label::textColourId, i == target ? colour : theme().text);
}

void QuillfernEditor::setModTarget (int knob)
{
    const qf::EditHistory::Scope edit (proc.history, { "Modulate knob " + juce::String (knob + 1) });
    // Stored counting from 1, to match the subtraction in updateModLabel.
    setParameterValue (qf::lid (selectedLane, "modTarget"), (float) (knob + 1));
    updateModLabel();
}

//==============================================================================
int QuillfernEditor::stepsMode (int lane) const
{
    // The plugin switch wins: with both switches on, the mode is 2 and the send switch is not
    // looked at.
    if (proc.laneFlag (lane, qf::pPluginGate))
        return 2;

    return proc.laneFlag (lane, qf::pSend) ? 1 : 0;
}

void QuillfernEditor::setStepsMode (int lane, int mode)
{
    const qf::EditHistory::Scope edit (proc.history, { "Steps mode" });
    // Changes a switch only when it is not already where it should be.
    auto set = [this, lane] (const char* suffix, bool on)
    {
        const auto id = qf::lid (lane, suffix);

        if ((parameterValue (id) > 0.5f) != on)
            setParameterValue (id, on ? 1.0f : 0.0f);
    };

    // The order keeps stepsMode from reporting a third mode between the two writes. Going from 1
    // to 2 the gate goes on first, and from 2 to 1 it goes off last; the other way round, both
    // would pass through 0.
    if (mode == 2)
    {
        set ("pluginGate", true);
        set ("send", false);
    }
    else
    {
        set ("send", mode == 1);
        set ("pluginGate", false);
    }

    // Shows the mode of the selected lane, which need not be the lane just changed.
    lightStepsButtons();
    repaintLaneViews();
}

void QuillfernEditor::lightStepsButtons()
{
    const int mode = stepsMode (selectedLane);
    // No notification is sent, because a click message would run the button's onClick and set the
    // mode again.
    stepsAudioButton.setToggleState (mode == 0, juce::dontSendNotification);
    stepsTailsButton.setToggleState (mode == 1, juce::dontSendNotification);
    stepsPluginButton.setToggleState (mode == 2, juce::dontSendNotification);
}

//==============================================================================
juce::PopupMenu QuillfernEditor::knobMenu (int knob)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);

    // Must come before the plugin is dereferenced below; a lane without a running plugin gets an
    // empty menu.
    if (! laneHostsPlugin (selectedLane))
        return menu;

    auto& plugin = *proc.lanes[(size_t) selectedLane].plugin;
    const auto& params = plugin.getParameters();
    const int linked = proc.lanes[(size_t) selectedLane].knobParam[(size_t) knob];

    juce::PopupMenu assign;
    assign.setLookAndFeel (&lookAndFeel);

    // What a knob can move: the plugin's user-facing controls, the same the automatic links choose
    // from; a link already made stays listed with its tick.
    auto listed = qf::linkableParameters (plugin);

    // The range test drops an unlinked knob's -1. Inserting at the upper bound keeps the indices
    // ascending, which the group titles rely on: 2, 5, 9 with a link to 7 becomes 2, 5, 7, 9.
    if (juce::isPositiveAndBelow (linked, params.size()) && std::find (listed.begin(), listed.end(), linked) == listed.end())
        listed.insert (std::upper_bound (listed.begin(), listed.end(), linked), linked);

    auto addParams = [&] (juce::PopupMenu& into, size_t first, size_t end)
    {
        // The id carries the parameter's index in the plugin, not its place in this list:
        // parameter 7 becomes 1007. The fixed items must therefore stay below assignBase.
        for (auto i = first; i < end; ++i)
            into.addItem (assignBase + listed[i], params[listed[i]]->getName (40), true, listed[i] == linked);
    };

    if (listed.size() > (size_t) paramsPerGroup)
    {
        for (size_t first = 0; first < listed.size(); first += (size_t) paramsPerGroup)
        {
            const auto end = juce::jmin (first + (size_t) paramsPerGroup, listed.size());
            juce::PopupMenu group;
            group.setLookAndFeel (&lookAndFeel);
            addParams (group, first, end);
            // The title gives the plugin's parameter numbers counted from 1, so where some
            // parameters are left out, a group of 40 can span more than 40 numbers.
            assign.addSubMenu (juce::String (listed[first] + 1) + " - " + juce::String (listed[end - 1] + 1), group);
        }
    }
    else
    {
        addParams (assign, 0, listed.size());
    }

    menu.addItem (learnItem, "Learn: move a control in the plugin");
    menu.addSubMenu ("Assign Parameter", assign, ! listed.empty());
    menu.addItem (clearItem, "Clear Mapping", linkedParameter (selectedLane, knob) != nullptr);
    menu.addSeparator();
    menu.addItem (resetItem, "Reset All Knobs to Default");
    menu.addItem (modulateItem, "Modulate This Knob");
    return menu;
}

void QuillfernEditor::showKnobMenu (int knob)
{
    if (! laneHostsPlugin (selectedLane))
        return;

    auto menu = knobMenu (knob);
    const auto ticket = ticketFor (selectedLane);

    // The menu lists the parameters of the plugin it was built for: once the lane holds another
    // plugin, or is no longer the one shown, its answer means nothing.
    showMenu (menu, &knobs[(size_t) knob], [this, ticket, knob] (int result)
              {
                  if (isCurrent (ticket) && ticket.lane == selectedLane)
                      knobMenuChosen (ticket.lane, knob, result); });
}

void QuillfernEditor::knobMenuChosen (int lane, int knob, int result)
{
    // Learning and modulating return before the edit scope below: arming changes no link yet, and
    // setModTarget opens a scope of its own. Both work on the selected lane, which showKnobMenu
    // has checked is this one.
    if (result == learnItem)
    {
        armLearn (knob);
        return;
    }

    if (result == modulateItem)
    {
        setModTarget (knob);
        return;
    }

    const qf::EditHistory::Scope edit (proc.history, { result == clearItem ? "Unlink knob" : result == resetItem ? "Reset knob links"
                                                                                                                 : "Link knob" });

    // Mapping a knob to -1 unlinks it; an assign id turns back into its parameter index, 1007 into
    // 7.
    if (result == clearItem)
        proc.mapKnob (lane, knob, -1);
    else if (result == resetItem)
        resetKnobsToDefault (lane);
    else if (result >= assignBase)
        proc.mapKnob (lane, knob, result - assignBase);
}

void QuillfernEditor::resetKnobsToDefault (int lane)
{
    if (! laneHostsPlugin (lane))
        return;

    // The plugin's linkable parameters in order, one per knob, as a load links them; knobs left
    // over are unlinked.
    int knob = 0;

    // Parameters beyond the last knob are passed over. With three linkable parameters and more
    // knobs than that, knobs 0 to 2 are linked here and the next loop starts at 3.
    for (const int p : qf::linkableParameters (*proc.lanes[(size_t) lane].plugin))
        if (knob < qf::knobsPerLane)
            proc.mapKnob (lane, knob++, p);

    for (; knob < qf::knobsPerLane; ++knob)
        proc.mapKnob (lane, knob, -1);
}
