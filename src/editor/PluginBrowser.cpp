#include "editor/PluginBrowser.h"
#include "editor/PluginEditor.h"
#include "hosting/PluginListing.h"

namespace
{
constexpr int scanPollMs = 30;

// An empty query matches everything; otherwise a hit in the name, the maker or the category is
// enough, in either case of letters.
bool matches (const juce::PluginDescription& d, const juce::String& query)
{
    return query.isEmpty() || d.name.containsIgnoreCase (query) || d.manufacturerName.containsIgnoreCase (query) || d.category.containsIgnoreCase (query);
}
} // namespace

// Selects the row under the mouse as it moves. Only a real move counts: the framework repeats
// the last position whenever components change under a resting mouse, and a row that a new
// filter slides under it would be selected without the user doing anything.
struct PluginBrowser::HoverSelector : public juce::MouseListener
{
    // The listener also hears the nested row components, since those are what the mouse is really
    // over.
    explicit HoverSelector (juce::ListBox& l) : list (l) { list.addMouseListener (this, true); }
    ~HoverSelector() override { list.removeMouseListener (this); }

    void mouseMove (const juce::MouseEvent& e) override
    {
        if (e.getScreenPosition() == lastScreenPosition)
            return;

        lastScreenPosition = e.getScreenPosition();
        // The event may come from a row component with its own coordinates, so it is converted to
        // the list's before the row is looked up.
        const auto at = e.getEventRelativeTo (&list).getPosition();

        // The lookup gives -1 where there is no row. The second argument of selectRow stops the
        // list from scrolling, which would move rows under the mouse.
        if (const int row = list.getRowContainingPosition (at.x, at.y); row >= 0)
            list.selectRow (row, true);
    }

    void mouseExit (const juce::MouseEvent&) override
    {
        // Forgetting the position lets a mouse that comes back to the very same point select its
        // row again.
        lastScreenPosition = { -1, -1 };
        list.deselectAllRows();
    }

    juce::ListBox& list;
    juce::Point<int> lastScreenPosition { -1, -1 };
};

PluginBrowser::PluginBrowser (QuillfernEditor& owner) : editor (owner)
{
    setVisible (false);
    setWantsKeyboardFocus (true);

    search.setFont (juce::Font (14.0f));
    search.setIndents (10, 8);
    search.setTitle ("Search plugins");

    list.setModel (this);
    list.setRowHeight (34);
    list.setTitle ("Plugin list");
    hoverSelector = std::make_unique<HoverSelector> (list);

    quickScanButton.setTooltip ("List plugin names now. Each one is checked the first time you load it.");
    fullScanButton.setTooltip ("Check every plugin now. Slow. Ones that crash are skipped next time.");

    status.setFont (juce::Font (11.5f));

    for (auto* c : std::initializer_list<juce::Component*> { &search, &list, &quickScanButton, &fullScanButton, &closeButton, &status })
        addAndMakeVisible (c);

    search.onTextChange = [this]
    { refresh(); };
    // With no selection getSelectedRow() is -1, which becomes row 0, the first match. If nothing
    // matches, choose() turns row 0 down.
    search.onReturnKey = [this]
    { choose (juce::jmax (0, list.getSelectedRow())); };
    search.onEscapeKey = [this]
    { close(); };
    // A key listener is asked before the text editor itself, so Up and Down can move the selection
    // while the typing stays in the box.
    search.addKeyListener (this);

    quickScanButton.onClick = [this]
    {
        editor.proc.quickScan();
        refresh();
    };

    fullScanButton.onClick = [this]
    {
        // A fresh scan each time: a second click starts over from the first format.
        editor.proc.startFullScan();
        // Called by hand so the status changes at once and not a tick later. If no scan is running
        // by then, it refreshes the list instead and no timer is started.
        timerCallback();

        if (isScanning())
            startTimer (scanPollMs);
    };

    closeButton.onClick = [this]
    { close(); };
}

PluginBrowser::~PluginBrowser()
{
    stopTimer();
    // The search box and the list hold plain pointers to this object, so they are detached before
    // the members go.
    search.removeKeyListener (this);
    // The selector's destructor calls into the list, so it has to run while the list still exists.
    hoverSelector.reset();
    list.setModel (nullptr);
}

