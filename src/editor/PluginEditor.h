#pragma once

#include "editor/ChangeTracker.h"
#include "editor/GridView.h"
#include "editor/HoverTooltips.h"
#include "editor/IconButton.h"
#include "editor/LaneList.h"
#include "editor/LaneScroller.h"
#include "editor/LaneViewHost.h"
#include "editor/ModCanvas.h"
#include "editor/PluginBrowser.h"
#include "editor/PresetBar.h"
#include "editor/QuillLookAndFeel.h"
#include "editor/TitledComboBox.h"
#include "editor/TransportBar.h"
#include "editor/UpdateCheck.h"
#include "engine/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Quillfern's window. It holds no copy of the chain: it reads the processor's fields and changes
// the chain through parameter attachments, the processor's operations, and single atomic stores
// into patterns, the lane count, the current pattern and the learn target. A 16 ms timer keeps
// it in step with the audio thread; the processor's change messages re-select the lane.
class QuillfernEditor : public juce::AudioProcessorEditor,
                        private juce::Timer,
                        private juce::ChangeListener,
                        private juce::FocusChangeListener,
                        private PresetBar::Host,
                        private LaneViewHost,
                        private LaneEdits
{
public:
    explicit QuillfernEditor (QuillfernProcessor&);
    ~QuillfernEditor() override;

    void mouseDown (const juce::MouseEvent&) override;
    // Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo, Ctrl+S saves the preset, Tab moves the focus.
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override; // the focus ring
    void resized() override;
    void lookAndFeelChanged() override; // a new theme: the kept background goes

    // The background at the current size, drawn anew at `scale` image pixels per pixel: the panels
    // with their shadows, the header's mark and logo, the captions and the knob divider.
    juce::Image renderBackground (float scale = 1.0f);

    // Shows `lane` in the bottom panel and binds the lane controls to its parameters.
    void selectLane (int lane) override;
    void showSettingsMenu();
    void undo();
    void redo();
    juce::PopupMenu settingsMenu();
    void settingsMenuChosen (int result);
    // Shows the menu by `target`, or beside `screenArea`, or else at the mouse.
    void showMenu (juce::PopupMenu& menu, juce::Component* target, std::function<void (int)> onResult,
                   juce::Rectangle<int> screenArea = {}) override;

    // Knob panel and lane controls
    void updateKnobLabels();
    void updateModLabel();
    int stepsMode (int lane) const override;
    void setStepsMode (int lane, int mode);
    void setModTarget (int knob);
    void showKnobMenu (int knob);
    juce::PopupMenu knobMenu (int knob); // the menu showKnobMenu shows, also for inspection
    void knobMenuChosen (int lane, int knob, int result);

    // Patterns
    void randomizePattern();
    static juce::uint32 randomStepMask (juce::Random&);
    juce::PopupMenu patternMenu() const;
    static juce::String patternKeyTitle (int key, bool hasSteps); // "Pattern C#, holds steps"
    void showPatternMenu (int key);
    void patternMenuChosen (int key, int result);
    QuillfernProcessor::Pattern& currentPatternRecord() override;

    // Lanes
    juce::PopupMenu laneMenu (int lane);
    void laneMenuChosen (int lane, int result);
    void showLaneMenu (int lane) override;
    void toggleLaneParam (int lane, const char* suffix) override;
    void showColourMenu (int lane) override;
    void removeLane (int lane) override;
    void confirm (const juce::String& title, const juce::String& message, const juce::String& buttonText,
                  std::function<void()> onConfirm) override;
    // A question in the editor's alert slot; `onAnswer` gets the chosen button's index, or -1
    // for Escape, unless a newer dialog has taken the slot or the editor has gone.
    void ask (const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
              std::function<void (int)> onAnswer) override;
    // Shows the dialog in the alert slot; `onResult` gets its result while it is still the one there.
    void awaitDialog (std::function<void (int)> onResult) override;
    void repaintLaneViews() override; // lane list, grid, canvas and the bottom panel

    // Shows what the processor has had to report (plugins that did not open) once the editor's
    // alert slot is free.
    void showWarnings();

    // Shows the header's "UPDATE" button when the release feed names a newer version.
    void showUpdate (const qf::UpdateInfo& info);

    // Theme and zoom
    void toggleTheme();
    // Zooms the whole window to `percent` of its own size and stores the choice in "Zoom.txt".
    // The window shows at the largest zoom up to the chosen one that fits the screen it is on.
    void setZoom (int percent);
    int zoom() const noexcept { return zoomPercent; } // as shown
    bool zoomFitsScreen (int percent) const;
    // A host's scale for its display; the window shows at that scale times the zoom.
    void setScaleFactor (float newScale) override;
    const qf::Theme& theme() const noexcept override { return lookAndFeel.theme; }
    juce::Colour laneColour (int lane) const override { return juce::Colour (proc.colours[(size_t) juce::jlimit (0, qf::maxLanes - 1, lane)]); }

    // The lanes in use, 1 to 16, however the processor's count was last written.
    int lanesInUse() const noexcept override { return juce::jlimit (1, qf::maxLanes, proc.numLanes.load()); }

    // The height the window needs for the current lane count.
    int targetHeight() const;
    // The height it glides to: the target, or less where even at its zoom as shown the target
    // would not fit the screen's work area; the lane rows then scroll.
    int shownHeight() const;

    // Parameter helpers: a host-notifying change wrapped in a gesture.
    void setParameterValue (const juce::String& id, float plainValue);
    float parameterValue (const juce::String& id) const;
    bool laneHostsPlugin (int lane) const override;
    // Hosts a plugin, or keeps one that is not installed here (its description and settings).
    bool laneHoldsPlugin (int lane) const override;
    juce::String keptPluginNote (int lane) const; // what removing a kept, uninstalled plugin loses

    // What an asynchronous answer about a lane was built for. It still counts while the lane is
    // in use and has not been loaded, unloaded, moved or restored since: each of those changes
    // the lane's generation.
    struct LaneTicket
    {
        int lane = 0;
        juce::uint64 generation = 0;
    };

    LaneTicket ticketFor (int lane) const;
    bool isCurrent (const LaneTicket&) const;

    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    static constexpr int minWidth = 1100, maxWidth = 2400, defaultWidth = 1180;
    // The standalone app's header holds its transport as well, and the window is that much wider
    // at least. It opens at 1310, which still fits a 1366-pixel laptop screen with its frame and
    // leaves the preset name its full width.
    static constexpr int standaloneWidth = 1310;
    int headerExtra() const noexcept { return transportBar != nullptr ? TransportBar::width + 12 : 0; }

    static const juce::StringArray keyNames;
    static const juce::StringArray laneKnobNames;
    static const juce::StringArray laneKnobTips;

    //==============================================================================
    QuillfernProcessor& proc;
    ChangeTracker changes { proc }; // the state hashes, the baselines and the modified mark
    // Menus and the colour picker close asynchronously and use the look and feel until they
    // have gone, which can be after the editor: they keep a share of it.
    std::shared_ptr<QuillLookAndFeel> sharedLookAndFeel = std::make_shared<QuillLookAndFeel>();
    QuillLookAndFeel& lookAndFeel = *sharedLookAndFeel;
    bool darkMode = false;
    int zoomPercent = 100, chosenZoom = 100;
    float hostScale = 1.0f;
    int selectedLane = 0;
    const int laneRowHeight = 30;

    LaneList laneList { proc, *this, *this };
    GridView grid { proc, *this };
    LaneScroller laneScroller; // the lane list's and the grid's rows, scrolled together
    ModCanvas modCanvas { proc, *this };

    IconButton themeButton { IconButton::theme }, settingsButton { IconButton::settings }, randomizeButton { IconButton::die };
    PresetBar presetBar { proc, changes, *this };
    juce::TextButton updateButton;
    std::unique_ptr<TransportBar> transportBar; // the standalone app's own transport
    juce::TextButton liveButton { "LIVE" }, bypassButton { "BYPASS" }, clearButton { "CLEAR" };
    TitledComboBox rateBox;
    juce::Slider mixSlider, swingSlider;
    juce::Label latencyLabel;
    std::array<juce::TextButton, qf::numPatterns> patternButtons;
    juce::Label modLabel;
    TitledComboBox modSourceBox, modRateBox;
    juce::Slider modDepthSlider;
    juce::TextButton openButton { "OPEN" }, mapButton { "MAP" }, onButton { "ON" }, parallelButton { "PAR" },
        sidechainButton { "SC" }, phaseButton { "PHASE" };
    juce::TextButton stepsAudioButton { "AUDIO" }, stepsTailsButton { "TAILS" }, stepsPluginButton { "PLUGIN" };
    std::array<juce::Slider, qf::knobsPerLane> knobs;
    std::array<juce::Slider, 6> laneKnobs;
    std::array<juce::Label, qf::knobsPerLane> knobLabels;
    std::array<juce::Label, 6> laneKnobLabels;
    TitledComboBox mixModeBox;
    PluginBrowser browser { *this };
    qf::HoverTooltips tooltipWindow { *this, 700 };
    std::unique_ptr<juce::AlertWindow> dialog; // the window's one alert slot: questions, warnings, the preset name
    juce::Image logo;
    // The panels and everything on them, drawn once: the window's top and bottom rows, which only
    // the width and the theme change (see paintBackground).
    juce::Image backgroundTop, backgroundBottom;
    int backgroundWidth = 0, backgroundTopRows = 0, backgroundBottomRows = 0;
    float backgroundScale = 0.0f;
    int backgroundRenders = 0; // how often the background was drawn anew, for tests

    juce::Rectangle<int> headerArea, lanesArea, modArea, bottomArea, logoArea, mixCaptionArea, swingCaptionArea,
        patternCaptionArea, laneTitleArea, stepsCaptionArea, knobDivider, pluginCaptionArea, laneCaptionArea;

    std::unique_ptr<QuillfernProcessor::Pattern> patternClipboard;
    int lastStep = -2, lastPattern = -1;
    int tickCount = 0, ticksSinceReadouts = 0;
    bool showFocusRing = false; // from a Tab until the next mouse press

    struct ClickWatcher : juce::MouseListener
    {
        explicit ClickWatcher (QuillfernEditor& e) : editor (e) {}
        void mouseDown (const juce::MouseEvent&) override;
        QuillfernEditor& editor;
    };

    ClickWatcher clickWatcher { *this };

    // The window's size limits, in the editor's own pixels. The editor's corner and the standalone
    // window's content check the editor's own bounds; the framework's standalone window (JUCE
    // 7.0.5) checks the size it shows on screen against the same limits, unscaled. A size that
    // is not the editor's own bounds is taken as shown, so the limits scale with the zoom there too.
    struct SizeLimits : juce::ComponentBoundsConstrainer
    {
        explicit SizeLimits (juce::Component& e) : editor (e) {}
        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous, const juce::Rectangle<int>& limits,
                          bool top, bool left, bool bottom, bool right) override;
        juce::Component& editor;
    };

    SizeLimits sizeLimits { *this };

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    std::vector<std::unique_ptr<SliderAttachment>> globalSliderAttachments, laneSliderAttachments;
    std::vector<std::unique_ptr<ButtonAttachment>> globalButtonAttachments, laneButtonAttachments;
    std::vector<std::unique_ptr<ComboBoxAttachment>> globalComboAttachments, laneComboAttachments;

