#include "editor/EditorKit.h"

#include <vector>

// The knob boxes are editable: what a person types must be read the way the box shows it.
// Text goes in through the slider's own value box, as typing and pressing return does.

using namespace qftest;

namespace
{
juce::Label* valueBox (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}

// Opens the box's text editor, types over its text (all selected) and presses return.
void typeInto (juce::Slider& slider, const juce::String& text)
{
    auto* box = valueBox (slider);
    ASSERT_NE (box, nullptr);
    ASSERT_TRUE (box->isEditable());
    box->showEditor();
    auto* editor = box->getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    editor->insertTextAtCaret (text);
    editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

    // The text editor reports return through a posted message.
    for (int waited = 0; box->getCurrentTextEditor() != nullptr && waited < 1000; ++waited)
        runMessageLoop (1);

    ASSERT_EQ (box->getCurrentTextEditor(), nullptr);
}

// ZamEQ2 in lane 0 with a frequency (20 to 14000 Hz) and a gain (-50 to 20 dB) on knobs 0 and 1.
struct TypingFixture : EditorFixture
{
    TypingFixture()
    {
        auto& proc = *p;
        if (! loadAndWait (proc, 0, describeBundle ("/usr/lib/vst3/ZamEQ2.vst3")))
            return;

        hosted = proc.lanes[0].plugin.get();
        frequency = parameterIndex (*hosted, "Frequency 1");
        gain = parameterIndex (*hosted, "Boost/Cut 1");
        proc.mapKnob (0, 0, frequency);
        proc.mapKnob (0, 1, gain);
        runMessageLoop (50); // the change message re-selects the lane
    }

    // A box by name (a lane knob's caption, or "FREQUENCY" and "GAIN" for the linked knobs 0 and 1)
    // with the value it stands for: the lane parameter's own, or the hosted parameter's as the
    // plugin's own text for the knob's value reads.
    struct Box
    {
        juce::Slider& slider;
        std::function<void (double)> set;
        std::function<double()> get;
    };

    Box box (const juce::String& name)
    {
        static const char* suffixes[] = { "inGain", "attack", "release", "out", "pan", "mix" };

        if (const int k = QuillfernEditor::laneKnobNames.indexOf (name); k >= 0)
        {
            auto& param = *p->apvts.getParameter (qf::lid (0, suffixes[k]));
            return { editor->laneKnobs[(size_t) k],
                     [&param] (double v)
                     { param.setValueNotifyingHost (param.convertTo0to1 ((float) v)); },
                     [&param]
                     { return (double) param.convertFrom0to1 (param.getValue()); } };
        }

        const int knob = name == "FREQUENCY" ? 0 : 1;
        auto* target = hosted->getParameters()[knob == 0 ? frequency : gain];
        auto& param = *p->apvts.getParameter (qf::kid (0, knob));
        return { editor->knobs[(size_t) knob],
                 [&param, target] (double v)
                 { param.setValueNotifyingHost (target->getValueForText (juce::String (v))); },
                 [&param, target]
                 { return target->getText (param.getValue(), 1024).getDoubleValue(); } };
    }

    juce::AudioPluginInstance* hosted = nullptr;
    int frequency = -1, gain = -1;
};
} // namespace