//==============================================================================
void PluginBrowser::open (int lane)
{
    targetLane = lane;

    // The first opening lists the installed plugins at once, without examining any.
    if (editor.proc.pluginCatalogue().isEmpty())
        editor.proc.quickScan();

    search.clear(); // the text and its undo history

    // A check the browser was closed during may have ended meanwhile.
    if (checking.has_value() && checkIsOver())
        checking.reset();

    refresh();

    if (isScanning() || isChecking())
        startTimer (scanPollMs);

    if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != this && ! isParentOf (focused))
        returnFocusTo = focused;

    setVisible (true);
    toFront (false);
    search.grabKeyboardFocus();
}

void PluginBrowser::refresh()
{
    entries = editor.proc.pluginCatalogue();
    rows.clearQuick();

    const auto query = search.getText().trim();
    int unexamined = 0;

    for (const auto& d : entries)
    {
        if (matches (d, query))
            rows.add (d);

        if (badgeFor (d) == "NEW")
            ++unexamined;
    }

    // The check a choice started stands out in the main text colour.
    status.setColour (juce::Label::textColourId, isChecking() ? editor.theme().text : editor.theme().secondaryText);

    // While a plugin is checked or a full scan runs, the timer owns the status line.
    if (isChecking())
        status.setText (checkingText(), juce::dontSendNotification);
    else if (! isScanning())
    {
        auto text = juce::String (entries.size()) + " plugins.";

        if (unexamined > 0)
            text << " " << unexamined << " not checked yet.";

        // Plugins that failed are named until the user asks for a rescan: those blacklisted and
        // those that did not answer in this session.
        auto failedFiles = editor.proc.knownPlugins.getBlacklistedFiles();
        failedFiles.addArray (editor.proc.pluginScanner.failedPlugins());
        failedFiles.removeDuplicates (false);
        juce::StringArray failed;

        for (const auto& id : failedFiles)
        {
            const auto why = editor.proc.pluginScanner.failureOf (id);
            failed.add (qf::pluginNameFromIdentifier (id) + (why.isEmpty() ? juce::String() : " (" + why + ")"));
        }

        if (! failed.isEmpty())
            text << " Failed, skipped: " << failed.joinIntoString (", ") << ".";

        if (! editor.proc.pluginScanner.isAvailable())
            text << " No scanner: plugins are checked inside this program.";

        status.setText (text, juce::dontSendNotification);
    }

    // A new list starts with nothing chosen: Return takes the first match, not whatever row
    // the earlier list had under the mouse or the keys.
    list.deselectAllRows();
    list.updateContent();
    list.repaint();
    repaint();
}

void PluginBrowser::choose (int row)
{
    // The lane count may have dropped (a restore) while the browser was open.
    if (targetLane < 0 || targetLane >= editor.lanesInUse() || row < 0 || row >= rows.size())
        return;

    const auto description = rows.getReference (row);

    // A plugin only listed so far is examined first, while the browser stays open to say so.
    const bool checked = qf::isUnexamined (description);

    if (! checked)
        close();

    const auto& lane = editor.proc.lanes[(size_t) targetLane];
    auto* before = lane.pluginPtr.load();
    editor.proc.history.load (targetLane, description, "Load " + description.name);

    if (! checked)
        return;

    checking = Check { targetLane, lane.loadGeneration.load(), before, description, juce::Time::getMillisecondCounter() };
    closeWhenChecked = true;
    status.setColour (juce::Label::textColourId, editor.theme().text);
    list.repaint();  // the row's badge
    timerCallback(); // examined on the spot (no scanner, or one that failed before): over already
}

juce::String PluginBrowser::checkingText() const
{
    if (! checking.has_value())
        return {};

    const auto seconds = (int) ((juce::Time::getMillisecondCounter() - checking->startedMs) / 1000);
    const auto timeout = editor.proc.pluginScanner.timeoutMs.load() / 1000;
    return "Checking " + checking->plugin.name + "... " + juce::String (seconds) + " s. One that does not answer in " + juce::String (timeout) + " s is skipped.";
}

bool PluginBrowser::checkIsOver() const
{
    const auto& c = *checking;
    const auto& lane = editor.proc.lanes[(size_t) c.lane];
    const auto& file = c.plugin.fileOrIdentifier;
    const auto& known = editor.proc.knownPlugins;
    const auto elapsed = (int) (juce::Time::getMillisecondCounter() - c.startedMs);

    return lane.loadGeneration.load() != c.generation                       // another load or an unload took the lane over
           || lane.pluginPtr.load() != c.before                             // it loaded
           || known.getTypeForFile (file) != nullptr                        // examined: it opens next
           || failedBefore (file)                                           // it crashed or hung
           || editor.proc.hasWarnings() || editor.dialog != nullptr         // a failure is being told
           || elapsed > editor.proc.pluginScanner.timeoutMs.load() + 10000; // nothing came of it
}

