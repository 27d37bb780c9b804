// The editor from the keyboard: Tab order and the focus ring, the pattern keys' arrows, and the
// shortcuts. Keys the editor does not use go back to the host, its transport's space bar among
// them.

#include "editor/PluginEditor.h"

void QuillfernEditor::setUpKeyboard()
{
    // A click on the background gives the editor the keys (for undo and the shortcuts). Controls
    // take the focus from Tab only: a click leaves none of them focused, so a space bar meant for
    // the host's transport never presses or paints what was clicked last.
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    // The preset bar is one place in the order; its buttons take their turns inside it.
    presetBar.setExplicitFocusOrder (1);

    for (auto* c : presetBar.getChildren())
    {
        c->setWantsKeyboardFocus (true);
        c->setMouseClickGrabsKeyboardFocus (false);
    }

    std::vector<juce::Component*> order { &updateButton,
                                          &mixSlider, &swingSlider, &liveButton, &bypassButton, &themeButton, &settingsButton,
                                          &randomizeButton, &clearButton, &rateBox };

    for (auto& key : patternButtons)
        order.push_back (&key);

    order.insert (order.end(), { &laneList, &grid, &modSourceBox, &modRateBox, &modDepthSlider, &openButton, &onButton, &mapButton,
                                 &parallelButton, &sidechainButton, &phaseButton, &stepsAudioButton, &stepsTailsButton,
                                 &stepsPluginButton, &mixModeBox });

    for (auto& knob : knobs)
        order.push_back (&knob);

    for (auto& knob : laneKnobs)
        order.push_back (&knob);

    for (size_t i = 0; i < order.size(); ++i)
    {
        auto* c = order[i];
        c->setExplicitFocusOrder ((int) i + 2);
        c->setWantsKeyboardFocus (true);

        if (dynamic_cast<juce::ComboBox*> (c) == nullptr) // a combo box opens its list on a click and takes the keys for it
            c->setMouseClickGrabsKeyboardFocus (false);
    }

    addMouseListener (&clickWatcher, true);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

bool QuillfernEditor::keyPressed (const juce::KeyPress& key)
{
    using juce::ModifierKeys;
    const auto mods = key.getModifiers();

    if (key == juce::KeyPress ('z', ModifierKeys::commandModifier, 0))
        undo();
    else if (key == juce::KeyPress ('z', ModifierKeys::commandModifier | ModifierKeys::shiftModifier, 0) || key == juce::KeyPress ('y', ModifierKeys::commandModifier, 0))
        redo();
    else if (key == juce::KeyPress ('s', ModifierKeys::commandModifier, 0))
        presetBar.savePreset();
    else if (key.isKeyCode (juce::KeyPress::tabKey) && ! mods.isCommandDown() && ! mods.isAltDown())
        moveFocus (! mods.isShiftDown());
    else if (key == juce::KeyPress (juce::KeyPress::spaceKey) && transportBar != nullptr)
        proc.transport.togglePlaying();
    else if (! stepPatternKey (key))
        return false; // the host's keys, its transport's space bar among them

    return true;
}

// Tab and Shift+Tab go round the controls in reading order; while the plugin browser is open,
// round its own controls only, as the editor's lie under it.
void QuillfernEditor::moveFocus (bool forward)
{
    auto* current = getCurrentlyFocusedComponent();
    auto* container = browser.isVisible() ? static_cast<juce::Component*> (&browser) : this;

    // In the editor itself only the controls given a place in the order take part, not the parts
    // inside them (a knob's value box is typed into after a click).
    auto order = juce::KeyboardFocusTraverser().getAllComponents (container);

    if (container == this)
    {
        // The twelve pattern keys are one stop, entered at the playing pattern (or the key that
        // has the focus); Left and Right move among them.
        const juce::Component* patternStop = &patternButtons[(size_t) juce::jlimit (0, qf::numPatterns - 1, proc.currentPattern.load())];

        for (auto& key : patternButtons)
            if (&key == current)
                patternStop = &key;

        const auto isPatternKey = [this] (const juce::Component* c)
        { return std::any_of (patternButtons.begin(), patternButtons.end(), [c] (const auto& key)
                              { return &key == c; }); };

        order.erase (std::remove_if (order.begin(), order.end(), [&] (const juce::Component* c)
                                     { return c->getExplicitFocusOrder() == 0 || (isPatternKey (c) && c != patternStop); }),
                     order.end());
    }

    if (order.empty())
        return;

    const auto n = order.size();
    const auto at = (size_t) std::distance (order.begin(), std::find (order.begin(), order.end(), current));
    const auto next = at == n ? (forward ? 0 : n - 1) : (forward ? at + 1 : at + n - 1) % n;

    showFocusRing = true;
    order[next]->grabKeyboardFocus();
    repaint();
}

// Left and Right on a focused pattern key select the pattern beside it, and the focus follows.
bool QuillfernEditor::stepPatternKey (const juce::KeyPress& key)
{
    const bool left = key == juce::KeyPress::leftKey, right = key == juce::KeyPress::rightKey;

    if (! left && ! right)
        return false;

    for (int i = 0; i < qf::numPatterns; ++i)
    {
        if (patternButtons[(size_t) i].hasKeyboardFocus (false))
        {
            const int next = (i + (right ? 1 : qf::numPatterns - 1)) % qf::numPatterns;
            proc.currentPattern.store (next);
            patternButtons[(size_t) next].grabKeyboardFocus();
            return true;
        }
    }

    return false;
}

juce::Component* QuillfernEditor::focusRingTarget() const
{
    auto* focused = getCurrentlyFocusedComponent();

    if (! showFocusRing || focused == nullptr || focused == this || ! isParentOf (focused) || browser.isParentOf (focused))
        return nullptr;

    return focused;
}

void QuillfernEditor::paintOverChildren (juce::Graphics& g)
{
    if (auto* target = focusRingTarget())
    {
        // In the main text colour, which stands out against the panels in either theme.
        g.setColour (theme().text);
        g.drawRoundedRectangle (getLocalArea (target, target->getLocalBounds()).toFloat().expanded (2.5f), 5.0f, 1.5f);
    }
}

void QuillfernEditor::globalFocusChanged (juce::Component*)
{
    if (showFocusRing)
        repaint();
}

// A press anywhere in the window puts the focus ring away and gives the window its keys (undo, the
// shortcuts, Tab), wherever they were: nowhere yet, with a control that only Tab gives them to, or
// in another window, such as a plugin's or the host's own. A control that takes the keys on a click
// (a text field) keeps them, and so do the plugin browser, which looks after its own, and an open
// menu or dialog.
void QuillfernEditor::ClickWatcher::mouseDown (const juce::MouseEvent& e)
{
    const bool hadRing = editor.focusRingTarget() != nullptr;
    editor.showFocusRing = false;

    auto* clicked = e.eventComponent;
    const bool takesThemItself = clicked->getWantsKeyboardFocus() && clicked->getMouseClickGrabsKeyboardFocus();
    const bool inBrowser = clicked == &editor.browser || editor.browser.isParentOf (clicked);
    const bool modalOpen = juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;

    if (! takesThemItself && ! inBrowser && ! modalOpen)
        editor.grabKeyboardFocus();

    if (hadRing)
        editor.repaint();
}