//==============================================================================
TEST (EditorKnobText, TypedTextIsReadAsTheBoxShowsIt)
{
    TypingFixture f;
    ASSERT_NE (f.hosted, nullptr) << "zam-plugins should be installed";
    ASSERT_GE (f.frequency, 0);
    ASSERT_GE (f.gain, 0);

    struct Case
    {
        const char* box;
        double start;
        const char* typed;
        double expected;
    };

    // Text that is no number leaves the value where it was; out-of-range numbers clamp.
    const Case cases[] = {
        { "MIX", 1.0, "50", 0.5 },
        { "MIX", 1.0, "50%", 0.5 },
        { "MIX", 1.0, " 25 % ", 0.25 },
        { "MIX", 0.3, "150", 1.0 },
        { "MIX", 0.3, "-5", 0.0 },
        { "MIX", 0.3, "abc", 0.3 },
        { "PAN", 0.0, "L 25", -0.25 },
        { "PAN", 0.0, "R 100", 1.0 },
        { "PAN", 0.0, "l25", -0.25 },
        { "PAN", 0.4, "C", 0.0 },
        { "PAN", 0.0, "-25", -0.25 },
        { "PAN", 0.0, "25", 0.25 },
        { "PAN", 0.0, "L 200", -1.0 },
        { "PAN", 0.4, "left", 0.4 },
        { "IN", 0.0, "-6", -6.0 },
        { "IN", 0.0, "-6 dB", -6.0 },
        { "IN", 0.0, "-6dB", -6.0 },
        { "IN", 0.0, "+3.5 db", 3.5 },
        { "IN", 0.0, "40 dB", 24.0 },
        { "IN", 0.0, "-inf", -24.0 },
        { "IN", 5.0, "loud", 5.0 },
        { "OUT", 0.0, "-12 dB", -12.0 },
        { "OUT", 5.0, "", 5.0 },
        { "ATTACK", 3.0, "120 ms", 120.0 },
        { "ATTACK", 3.0, "120ms", 120.0 },
        { "ATTACK", 3.0, "7.5", 7.5 },
        { "ATTACK", 3.0, "0", 0.1 },
        { "ATTACK", 3.0, "fast", 3.0 },
        { "RELEASE", 40.0, "250 ms", 250.0 },
        { "RELEASE", 40.0, "5000ms", 2000.0 },
        { "ATTACK", 3.0, "0.5 s", 500.0 },
        { "RELEASE", 40.0, "1.5s", 1500.0 },
        { "RELEASE", 40.0, "0.25 S", 250.0 },
        { "RELEASE", 40.0, "s", 40.0 },
        { "FREQUENCY", 500.0, "440", 440.0 },
        { "FREQUENCY", 500.0, "440 Hz", 440.0 },
        { "FREQUENCY", 500.0, "440Hz", 440.0 },
        { "FREQUENCY", 500.0, "1234.5 Hz", 1234.5 },
        { "FREQUENCY", 500.0, "20000", 14000.0 },
        { "FREQUENCY", 500.0, "5 Hz", 20.0 },
        { "FREQUENCY", 500.0, "abc", 500.0 },
        { "FREQUENCY", 500.0, "Hz", 500.0 },
        { "GAIN", 0.0, "-6 dB", -6.0 },
        { "GAIN", 0.0, "-6dB", -6.0 },
        { "GAIN", 0.0, "12.5", 12.5 },
        { "GAIN", 0.0, "-60 dB", -50.0 },
    };

    for (const auto& c : cases)
    {
        auto box = f.box (c.box);
        box.set (c.start);
        ASSERT_NEAR (box.get(), c.start, 1e-3) << c.box;
        typeInto (box.slider, c.typed);
        EXPECT_NEAR (box.get(), c.expected, 1e-3 * juce::jmax (1.0, std::abs (c.expected))) << c.box << " typed \"" << c.typed << "\"";
        EXPECT_EQ (valueBox (box.slider)->getText(), box.slider.getTextFromValue (box.slider.getValue())) << c.box << " shows its new value";
    }
}

// Every box reads back its own text: typing what a box showed brings the value back there.
TEST (EditorKnobText, EveryBoxReadsBackWhatItShows)
{
    TypingFixture f;
    ASSERT_NE (f.hosted, nullptr) << "zam-plugins should be installed";
    f.p->mapKnob (0, 2, parameterIndex (*f.hosted, "Master Gain"));
    runMessageLoop (50);

    std::vector<juce::Slider*> boxes;

    for (int k = 0; k < 3; ++k)
        boxes.push_back (&f->knobs[(size_t) k]);

    for (auto& knob : f->laneKnobs)
        boxes.push_back (&knob);

    for (auto* slider : boxes)
    {
        for (const double position : { 0.0, 0.13, 0.5, 0.77, 1.0 })
        {
            slider->setValue (slider->proportionOfLengthToValue (position));
            const auto shown = valueBox (*slider)->getText();
            slider->setValue (slider->proportionOfLengthToValue (position < 0.5 ? 0.9 : 0.1));
            ASSERT_NE (valueBox (*slider)->getText(), shown);

            typeInto (*slider, shown);
            EXPECT_EQ (valueBox (*slider)->getText(), shown) << slider->getTooltip() << " at " << position;
        }
    }
}

