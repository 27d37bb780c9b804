// What the lane list and the lane menu do to a lane: the menu itself, the colour picker,
// removing a lane and the confirmation that guards it.

#include "editor/PluginEditor.h"

namespace
{
// The ids start at 1 because a JUCE popup menu gives 0 when it is closed without a choice. The
// last two are bases to which a value is added: fills use 31, 32, 34 and 38, steps modes 40 to 42,
// so a fill value above 9 would run into the modes.
enum LaneMenuItem
{
    loadItem = 1,
    openWindowItem = 2,
    onItem = 3,
    colourItem = 4,
    moveUpItem = 5,
    moveDownItem = 6,
    parallelItem = 8,
    sidechainItem = 9,
    clearStepsItem = 20,
    randomStepsItem = 21,
    unloadItem = 22,
    removeItem = 23,
    fillBase = 30,
    stepsModeBase = 40
};

// The sixteen palette colours in two rows of eight; the chosen one goes to `onPick`.
class SwatchPicker : public juce::Component,
                     public juce::TooltipClient
{
public:
    // The size follows from the grid in cellOf: 8 columns of 30 plus a margin of 6 on both sides
    // is 252, and 2 rows of 30 plus the same margins is 72.
    explicit SwatchPicker (juce::uint32 current) : currentColour (current) { setSize (252, 72); }

    void mouseMove (const juce::MouseEvent& e) override
    {
        hoverIndex = indexAt (e.getPosition());
        repaint();
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        const int index = indexAt (e.getPosition());

        // A release on the margin hits no cell: nothing is picked and the box stays open.
        if (index < 0)
            return;

        if (onPick != nullptr)
            onPick (qf::palette[(size_t) index]);

        if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();
    }

    void paint (juce::Graphics& g) override
    {
        const auto ring = findColour (juce::Label::textColourId);

        // maxLanes also serves as the number of palette entries here, so the palette must hold at
        // least that many colours.
        for (int i = 0; i < qf::maxLanes; ++i)
        {
            const auto cell = cellOf (i).toFloat();
            g.setColour (juce::Colour (qf::palette[(size_t) i]));
            g.fillEllipse (cell.getX() + 4.0f, cell.getY() + 4.0f, 22.0f, 22.0f);

            // The match is by colour value, so a lane whose colour is not in the palette gets no
            // ring.
            const bool current = qf::palette[(size_t) i] == currentColour;

            if (current || i == hoverIndex)
            {
                g.setColour (ring.withAlpha ((juce::uint8) (current ? 0xE6 : 0x66)));
                g.drawEllipse (cell.getX() + 1.0f, cell.getY() + 1.0f, 28.0f, 28.0f, 1.6f);
            }
        }
    }

    juce::String getTooltip() override { return hoverIndex >= 0 ? qf::paletteNames[hoverIndex] : juce::String(); }

    std::function<void (juce::uint32)> onPick;

private:
    // Cell 10, for example, is column 2 of row 1, so it starts at x 66, y 36.
    static juce::Rectangle<int> cellOf (int i) { return { 6 + 30 * (i % 8), 6 + 30 * (i / 8), 30, 30 }; }

    static int indexAt (juce::Point<int> p)
    {
        for (int i = 0; i < qf::maxLanes; ++i)
            if (cellOf (i).contains (p))
                return i;

        return -1;
    }

    juce::uint32 currentColour;
    int hoverIndex = -1;
};

// Names the edit for the items that change a lane in place. The default covers the two ranged
// groups: 41 gives "Steps mode" and 34 gives "Fill lane steps".
juce::String laneMenuEditName (int item)
{
    switch (item)
    {
        case onItem: return "Lane on/off";
        case parallelItem: return "Alongside the lane above";
        case sidechainItem: return "Sidechain from the DAW";
        case clearStepsItem: return "Clear lane steps";
        case randomStepsItem: return "Randomize lane steps";
        default: return item >= stepsModeBase ? "Steps mode" : "Fill lane steps";
    }
}

// The answer (by its index) that loses nothing takes Return and the keys, and comes first in the
// Tab order, so that the window system's focus lands on it too when it gives the dialog the keys
// later; Escape takes the last answer, which changes nothing. Whichever button has the keys wears
// the focus ring, and Return presses that one.
void offerSafeAnswer (juce::AlertWindow& dialog, int safe)
{
    const int count = dialog.getNumButtons();

    for (auto* c : dialog.getChildren())
    {
        auto* button = dynamic_cast<juce::Button*> (c);

        if (button == nullptr)
            continue;

        const int answer = button->getCommandID() - 1;
        button->clearShortcuts();

        if (answer == safe)
            button->addShortcut (juce::KeyPress (juce::KeyPress::returnKey));

        if (answer == count - 1)
            button->addShortcut (juce::KeyPress (juce::KeyPress::escapeKey));

        button->setExplicitFocusOrder (answer == safe ? 1 : 2);

        if (answer == safe && dialog.isShowing())
            button->grabKeyboardFocus();
    }
}

// A dialog's window is not on screen yet when it opens, so under a window manager, which shows it
// a moment later, its first try to take the keys fails, and the manager does not always give it
// the focus once it shows (openbox often does not). So it tries again every 50 ms for two
// seconds, until it has them.
void takeKeysSoon (juce::Component::SafePointer<juce::AlertWindow> dialog, int triesLeft = 40)
{
    juce::Timer::callAfterDelay (50, [dialog, triesLeft]
                                 {
                                     if (dialog == nullptr || ! dialog->isCurrentlyModal (false) || dialog->hasKeyboardFocus (true))
                                         return;

                                     dialog->grabKeyboardFocus();

                                     if (! dialog->hasKeyboardFocus (true) && triesLeft > 0)
                                         takeKeysSoon (dialog, triesLeft - 1); });
}

// Keys that reach an open dialog while none of its controls has them (the window system has not
// handed them over yet, or moved them away) go where they would have gone: the dialog takes the
// keys, to the control that starts with them, and the key follows; a Tab only shows where they
// are. While its window is not on screen yet it cannot take them, and the key goes straight to
// that control, so a name typed at once lands in the name field, in place of the name it offered,
// and Return presses the button that starts with the ring.
struct KeysIntoDialog : juce::KeyListener
{
    bool keyPressed (const juce::KeyPress& key, juce::Component* dialog) override
    {
        if (dialog->hasKeyboardFocus (true) || ! dialog->isCurrentlyModal (false))
            return false;

        dialog->grabKeyboardFocus();
        const bool tab = key.isKeyCode (juce::KeyPress::tabKey);

        if (dialog->hasKeyboardFocus (true))
        {
            auto* peer = dialog->getPeer();
            return tab || (peer != nullptr && peer->handleKeyPress (key));
        }

        auto* first = dialog->createKeyboardFocusTraverser()->getDefaultComponent (dialog);

        if (tab || first == nullptr)
            return tab;

        // The field would select what it offers as it takes the keys: the first key replaces it,
        // and the typing is kept when the keys arrive.
        if (auto* field = dynamic_cast<juce::TextEditor*> (first); field != nullptr && ! field->getProperties().contains ("typedAhead"))
        {
            field->getProperties().set ("typedAhead", true);
            field->setSelectAllWhenFocused (false);
            field->selectAll();
        }

        return first->keyPressed (key);
    }
};

KeysIntoDialog keysIntoDialog;

// Bits 0, n, 2n, ... of a step mask.
juce::uint32 everyNthStep (int n)
{
    juce::uint32 mask = 0;

    // n has to be above 0 or the loop would not end. With n = 4 the bits set are 0, 4, 8 and so
    // on, which makes the lowest byte 0x11.
    for (int k = 0; k < qf::numSteps; k += n)
        mask |= 1u << k;

    return mask;
}
} // namespace