private:
    void createControls();
    void setUpGlobalControls();
    void setUpLaneControls();
    void applyTheme();
    void applyScale();
    void fitZoom();                                         // the zoom as shown follows the screen the window is on
    std::optional<juce::Rectangle<int>> screenArea() const; // that screen's work area, while on one
    void setUpKeyboard();
    void moveFocus (bool forward);
    bool stepPatternKey (const juce::KeyPress&);
    juce::Component* focusRingTarget() const; // the focused control while the ring shows, or nullptr
    void globalFocusChanged (juce::Component*) override;
    void layOutHeader();
    void layOutLanesPanel();
    void layOutModPanel();
    void layOutBottomPanel();
    void paintBackground (juce::Graphics&);
    void paintBackgroundShapes (juce::Graphics&);
    void paintPanels (juce::Graphics&);
    void paintDecoration (juce::Graphics&);
    void paintLaneTitle (juce::Graphics&);
    void glideHeight();
    void followPattern();
    void updateMeters (int ticksSinceLastReadout);
    void updateLatencyLabel();
    void updateModRing();
    void lightStepsButtons();
    void showStateChange();
    void afterHistoryStep();
    int shownLane() const override { return selectedLane; }
    int rowHeight() const noexcept override { return laneRowHeight; }
    int scrollOffset() const noexcept override { return laneScroller.offset(); }
    bool scrollWheel (const juce::MouseWheelDetails& wheel) override { return laneScroller.wheelMoved (wheel); }
    void stepsEdited() override { modCanvas.repaint(); }
    void addLane() override;
    void moveLane (int from, int to) override;
    void toggleLaneOn (int lane) override;
    void openBrowser (int lane) override { browser.open (lane); }
    void openPluginWindow (int lane) override { proc.showPluginWindow (lane); }
    juce::AlertWindow& openDialog (const juce::String& title, const juce::String& message) override;
    juce::AlertWindow* openedDialog() const override { return dialog.get(); }
    void closeDialog() override { dialog.reset(); }
    void armLearn (int knob);
    void resetKnobsToDefault (int lane);
    void clearAttachments (bool lane, bool global);
    juce::String knobText (int knob, double value) const;
    std::optional<double> typedKnobValue (int knob, const juce::String& text) const;
    juce::AudioProcessorParameter* linkedParameter (int lane, int knob) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillfernEditor)
};

// Fits a knob caption into its label: bold 11 for all, a caption too wide cut with an ellipsis.
void fitCaption (juce::Label& label);

// Plugins often print numbers with six decimals ("10.000000 ms", "767.924011"), which do not fit
// a knob's narrow box: the leading number is shown to about four significant digits, without
// trailing zeros. The rest of the text stays as the plugin wrote it.
juce::String compactValueText (const juce::String& text);