bool PluginBrowser::isScanning() const noexcept { return editor.proc.fullScan->isRunning(); }

void PluginBrowser::close()
{
    stopTimer();
    closeWhenChecked = false;
    const bool hadKeys = hasKeyboardFocus (true);
    setVisible (false);

    if (hadKeys && returnFocusTo != nullptr && returnFocusTo->isShowing())
        returnFocusTo->grabKeyboardFocus();

    returnFocusTo = nullptr;
}

juce::String PluginBrowser::emptyListText() const
{
    if (! rows.isEmpty() || isScanning())
        return {};

    // An empty catalogue calls for a scan, while an empty result only means that the search text
    // is too narrow.
    return entries.isEmpty() ? "No plugins found. Try Full Scan." : "No plugins match.";
}

//==============================================================================
void PluginBrowser::timerCallback()
{
    if (checking.has_value() && checkIsOver())
    {
        checking.reset();

        if (std::exchange (closeWhenChecked, false) && isVisible())
        {
            close();
            return;
        }

        refresh();
    }

    if (checking.has_value())
    {
        status.setText (checkingText(), juce::dontSendNotification);

        if (! isTimerRunning())
            startTimer (scanPollMs);

        return;
    }

    const auto& scan = *editor.proc.fullScan;

    if (scan.isRunning())
    {
        status.setText ("Scanning " + qf::pluginNameFromIdentifier (scan.currentFile()) + "  " + juce::String (juce::roundToInt (scan.progress() * 100.0f)) + "%",
                        juce::dontSendNotification);
        return;
    }

    // Every format is done: what the scan found is in the catalogue now.
    stopTimer();
    refresh();
}

//==============================================================================
void PluginBrowser::mouseDown (const juce::MouseEvent& e)
{
    // The second press of the double-click that opened the browser lands here: only a press
    // of its own outside the panel closes it.
    if (e.getNumberOfClicks() == 1 && ! panelBounds.contains (e.getPosition()))
        close();
}

bool PluginBrowser::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! key.getModifiers().isAnyModifierKeyDown())
    {
        close();
        return true;
    }

    // Keys not used here are passed on to the parent components.
    return false;
}

bool PluginBrowser::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    const bool up = key == juce::KeyPress (juce::KeyPress::upKey), down = key == juce::KeyPress (juce::KeyPress::downKey);

    // Returning false hands the key on to the text editor, so ordinary typing still works.
    if (! (up || down) || rows.isEmpty())
        return false;

    const int selected = list.getSelectedRow();
    // Without a selection either key picks row 0. Otherwise the ends hold: in a list of five, Down
    // on row 4 stays on row 4.
    const int row = selected < 0 ? 0 : juce::jlimit (0, rows.size() - 1, selected + (down ? 1 : -1));
    list.selectRow (row);
    return true;
}

void PluginBrowser::resized()
{
    const int W = getWidth(), H = getHeight();
    // A small editor leaves a margin of 20 on each side. The two cases meet without a jump: at a
    // height of 600 both give 560.
    const int panelHeight = H < 600 ? H - 40 : 560;
    const int panelWidth = W < 660 ? W - 40 : 620;
    panelBounds = { (W - panelWidth) / 2, (H - panelHeight) / 2, panelWidth, panelHeight };

    // Never goes below zero, even when the editor is smaller than the margins. A panel 620 wide
    // leaves 580 inside.
    const int w = juce::jmax (panelWidth, 40) - 40;
    const int h = juce::jmax (panelHeight, 40) - 40;
    juce::Rectangle<int> inner (panelBounds.getX() + 20, panelBounds.getY() + 20, w, h);

    // Buttons from the right; the title is painted at the left of the same row.
    auto top = inner.removeFromTop (juce::jmin (h, 30));
    closeButton.setBounds (top.removeFromRight (juce::jmin (w, 70)));
    top.removeFromRight (6);
    fullScanButton.setBounds (top.removeFromRight (92));
    top.removeFromRight (6);
    quickScanButton.setBounds (top.removeFromRight (98));

    inner.removeFromTop (12);
    search.setBounds (inner.removeFromTop (34));
    inner.removeFromTop (8);
    // Taken off the bottom before the list, which gets whatever height is left.
    status.setBounds (inner.removeFromBottom (22));
    list.setBounds (inner);
}