// Reads anything above 0.5 as on and writes the opposite end, 0 or 1. It opens no history scope
// itself: the callers hold one around it.
void QuillfernEditor::toggleLaneParam (int lane, const char* suffix)
{
    const auto id = qf::lid (lane, suffix);
    setParameterValue (id, parameterValue (id) > 0.5f ? 0.0f : 1.0f);
}

// The pattern number is atomic and is read once, then limited to the valid range before it is used
// as an index. The reference stays with that pattern even if another becomes current later.
QuillfernProcessor::Pattern& QuillfernEditor::currentPatternRecord()
{
    return proc.patterns[(size_t) juce::jlimit (0, qf::numPatterns - 1, proc.currentPattern.load())];
}

// Builds the menu from the lane's present state and changes nothing. "Hosts" is the narrower test:
// a lane can hold a plugin that is not installed here, with its settings kept, without hosting it.
juce::PopupMenu QuillfernEditor::laneMenu (int lane)
{
    const bool hosted = laneHostsPlugin (lane);
    const int n = lanesInUse();

    juce::PopupMenu steps;
    steps.setLookAndFeel (&lookAndFeel);

    // The texts come from the steps buttons, so menu and buttons read the same. The mode numbers 0
    // to 2 are added to the base id, and laneMenuChosen subtracts it again.
    for (auto [mode, button] : { std::pair { 0, &stepsAudioButton }, std::pair { 1, &stepsTailsButton }, std::pair { 2, &stepsPluginButton } })
        steps.addItem (stepsModeBase + mode, button->getButtonText(), true, stepsMode (lane) == mode);

    juce::PopupMenu fill;
    fill.setLookAndFeel (&lookAndFeel);

    for (int every : { 1, 2, 4, 8 })
        fill.addItem (fillBase + every, "Every " + juce::String (every) + (every == 1 ? " step" : " steps"));

    juce::PopupMenu menu;
    menu.addItem (loadItem, hosted ? "Swap Plugin..." : "Load Plugin...");
    menu.addItem (openWindowItem, "Open Plugin Window", hosted);
    menu.addItem (onItem, "Lane on", true, parameterValue (qf::lid (lane, "on")) > 0.5f);
    menu.addItem (colourItem, "Colour...");
    menu.addSeparator();
    // These limits keep the target of a move in range, as laneMenuChosen does not check it: of
    // three lanes, lane 0 cannot go up and lane 2 cannot go down.
    menu.addItem (moveUpItem, "Move Up", lane > 0);
    menu.addItem (moveDownItem, "Move Down", lane < n - 1);
    menu.addSeparator();
    menu.addSubMenu ("Steps", steps);
    menu.addItem (parallelItem, "Alongside the lane above", lane > 0, parameterValue (qf::lid (lane, "parallel")) > 0.5f);
    menu.addItem (sidechainItem, "Sidechain from the DAW", true, parameterValue (qf::lid (lane, "sidechain")) > 0.5f);
    menu.addSeparator();
    menu.addItem (clearStepsItem, "Clear Lane Steps");
    menu.addItem (randomStepsItem, "Randomize Steps");
    menu.addSubMenu ("Fill Steps", fill);
    menu.addSeparator();
    // Tests for a held plugin, not a hosted one, so that a lane can also let go of a plugin that
    // is not installed here.
    menu.addItem (unloadItem, "Unload plugin", laneHoldsPlugin (lane));
    menu.addItem (removeItem, "Remove Lane", n > 1);
    return menu;
}

