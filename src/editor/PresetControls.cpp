// The header's preset controls: the name with its modified mark, stepping through the preset
// folder, the preset menu and the save dialog.

#include "editor/PresetBar.h"

namespace
{
// Presets take the ids from 1 upwards in presetMenu, so the fixed entries start at 1001, apart
// from a list of up to 1000 presets. presetMenuChosen tells them apart by these values.
constexpr int saveAsItem = 1001, clearAllItem = 1002, showFolderItem = 1003;
} // namespace

PresetBar::PresetBar (QuillfernProcessor& p, ChangeTracker& c, Host& h) : proc (p), changes (c), host (h)
{
    // Clicks between the buttons reach the window behind, as on the rest of the header.
    setInterceptsMouseClicks (false, true);

    auto icon = [this] (IconButton& b, const char* tip, const char* title, std::function<void()> action)
    {
        b.setTooltip (tip);
        b.setTitle (title);
        b.onClick = std::move (action);
        addAndMakeVisible (b);
    };

    icon (prevPresetButton, "Previous preset", "Previous preset", [this]
          { stepPreset (-1); });
    icon (nextPresetButton, "Next preset", "Next preset", [this]
          { stepPreset (1); });
    icon (savePresetButton, "Save preset", "Save preset", [this]
          { savePresetAs(); });

    presetButton.setTooltip ("Presets");
    presetButton.setTitle ("Preset");
    presetButton.onClick = [this]
    { showPresetMenu(); };
    addAndMakeVisible (presetButton);

    // The window's Tab order goes through the bar in reading order.
    int order = 0;

    for (auto* b : std::initializer_list<juce::Component*> { &prevPresetButton, &presetButton, &nextPresetButton, &savePresetButton })
        b->setExplicitFocusOrder (++order);
}

void PresetBar::resized()
{
    auto row = getLocalBounds();
    prevPresetButton.setBounds (row.removeFromLeft (iconWidth));
    row.removeFromLeft (4);
    savePresetButton.setBounds (row.removeFromRight (iconWidth));
    row.removeFromRight (6);
    nextPresetButton.setBounds (row.removeFromRight (iconWidth));
    row.removeFromRight (4);
    presetButton.setBounds (row);
}

void PresetBar::updateLabel()
{
    const auto text = changes.markedName();

    if (presetButton.getButtonText() != text)
        presetButton.setButtonText (text);
}

bool PresetBar::loadPresetFile (const juce::File& file)
{
    // The whole state and the unmodified mark, both ways.
    const qf::EditHistory::Scope edit (proc.history, qf::EditInfo::wholeState ("Load " + file.getFileNameWithoutExtension()));

    if (! proc.loadPreset (file))
        return false;

    // Taken as the refresh would take it, so an edit made before its next tick is not absorbed.
    changes.stateLoaded();
    return true;
}

void PresetBar::savePreset()
{
    if (proc.presetName == "Untitled")
        savePresetAs();
    else
        savePresetUnder (proc.presetName, nullptr);
}

void PresetBar::presetNotLoaded (const juce::StringArray& names, bool skipped)
{
    const auto what = names.size() == 1 ? "This preset is damaged or is not a Quillfern preset: "
                                        : "These presets are damaged or are not Quillfern presets: ";
    host.ask ("Quillfern", what + names.joinIntoString (", ") + (skipped ? ". Stepped over." : ". Nothing was changed."), { "OK" }, nullptr);
}

void PresetBar::keepChangesThen (std::function<void()> proceed)
{
    changes.detectChanges(); // an edit of the last 96 ms counts too

    if (! changes.isModified())
    {
        proceed();
        return;
    }

    const bool named = proc.presetName != "Untitled";
    const auto message = named ? "\"" + proc.presetName + "\" has changes that are not saved." : juce::String ("This state has changes that are not saved in a preset.");

    host.ask ("Save changes?", message, { "Save", "Discard", "Cancel" }, [this, named, proceed = std::move (proceed)] (int answer)
              {
             if (answer == 1)
                 proceed();
             else if (answer == 0 && ! named)
                 savePresetAs (proceed);
             else if (answer == 0)
                 savePresetUnder (proc.presetName, proceed); });
}

void PresetBar::stepPreset (int delta)
{
    if (! proc.presetFiles().isEmpty())
        keepChangesThen ([this, delta]
                         { stepPresetNow (delta); });
}

void PresetBar::stepPresetNow (int delta)
{
    const auto files = proc.presetFiles();

    if (files.isEmpty())
        return;

    int current = -1;

    for (int i = 0; i < files.size(); ++i)
        if (files[i].getFileNameWithoutExtension() == proc.presetName)
            current = i;

    // A file that does not load is stepped over, so one damaged preset does not stop the way
    // round the folder.
    juce::StringArray skipped;
    int target = current < 0 ? 0 : (current + delta + files.size()) % files.size();

    for (int tries = 0; tries < files.size(); ++tries)
    {
        if (loadPresetFile (files[target]))
            break;

        skipped.add (files[target].getFileNameWithoutExtension());
        target = (target + (delta < 0 ? -1 : 1) + files.size()) % files.size();
    }

    if (! skipped.isEmpty())
        presetNotLoaded (skipped, true);
}

