#pragma once

#include "editor/ChangeTracker.h"
#include "editor/IconButton.h"
#include "engine/PluginProcessor.h"

#include <functional>

// The header's preset controls: the previous and next arrows step through the preset folder, the
// name (with its modified mark) opens the preset menu, the disk saves. Before anything replaces
// a modified state the bar asks whether to save it first.
class PresetBar : public juce::Component
{
public:
    // What the bar asks of the window it sits in: its one dialog slot, its menus and its lanes.
    struct Host
    {
        virtual ~Host() = default;
        // A question in the dialog slot; `onAnswer` gets the chosen button's index, or -1 for Escape.
        virtual void ask (const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
                          std::function<void (int)> onAnswer) = 0;
        // Asks for confirmation and calls `onConfirm` only on it.
        virtual void confirm (const juce::String& title, const juce::String& message, const juce::String& buttonText,
                              std::function<void()> onConfirm) = 0;
        // A new, empty dialog in the slot, in the window's look and feel; shown by awaitDialog.
        virtual juce::AlertWindow& openDialog (const juce::String& title, const juce::String& message) = 0;
        virtual juce::AlertWindow* openedDialog() const = 0;
        virtual void closeDialog() = 0;
        // Shows the dialog in the slot; `onResult` gets its result while it is still the one there.
        virtual void awaitDialog (std::function<void (int)> onResult) = 0;
        virtual void showMenu (juce::PopupMenu& menu, juce::Component* target, std::function<void (int)> onResult,
                               juce::Rectangle<int> screenArea = {}) = 0;
        virtual bool laneHoldsPlugin (int lane) const = 0;
    };

    PresetBar (QuillfernProcessor&, ChangeTracker&, Host&);

    void resized() override;
    // The bar's width with the name given `nameWidth` pixels: three icons, the name and the gaps
    // between them (see resized).
    static int widthFor (int nameWidth) noexcept { return 3 * iconWidth + nameWidth + 4 + 4 + 6; }

    void updateLabel();
    void stepPreset (int delta); // asks first while there are unsaved changes
    void stepPresetNow (int delta);
    void savePresetAs (std::function<void()> thenProceed = nullptr); // asks for a name, then saves and goes on
    void savePreset();                                               // under its name, or asks for one when it has none
    void savePresetUnder (const juce::String& name, std::function<void()> thenProceed);
    void showPresetMenu();
    juce::PopupMenu presetMenu (const juce::Array<juce::File>& files) const;
    void presetMenuChosen (const juce::Array<juce::File>& files, int result);
    void clearEverything(); // asks first while a lane holds a plugin
    // Runs `proceed` at once while nothing is modified; otherwise asks to save, discard or
    // cancel first, and runs it after a save or a discard.
    void keepChangesThen (std::function<void()> proceed);
    void presetNameChosen (int result);
    bool loadPresetFile (const juce::File& file); // re-baselines; false when the file did not load
    void presetNotLoaded (const juce::StringArray& names, bool skipped);

    IconButton prevPresetButton { IconButton::previous }, nextPresetButton { IconButton::next }, savePresetButton { IconButton::save };
    juce::TextButton presetButton;

private:
    static constexpr int iconWidth = 28;

    void awaitPresetName();

    QuillfernProcessor& proc;
    ChangeTracker& changes;
    Host& host;
    std::function<void()> afterPresetSaved; // what a save asked for by keepChangesThen goes on with

    JUCE_DECLARE_NON_COPYABLE (PresetBar)
};