void QuillfernEditor::showLaneMenu (int lane)
{
    selectLane (lane);
    auto menu = laneMenu (lane);

    // Beside the lane's row rather than under the pointer, so that a press, a small drag and a
    // release on the row pick nothing by chance.
    showMenu (
        menu, nullptr, [this, ticket = ticketFor (lane)] (int result)
        {
                  if (isCurrent (ticket))
                      laneMenuChosen (ticket.lane, result); },
        laneList.localAreaToGlobal (laneList.rowArea (lane)));
}

// Works in two passes. The first switch takes the items that open something else or need an edit
// record of their own, and returns. What is left changes the lane in place under one shared
// history scope and ends in a repaint.
void QuillfernEditor::laneMenuChosen (int lane, int result)
{
    auto& pattern = currentPatternRecord();
    // Replaces both masks of the lane whole, in the pattern that was current when the choice came
    // in.
    auto setMasks = [&pattern, lane] (juce::uint32 steps, juce::uint32 starts)
    {
        pattern.steps[(size_t) lane].exchange (steps);
        pattern.starts[(size_t) lane].exchange (starts);
    };

    switch (result)
    {
        case loadItem: browser.open (lane); return;
        case openWindowItem: proc.showPluginWindow (lane); return;
        case colourItem: showColourMenu (lane); return;
        case removeItem: removeLane (lane); return;
        case moveUpItem:
        case moveDownItem:
        {
            const int to = lane + (result == moveUpItem ? -1 : 1);
            // The scope has to exist before the lane moves, so that the change falls inside it.
            // The selection then follows the lane: moving lane 2 up selects lane 1.
            const qf::EditHistory::Scope edit (proc.history, qf::EditInfo::move ("Move lane", lane, to));
            proc.moveLane (lane, to);
            selectLane (to);
            return;
        }
        case unloadItem:
        {
            const auto message = laneHostsPlugin (lane) ? proc.laneName (lane) + " will be removed from this lane. Its steps stay."
                                                        : keptPluginNote (lane) + " Its steps stay.";
            // The dialog is answered later still, so it gets a ticket of its own. The history
            // scope is opened only after a yes, so Cancel records no edit.
            confirm ("Unload plugin?", message, "Unload", [this, ticket = ticketFor (lane)]
                     {
                         if (! isCurrent (ticket))
                             return;

                         const qf::EditHistory::Scope edit (proc.history, { "Unload plugin", { ticket.lane } });
                         proc.unloadPlugin (ticket.lane);
                         selectLane (selectedLane); });
            return;
        }
        default: break;
    }

    const qf::EditHistory::Scope edit (proc.history, { laneMenuEditName (result) });

    switch (result)
    {
        case onItem: toggleLaneParam (lane, "on"); break;
        case parallelItem: toggleLaneParam (lane, "parallel"); break;
        case sidechainItem: toggleLaneParam (lane, "sidechain"); break;
        case clearStepsItem: setMasks (0, 0); break;
        case randomStepsItem: setMasks (randomStepMask (juce::Random::getSystemRandom()), 0); break;
        // A result in neither range changes nothing and returns before the repaint.
        default:
            // The lower bound is exclusive because fillBase itself would give a spacing of 0. A
            // result of 34 gives 4, and the same mask goes to steps and starts.
            if (result > fillBase && result <= fillBase + 8)
                setMasks (everyNthStep (result - fillBase), everyNthStep (result - fillBase));
            else if (result >= stepsModeBase && result <= stepsModeBase + 2)
                setStepsMode (lane, result - stepsModeBase);
            else
                return;
    }

    repaintLaneViews();
}