juce::PopupMenu PresetBar::presetMenu (const juce::Array<juce::File>& files) const
{
    juce::PopupMenu menu;

    for (int i = 0; i < files.size(); ++i)
    {
        const auto name = files[i].getFileNameWithoutExtension();
        menu.addItem (i + 1, name, true, name == proc.presetName);
    }

    if (files.isEmpty())
        menu.addItem (-1, "No presets yet", false);

    menu.addSeparator();
    menu.addItem (saveAsItem, "Save Preset As...");
    menu.addItem (clearAllItem, "Clear everything");
    menu.addItem (showFolderItem, "Show Presets Folder");
    return menu;
}

void PresetBar::showPresetMenu()
{
    const auto files = proc.presetFiles();
    auto menu = presetMenu (files);
    host.showMenu (menu, &presetButton, [this, files] (int result)
                   { presetMenuChosen (files, result); });
}

void PresetBar::presetMenuChosen (const juce::Array<juce::File>& files, int result)
{
    if (result >= 1 && result <= files.size())
    {
        keepChangesThen ([this, file = files[result - 1]]
                         {
                             if (! loadPresetFile (file))
                                 presetNotLoaded ({ file.getFileNameWithoutExtension() }, false); });
    }
    else if (result == showFolderItem)
    {
        proc.presetFolder().createDirectory();
        proc.presetFolder().revealToUser();
    }
    else if (result == clearAllItem)
    {
        clearEverything();
    }
    else if (result == saveAsItem)
    {
        savePresetAs();
    }

    updateLabel();
}

void PresetBar::clearEverything()
{
    auto clearAll = [this]
    {
        const qf::EditHistory::Scope edit (proc.history, qf::EditInfo::wholeState ("Clear everything"));
        proc.initState();
        changes.rebaseline();
    };

    // Unsaved changes: the question about them is the only one.
    changes.detectChanges();

    if (changes.isModified())
    {
        keepChangesThen (clearAll);
        return;
    }

    for (int l = 0; l < qf::maxLanes; ++l)
    {
        if (host.laneHoldsPlugin (l))
        {
            host.confirm ("Clear everything?", "Every lane, plugin and pattern will be cleared.", "Clear", clearAll);
            return;
        }
    }

    clearAll();
}

void PresetBar::savePresetAs (std::function<void()> thenProceed)
{
    afterPresetSaved = std::move (thenProceed);
    auto& dialog = host.openDialog ("Save Preset", "Saves all lanes, plugins and patterns.");
    dialog.addTextEditor ("name", proc.presetName == "Untitled" ? juce::String() : proc.presetName, "Name");
    dialog.addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog.addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The name field comes first in the Tab order, so it also takes the keys when a window manager
    // gives the dialog its focus only after it opened (the dialog then hands them to its first
    // control): the name can be typed straight away. Return saves from the field, Escape cancels.
    auto* field = dialog.getTextEditor ("name");
    field->setExplicitFocusOrder (1);

    // The field would put back the name it was given once its value tells of it, a message later:
    // told now, a name typed straight away stays.
    field->getTextValue().getValueSource().sendChangeMessage (true);

    for (auto* c : dialog.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (c))
            button->setExplicitFocusOrder (2);

    awaitPresetName();
}

void PresetBar::awaitPresetName()
{
    host.awaitDialog ([this] (int result)
                      { presetNameChosen (result); });

    if (auto* dialog = host.openedDialog())
        if (auto* field = dialog->getTextEditor ("name"))
            field->grabKeyboardFocus();
}

void PresetBar::presetNameChosen (int result)
{
    auto* dialog = host.openedDialog();
    const auto name = QuillfernProcessor::presetNameFrom (dialog != nullptr ? dialog->getTextEditorContents ("name") : juce::String());

    if (result == 1 && name.isEmpty())
    {
        awaitPresetName();
        return;
    }

    host.closeDialog();
    auto proceed = std::exchange (afterPresetSaved, nullptr);

    if (result == 1)
        savePresetUnder (name, std::move (proceed));
}

void PresetBar::savePresetUnder (const juce::String& name, std::function<void()> thenProceed)
{
    if (proc.savePreset (name))
    {
        changes.rebaseline();

        if (thenProceed != nullptr)
            thenProceed();

        return;
    }

    // Nothing was written: the state stays marked as modified, and nothing goes on over it.
    host.ask ("Quillfern", "The preset \"" + name + "\" could not be saved in " + proc.presetFolder().getFullPathName() + ".", { "OK" }, nullptr);
}