//==============================================================================
void PluginBrowser::paint (juce::Graphics& g)
{
    const auto& theme = editor.theme();

    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) (theme.isDark ? 0x8c : 0x4c)));

    // The shadow goes down before the panel, which then covers its inner part.
    juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 0x66), 24, { 0, 8 }).drawForRectangle (g, panelBounds);

    g.setColour (theme.panel);
    g.fillRoundedRectangle (panelBounds.toFloat(), 12.0f);

    // Without a lane there is no colour dot, so the title moves left into its place.
    const bool hasLane = targetLane >= 0;

    if (hasLane)
    {
        g.setColour (editor.laneColour (targetLane));
        g.fillEllipse ((float) panelBounds.getX() + 22.0f, (float) panelBounds.getY() + 28.0f, 14.0f, 14.0f);
    }

    g.setColour (theme.text);
    g.setFont (juce::Font (16.0f, juce::Font::bold).withExtraKerningFactor (0.15f));
    g.drawText (hasLane ? "LANE " + juce::String (targetLane + 1) : juce::String ("PLUGINS"),
                juce::Rectangle<int> (panelBounds.getX() + (hasLane ? 46 : 22), panelBounds.getY() + 22, 200, 26),
                juce::Justification::centredLeft);
}

// Runs after the child components have painted, so the hints lie on top of the search box and the
// list.
void PluginBrowser::paintOverChildren (juce::Graphics& g)
{
    g.setColour (editor.theme().secondaryText);

    if (search.isEmpty())
    {
        const auto box = search.getBounds();
        g.setFont (juce::Font (14.0f));
        g.drawText ("Search plugins...", box.getX() + 12, box.getY(), juce::jmax (0, box.getWidth() - 12), box.getHeight(),
                    juce::Justification::centredLeft);
    }

    if (const auto text = emptyListText(); text.isNotEmpty())
    {
        const auto area = list.getBounds();
        g.setFont (juce::Font (13.5f));
        g.drawText (text, area.withHeight (juce::jmin (area.getHeight(), 60)), juce::Justification::centred);
    }
}

juce::String PluginBrowser::badgeFor (const juce::PluginDescription& d) const
{
    if (! qf::isUnexamined (d))
        return {};

    if (checking.has_value() && checking->plugin.fileOrIdentifier == d.fileOrIdentifier)
        return "CHECKING";

    return failedBefore (d.fileOrIdentifier) ? "FAILED" : "NEW";
}

bool PluginBrowser::failedBefore (const juce::String& fileOrIdentifier) const
{
    return editor.proc.knownPlugins.getBlacklistedFiles().contains (fileOrIdentifier) || editor.proc.pluginScanner.failureOf (fileOrIdentifier).isNotEmpty() || editor.proc.fullScan->couldNotOpen (fileOrIdentifier);
}

//==============================================================================
int PluginBrowser::getNumRows() { return rows.size(); }

void PluginBrowser::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= rows.size())
        return;

    const auto& theme = editor.theme();
    const auto& d = rows.getReference (row);

    if (selected)
    {
        g.setColour (theme.control);
        g.fillRoundedRectangle (0.0f, 1.0f, (float) width, (float) height - 2.0f, 6.0f);
    }

    g.setColour (theme.text);
    g.setFont (juce::Font (14.0f));
    g.drawText (d.name, 12, 0, width - 220, height, juce::Justification::centredLeft, true);

    const auto badgeText = badgeFor (d);
    const int badgeWidth = badgeText.isEmpty() ? 0 : (badgeText == "CHECKING" ? 70 : 52);

    if (badgeWidth > 0)
    {
        const juce::Rectangle<int> r (width - 12 - badgeWidth, (height - 18) / 2, badgeWidth, 18);
        g.setColour (theme.outline);
        g.drawRoundedRectangle (r.toFloat(), 9.0f, 1.0f);
        g.setColour (theme.secondaryText);
        g.setFont (juce::Font (9.5f, juce::Font::bold));
        g.drawText (badgeText, r, juce::Justification::centred);
    }

    const auto format = d.pluginFormatName == "AudioUnit" ? juce::String ("AU") : d.pluginFormatName;
    const auto detail = d.manufacturerName.isNotEmpty() ? d.manufacturerName + "  -  " + format : format;

    g.setColour (theme.secondaryText);
    g.setFont (juce::Font (11.5f));
    g.drawText (detail, width - 210, 0, badgeWidth > 0 ? 190 - badgeWidth : 198, height, juce::Justification::centredRight, true);
}

void PluginBrowser::listBoxItemClicked (int row, const juce::MouseEvent&) { choose (row); }

void PluginBrowser::returnKeyPressed (int row) { choose (row); }