void QuillfernEditor::showColourMenu (int lane)
{
    const auto anchor = getLocalArea (&laneList, juce::Rectangle<int> (6, laneList.rowArea (lane).getY(), 20, laneRowHeight));
    auto picker = std::make_unique<SwatchPicker> (proc.colours[(size_t) lane]);
    picker->setLookAndFeel (&lookAndFeel);

    juce::Component::SafePointer<QuillfernEditor> safe (this);
    picker->onPick = [safe, ticket = ticketFor (lane)] (juce::uint32 colour)
    {
        if (safe == nullptr || ! safe->isCurrent (ticket))
            return;

        const qf::EditHistory::Scope edit (safe->proc.history, { "Lane colour" });
        safe->proc.colours[(size_t) ticket.lane] = colour;
        safe->selectLane (safe->selectedLane);
    };

    juce::CallOutBox::launchAsynchronously (std::move (picker), anchor, this);
}

juce::String QuillfernEditor::keptPluginNote (int lane) const
{
    return proc.lanes[(size_t) lane].description.name + " is not installed here. The settings this lane keeps for it will be lost.";
}

// The removal is kept in a lambda so that it can run at once for an empty lane or after a yes for
// one that holds a plugin. The ticket guards the second case.
void QuillfernEditor::removeLane (int lane)
{
    auto remove = [this, ticket = ticketFor (lane)]
    {
        if (! isCurrent (ticket))
            return;

        // The lanes below move up one: the one shown stays shown.
        const int shown = selectedLane > ticket.lane ? selectedLane - 1 : selectedLane;
        const qf::EditHistory::Scope edit (proc.history, qf::EditInfo::removal ("Remove lane", ticket.lane));
        proc.removeLane (ticket.lane);
        resized();
        // With four lanes and the last one shown, removing it leaves `shown` at 3 while the
        // highest lane is now 2, so the limit selects 2.
        selectLane (juce::jmin (shown, lanesInUse() - 1));
    };

    if (laneHostsPlugin (lane))
        confirm ("Remove lane?", proc.laneName (lane) + " will be unloaded and its steps cleared on every pattern.", "Remove", remove);
    else if (laneHoldsPlugin (lane))
        confirm ("Remove lane?", keptPluginNote (lane) + " Its steps are cleared on every pattern.", "Remove", remove);
    else
        remove();
}

