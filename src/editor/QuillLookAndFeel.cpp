#include "editor/QuillLookAndFeel.h"

// Placeholder until the look and feel is drawn: the framework's drawing in the theme's colours.
void QuillLookAndFeel::setTheme (const qf::Theme& newTheme) { theme = newTheme; }

void QuillLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& b, const juce::Colour& c, bool h, bool d)
{
    LookAndFeel_V4::drawButtonBackground (g, b, c, h, d);
}
juce::Font QuillLookAndFeel::getTextButtonFont (juce::TextButton& b, int h) { return LookAndFeel_V4::getTextButtonFont (b, h); }
void QuillLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& w, const juce::Rectangle<int>& r, juce::TextLayout& t)
{
    LookAndFeel_V4::drawAlertBox (g, w, r, t);
}
int QuillLookAndFeel::getAlertWindowButtonHeight() { return 30; }
juce::Font QuillLookAndFeel::getAlertWindowTitleFont() { return LookAndFeel_V4::getAlertWindowTitleFont(); }
juce::Font QuillLookAndFeel::getAlertWindowMessageFont() { return LookAndFeel_V4::getAlertWindowMessageFont(); }
juce::Font QuillLookAndFeel::getAlertWindowFont() { return LookAndFeel_V4::getAlertWindowFont(); }
void QuillLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int w, int h, juce::TextEditor& e) { LookAndFeel_V4::fillTextEditorBackground (g, w, h, e); }
void QuillLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int w, int h, juce::TextEditor& e) { LookAndFeel_V4::drawTextEditorOutline (g, w, h, e); }
void QuillLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int w, int h) { LookAndFeel_V4::drawPopupMenuBackground (g, w, h); }
void QuillLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool sep, bool active, bool hi, bool ticked,
                                          bool sub, const juce::String& text, const juce::String& key, const juce::Drawable* icon, const juce::Colour* colour)
{
    LookAndFeel_V4::drawPopupMenuItem (g, area, sep, active, hi, ticked, sub, text, key, icon, colour);
}
juce::Font QuillLookAndFeel::getPopupMenuFont() { return LookAndFeel_V4::getPopupMenuFont(); }
void QuillLookAndFeel::drawComboBox (juce::Graphics& g, int w, int h, bool down, int bx, int by, int bw, int bh, juce::ComboBox& c)
{
    LookAndFeel_V4::drawComboBox (g, w, h, down, bx, by, bw, bh, c);
}
juce::Font QuillLookAndFeel::getComboBoxFont (juce::ComboBox& c) { return LookAndFeel_V4::getComboBoxFont (c); }
void QuillLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int w, int h, float p, float mn, float mx,
                                         juce::Slider::SliderStyle s, juce::Slider& sl)
{
    LookAndFeel_V4::drawLinearSlider (g, x, y, w, h, p, mn, mx, s, sl);
}
void QuillLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int w, int h, float p, float a, float b, juce::Slider& s)
{
    LookAndFeel_V4::drawRotarySlider (g, x, y, w, h, p, a, b, s);
}
juce::Label* QuillLookAndFeel::createSliderTextBox (juce::Slider& s) { return LookAndFeel_V4::createSliderTextBox (s); }
void QuillLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox& b, juce::Graphics& g, const juce::Path& p, juce::Image& i)
{
    LookAndFeel_V4::drawCallOutBoxBackground (b, g, p, i);
}
