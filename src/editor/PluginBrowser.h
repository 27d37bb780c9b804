#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

class QuillfernEditor;

// The overlay for choosing a lane's plugin and for scanning: it dims the whole editor and shows
// a panel with a search box, the catalogue and the scan buttons. The full scan belongs to the
// processor and runs on without the browser; while it runs, the browser's timer shows its
// progress.
class PluginBrowser : public juce::Component,
                      public juce::ListBoxModel,
                      private juce::Timer,
                      private juce::KeyListener
{
public:
    explicit PluginBrowser (QuillfernEditor& owner);
    ~PluginBrowser() override;

    void open (int lane);  // -1: list and scan only
    void refresh();        // fetches the catalogue again and filters it by the search text
    void choose (int row); // loads the row into the target lane and closes, once it is checked
    void close();          // hides; a running scan or check goes on
    bool isScanning() const noexcept;

    // A chosen plugin that was only listed so far is examined before it loads, in the scanner
    // process, which gives up on one that hangs only after its time-out. Meanwhile the browser
    // stays open and its status line says that the plugin is being checked; it closes once the
    // plugin is known, has failed, or the lane has been given something else.
    bool isChecking() const noexcept { return checking.has_value(); }
    juce::String checkingText() const; // empty while nothing is checked

    // What the empty list says: nothing while it has rows or a scan runs.
    juce::String emptyListText() const;

    // A row's badge: "NEW" for a plugin only listed so far, "CHECKING" while the chosen one is
    // examined, "FAILED" for one that crashed or hung when it was examined (until a rescan) or
    // that the last full scan could not open, nothing otherwise.
    juce::String badgeFor (const juce::PluginDescription&) const;
    // Blacklisted (it crashed), it did not answer in this session, or the last full scan found
    // nothing in it that opens.
    bool failedBefore (const juce::String& fileOrIdentifier) const;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int row) override;

    void timerCallback() override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override; // Up and Down in the search box

    QuillfernEditor& editor;
    int targetLane = -1;
    juce::Array<juce::PluginDescription> entries;
    juce::Array<juce::PluginDescription> rows;
    juce::TextEditor search;
    juce::ListBox list;
    juce::TextButton quickScanButton { "QUICK SCAN" };
    juce::TextButton fullScanButton { "FULL SCAN" };
    juce::TextButton closeButton { "CLOSE" };
    juce::Label status;
    juce::Rectangle<int> panelBounds;

private:
    struct Check
    {
        int lane = -1;
        juce::uint64 generation = 0;                 // the lane's load that the choice started
        juce::AudioPluginInstance* before = nullptr; // what the lane held then
        juce::PluginDescription plugin;
        juce::uint32 startedMs = 0;
    };

    std::optional<Check> checking;
    bool closeWhenChecked = false; // open since the choice: closes when the check is over
    bool checkIsOver() const;

    // Where the keys were when the browser opened: they go back there when it closes, as a
    // dialog's do, so that someone working from the keyboard carries on where they were.
    juce::Component::SafePointer<juce::Component> returnFocusTo;

    struct HoverSelector;
    std::unique_ptr<HoverSelector> hoverSelector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginBrowser)
};