void QuillfernEditor::showWarnings()
{
    if (dialog != nullptr || ! proc.hasWarnings() || ! isShowing())
        return;

    ask ("Quillfern", proc.takeWarnings().joinIntoString ("\n\n"), { "OK" }, nullptr);
}

void QuillfernEditor::confirm (const juce::String& title, const juce::String& message, const juce::String& buttonText,
                               std::function<void()> onConfirm)
{
    ask (title, message, { buttonText, "Cancel" }, [onConfirm = std::move (onConfirm)] (int answer)
         {
             if (answer == 0 && onConfirm != nullptr)
                 onConfirm(); });

    // The action is pressed on purpose, never by a Return meant for something else.
    offerSafeAnswer (*dialog, 1);
}

void QuillfernEditor::ask (const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
                           std::function<void (int)> onAnswer)
{
    openDialog (title, message);
    dialog->setDescription (message); // what a screen reader reads out with the title

    for (int i = 0; i < buttons.size(); ++i)
        dialog->addButton (buttons[i], i + 1);

    offerSafeAnswer (*dialog, 0);

    awaitDialog ([this, onAnswer = std::move (onAnswer)] (int result)
                 {
                     dialog.reset();

                     if (onAnswer != nullptr)
                         onAnswer (result - 1); });
}

juce::AlertWindow& QuillfernEditor::openDialog (const juce::String& title, const juce::String& message)
{
    dialog = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::NoIcon, this);
    dialog->setLookAndFeel (&lookAndFeel);
    return *dialog;
}

void QuillfernEditor::awaitDialog (std::function<void (int)> onResult)
{
    juce::Component::SafePointer<QuillfernEditor> safe (this);
    juce::Component::SafePointer<juce::AlertWindow> shown (dialog.get());

    shown->addKeyListener (&keysIntoDialog);

    // The answer counts only while this very dialog is still in the slot: a dialog deleted
    // before its answer arrived may have left its address to a newer one.
    shown->enterModalState (true, juce::ModalCallbackFunction::create ([safe, shown, onResult = std::move (onResult)] (int result)
                                                                       {
                                                                            if (safe != nullptr && shown != nullptr && safe->dialog.get() == shown)
                                                                                onResult (result); }),
                            false);
    takeKeysSoon (shown);
}

void QuillfernEditor::addLane()
{
    const qf::EditHistory::Scope edit (proc.history, { "Add lane" });
    const int n = proc.numLanes.load();
    proc.numLanes.exchange (juce::jmin (juce::jmax (n, 0), qf::maxLanes - 1) + 1);
    resized();
    selectLane (proc.numLanes.load() - 1);
    browser.open (selectedLane);
}

void QuillfernEditor::moveLane (int from, int to)
{
    const qf::EditHistory::Scope edit (proc.history, qf::EditInfo::move ("Move lane", from, to));
    proc.moveLane (from, to);
    selectLane (to);
}

void QuillfernEditor::toggleLaneOn (int lane)
{
    const qf::EditHistory::Scope edit (proc.history, { "Lane on/off" });
    toggleLaneParam (lane, "on");
}