namespace
{
// A hosted parameter whose values are words, long and short, cut to the length a host asks for
// as the framework's VST3 hosting cuts them.
class WordsParameter : public juce::AudioPluginInstance::HostedParameter
{
public:
    explicit WordsParameter (juce::StringArray wordsToUse) : words (std::move (wordsToUse)) {}

    juce::String getParameterID() const override { return "amp"; }
    float getValue() const override { return value; }
    void setValue (float newValue) override { value = newValue; }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int maximumLength) const override { return juce::String ("Amp").substring (0, maximumLength); }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String& text) const override { return (float) juce::jmax (0, words.indexOf (text)) / (float) (words.size() - 1); }
    int getNumSteps() const override { return words.size(); }

    juce::String getText (float normalised, int maximumLength) const override
    {
        return words[juce::jlimit (0, words.size() - 1, juce::roundToInt (normalised * (float) (words.size() - 1)))].substring (0, maximumLength);
    }

    juce::StringArray words;
    float value = 0.0f;
};

// What the box draws of its text: the glyphs the framework lays out in it.
juce::String drawnText (juce::Label& box, float& horizontalScale)
{
    const auto area = box.getBorderSize().subtractedFrom (box.getLocalBounds()).toFloat();
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (box.getFont(), box.getText(), area.getX(), area.getY(), area.getWidth(), area.getHeight(), box.getJustificationType(),
                          1, box.getMinimumHorizontalScale());

    juce::String text;
    float natural = 0.0f, laidOut = 0.0f;

    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& glyph = glyphs.getGlyph (i);
        text += juce::String::charToString (glyph.getCharacter());
        laidOut += glyph.getRight() - glyph.getLeft();
        natural += box.getFont().getStringWidthFloat (juce::String::charToString (glyph.getCharacter()));
    }

    horizontalScale = natural > 0.0f ? laidOut / natural : 1.0f;
    return text;
}
} // namespace

// A hosted value is shown whole when it fits its box; a longer one is squeezed a little at most
// and then ends in an ellipsis, never cut mid-word without one.
TEST (EditorKnobText, LongValuesEndInAnEllipsisOrFit)
{
    const juce::StringArray words { "Off", "1959 Bassman", "British Plexi Lead Channel", "Blackface Deluxe Reverb Vibrato", "Tweed" };
    EditorFixture f;
    auto plugin = std::make_unique<FakeInstance> ("Amp Sim");
    plugin->addHostedParameter (std::make_unique<WordsParameter> (words));
    installPlugin (*f.p, 0, std::move (plugin));
    f.p->mapKnob (0, 0, 0);
    f->selectLane (0);

    auto& knob = f->knobs[0];
    auto* box = valueBox (knob);
    ASSERT_NE (box, nullptr);

    for (int i = 0; i < words.size(); ++i)
    {
        SCOPED_TRACE (words[i]);
        knob.setValue ((double) i / (double) (words.size() - 1), juce::sendNotificationSync);
        EXPECT_EQ (box->getText(), words[i]) << "the box holds the plugin's whole text";

        float scale = 1.0f;
        const auto drawn = drawnText (*box, scale);
        const bool fits = box->getFont().getStringWidthFloat (words[i]) <= (float) box->getBorderSize().subtractedFrom (box->getLocalBounds()).getWidth();

        if (fits)
            EXPECT_EQ (drawn, words[i]);
        else
            EXPECT_TRUE (drawn == words[i] || (drawn.endsWith ("...") && words[i].startsWith (drawn.dropLastCharacters (3).trimEnd()))) << drawn;

        EXPECT_GE (scale, QuillLookAndFeel::minimumValueScale - 0.01f) << drawn;
    }

    // In a knob cell of the default window one of these must be cut: the test shows the rule.
    knob.setValue (0.75, juce::sendNotificationSync);
    float scale = 1.0f;
    EXPECT_TRUE (drawnText (*box, scale).endsWith ("...")) << box->getWidth() << " pixels wide";

    // For a person to look at, in both themes.
    for (const bool dark : { false, true })
    {
        if (f->darkMode != dark)
            f->toggleTheme();

        snapshot (*f, juce::String ("knob-long-value-") + (dark ? "dark" : "light"));
    }
}
