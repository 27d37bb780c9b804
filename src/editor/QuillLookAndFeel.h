#pragma once

#include "editor/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Draws every control of the editor flat and rounded in the colours of the current theme.
// Set on the editor, so child components, menus, alerts, tooltips and call-outs inherit it.
class QuillLookAndFeel : public juce::LookAndFeel_V4
{
public:
    QuillLookAndFeel() = default;
    ~QuillLookAndFeel() override = default;

    // Copies the theme and publishes its colours to the framework's colour ids. Does not
    // repaint: callers follow with sendLookAndFeelChange.
    void setTheme (const qf::Theme& newTheme);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;

    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea, juce::TextLayout&) override;
    // An alert's buttons keep room around their body for the focus ring, which the focused one
    // wears from the moment the alert opens: Return presses it.
    int getAlertWindowButtonHeight() override;
    juce::Array<int> getWidthsForTextButtons (juce::AlertWindow&, const juce::Array<juce::TextButton*>&) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    // The menu's rounded panel; a menu window that cannot be transparent (no compositor) gets
    // square corners in the panel's colour instead of whatever the window held there.
    void drawMenuPanel (juce::Graphics&, int width, int height, bool opaqueWindow);
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    static constexpr float minimumValueScale = 0.8f; // how far a knob's value may be squeezed to fit

    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override;

    // The shadow under a knob's body: the framework's DropShadow, black at `alpha`, radius 6,
    // offset (0, 2), for the circle in `body`. Blurring it is most of what drawing a knob costs,
    // and every knob of one size has the same, so the blurred mask is kept for the last body.
    void drawKnobShadow (juce::Graphics&, juce::Rectangle<float> body, float alpha);

    qf::Theme theme {};        // all zero until setTheme
    int knobShadowRenders = 0; // how often the knob shadow was blurred anew, for tests

private:
    juce::Rectangle<float> knobShadowBody; // the body knobShadow was blurred for
    juce::Image knobShadow;
};
