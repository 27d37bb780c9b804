/*
 * Checks how the plug-in editor looks: the stored dark or light choice, the colours and shapes the
 * look and feel draws, the icon buttons, and the alerts. Most tests follow one path: a look and
 * feel is given a theme, a control is attached to it and rendered to an off-screen image, and
 * single pixels are compared with colours taken from that same theme. Sample points are worked out
 * from the control's size, so bounds and expected pixels have to change together. Look and feel
 * objects are declared ahead of the controls that use them, and controls are detached before both
 * go out of scope. The tests at the end run a whole editor through a fixture and need its message
 * loop to run between steps.
 */
#include "editor/EditorKit.h"
#include "editor/IconButton.h"
#include "editor/QuillLookAndFeel.h"
#include "editor/Theme.h"

#include <cmath>
#include <functional>

namespace
{
// A folder of this test process's own: tests running beside it in other processes pick their
// own, where a name that merely does not exist yet could be picked by two at once.
juce::File freshFolder (const juce::String& name)
{
    // The folder exists on return, so a test can write into it at once. Removing it is the
    // caller's job.
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name + "-" + juce::Uuid().toString());
    folder.createDirectory();
    return folder;
}

// Renders at scale 1, so a pixel position in the image is the same as a position in the component.
// Where a non-opaque component paints nothing, the image stays transparent, which the alpha checks
// rely on.
juce::Image paint (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); }

// Colours painted into an image pass through premultiplied storage, so channels may be off by one or two.
::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    // Channels are unsigned bytes, but subtracting them promotes to int, so a painted 10 against
    // an expected 12 gives -2 rather than wrapping to 254. Alpha counts like any other channel.
    const int diffs[] = { actual.getAlpha() - expected.getAlpha(), actual.getRed() - expected.getRed(),
                          actual.getGreen() - expected.getGreen(), actual.getBlue() - expected.getBlue() };
    for (auto d : diffs)
        if (std::abs (d) > tolerance)
            return ::testing::AssertionFailure() << "painted " << actual.toDisplayString (true)
                                                 << ", expected " << expected.toDisplayString (true);
    // Reached when all four channels are within the tolerance. The failure above carries both
    // colours, so a bare EXPECT_TRUE still reports what was painted.
    return ::testing::AssertionSuccess();
}

// Returns a reference to one of the two shared theme objects, so the result outlives any look and
// feel set from it.
const qf::Theme& themeNamed (bool dark) { return dark ? qf::darkTheme : qf::lightTheme; }

// A look and feel that already has its theme. Declare it before the components that use it: locals
// are destroyed in reverse order, so it then outlives them.
struct Themed
{
    explicit Themed (bool dark) { laf.setTheme (themeNamed (dark)); }
    QuillLookAndFeel laf;
};
} // namespace

//==============================================================================
TEST (ThemeFile, OnlyTheExactWordDarkChoosesTheDarkTheme)
{
    // One state of the theme file and the answer expected for it. The prepare step is given the
    // path of Theme.txt itself, not its folder, so it can write a file there, leave it missing or
    // put a folder in its place.
    struct Case
    {
        const char* label;
        std::function<void (const juce::File&)> prepare;
        bool dark;
    };

    // Builds a prepare step that writes the text as it stands: no Unicode conversion, no header
    // and, with a null line ending, no change to line breaks. The step keeps the pointer rather
    // than a copy, which holds because the callers pass string literals.
    const auto write = [] (const char* text)
    { return [text] (const juce::File& f)
      { f.replaceWithText (text, false, false, nullptr); }; };

    // White space around the word is accepted, while another case or a longer word such as
    // "darker" is not. Whatever cannot be read as the word, including a missing file or a folder,
    // ends up light.
    const Case cases[] = {
        { "dark", write ("dark"), true },
        { "dark with line break", write ("dark\n"), true },
        { "dark with spaces", write ("  dark  "), true },
        { "capitalised", write ("Dark"), false },
        { "light", write ("light"), false },
        { "darker", write ("darker"), false },
        { "empty", write (""), false },
        { "missing", [] (const juce::File&) {}, false },
        { "folder in its place", [] (const juce::File& f)
          { f.createDirectory(); },
          false },
    };

    for (const auto& c : cases)
    {
        // A new folder for each case keeps the Theme.txt of one case from answering for the next,
        // which matters most for the row that writes nothing.
        const auto folder = freshFolder ("quill-theme");
        c.prepare (folder.getChildFile ("Theme.txt"));
        EXPECT_EQ (qf::readDarkModeChoice (folder), c.dark) << c.label;
        folder.deleteRecursively();
    }
}

TEST (ThemeFile, WritingStoresTheBareWordAndReadsBack)
{
    const auto folder = freshFolder ("quill-theme");

    // The last step writes "dark" over "light", a shorter word over a longer one. If the old
    // content were not cut off, the file would end as "darkt" and both the text and size checks
    // would fail.
    for (bool dark : { true, false, true })
    {
        ASSERT_TRUE (qf::writeDarkModeChoice (folder, dark));

        juce::MemoryBlock bytes;
        // Reads raw bytes instead of text, so extra bytes around the word show up in the size.
        ASSERT_TRUE (folder.getChildFile ("Theme.txt").loadFileAsData (bytes));
        EXPECT_EQ (bytes.toString().toStdString(), dark ? "dark" : "light");
        EXPECT_EQ (bytes.getSize(), dark ? 4u : 5u); // no byte-order mark, no line break
        EXPECT_EQ (qf::readDarkModeChoice (folder), dark);
    }

    folder.deleteRecursively();
}

//==============================================================================
TEST (LookAndFeel, SetThemePublishesTheThemeColours)
{
    using T = qf::Theme;
    // Ties a framework colour id to the theme colour it should carry. The colour is a function of
    // the theme, so one table serves both dark and light.
    struct Entry
    {
        int id;
        const char* name;
        std::function<juce::Colour (const T&)> colour;
    };

    // Some rows are not plain copies of a theme colour. Alpha 0x66 is 102 of 255, or 40 percent,
    // and 0x99 is 60 percent; a default-constructed colour is fully transparent, which leaves the
    // slider's text box without an outline; and the tooltip text is white in both themes.
    const Entry table[] = {
        { juce::ResizableWindow::backgroundColourId, "window background", [] (const T& t)
          { return t.background; } },
        { juce::ComboBox::backgroundColourId, "combo background", [] (const T& t)
          { return t.panel; } },
        { juce::ComboBox::arrowColourId, "combo arrow", [] (const T& t)
          { return t.secondaryText; } },
        { juce::PopupMenu::backgroundColourId, "menu background", [] (const T& t)
          { return t.panel.withAlpha ((juce::uint8) 0xFC); } },
        { juce::PopupMenu::highlightedBackgroundColourId, "menu highlight", [] (const T& t)
          { return t.control; } },
        { juce::TextButton::buttonColourId, "button off", [] (const T& t)
          { return t.control; } },
        { juce::TextButton::buttonOnColourId, "button on", [] (const T& t)
          { return t.text; } },
        { juce::TextButton::textColourOnId, "button text on", [] (const T& t)
          { return t.panel; } },
        { juce::Slider::textBoxOutlineColourId, "slider box outline", [] (const T&)
          { return juce::Colour(); } },
        { juce::Slider::backgroundColourId, "slider background", [] (const T& t)
          { return t.outline; } },
        { juce::TextEditor::backgroundColourId, "editor background", [] (const T& t)
          { return t.control; } },
        { juce::TextEditor::highlightColourId, "editor highlight", [] (const T& t)
          { return t.secondaryText.withAlpha ((juce::uint8) 0x66); } },
        { juce::TextEditor::focusedOutlineColourId, "editor focus", [] (const T& t)
          { return t.secondaryText; } },
        { juce::ScrollBar::thumbColourId, "scroll thumb", [] (const T& t)
          { return t.secondaryText.withAlpha ((juce::uint8) 0x99); } },
        { juce::AlertWindow::outlineColourId, "alert outline", [] (const T& t)
          { return t.outline; } },
        { juce::TooltipWindow::backgroundColourId, "tooltip background", [] (const T& t)
          { return t.contrast; } },
        { juce::TooltipWindow::textColourId, "tooltip text", [] (const T&)
          { return juce::Colours::white; } },
    };

    // One object goes through both themes, so the second pass also shows that setTheme replaces
    // the colours left by the first. Nothing is painted here, so colours are compared exactly.
    QuillLookAndFeel laf;
    for (bool dark : { true, false })
    {
        const auto& theme = themeNamed (dark);
        laf.setTheme (theme);
        EXPECT_EQ (laf.theme.isDark, dark);

        for (const auto& e : table)
            EXPECT_EQ (laf.findColour (e.id).getARGB(), e.colour (theme).getARGB()) << e.name << (dark ? " (dark)" : " (light)");
    }
}

//==============================================================================
TEST (LookAndFeel, TextButtonFillFollowsToggleStateAndStepsDot)
{
    // The two inputs that decide a button's look here. They are independent, so all four
    // combinations are drawn in each theme.
    struct Case
    {
        bool on, hasSteps;
    };

    for (bool dark : { false, true })
    {
        Themed themed (dark);
        const auto& t = themed.laf.theme;

        for (auto c : { Case { false, false }, Case { true, false }, Case { false, true }, Case { true, true } })
        {
            // A new button for each combination, so no toggle state or property carries over from
            // the one before.
            juce::TextButton button;
            button.setLookAndFeel (&themed.laf);
            button.setBounds (0, 0, 60, 24);
            button.setToggleState (c.on, juce::dontSendNotification);
            // The property is left unset for buttons without steps, so those cases also check that
            // a missing property means no dot.
            if (c.hasSteps)
                button.getProperties().set ("hasSteps", true);

            const auto image = paint (button);
            // An "on" button is filled with the text colour, the reverse of an "off" one, and its
            // dot switches to the panel colour to stay visible on that fill.
            const auto fill = c.on ? t.text : t.control;
            const auto label = juce::String (dark ? "dark" : "light") + (c.on ? " on" : " off") + (c.hasSteps ? " with steps" : "");

            // The button has no text, so (8, 8) holds plain fill, well clear of the rounded
            // corner. The next check, at (0, 12), is on the left edge at mid-height, where the
            // outline runs.
            EXPECT_TRUE (near (image.getPixelAt (8, 8), fill)) << label;
            EXPECT_TRUE (near (image.getPixelAt (0, 12), t.outline)) << label;

            // The dot sits centred 4.5 px above the bottom edge.
            const auto dotColour = ! c.hasSteps ? fill : (c.on ? t.panel : t.secondaryText);
            // With a height of 24 the dot's centre is at y = 24 - 4.5 = 19.5, the middle of pixel
            // row 19, and x = 30 is half the width. Without steps the same pixel has to show the
            // fill.
            EXPECT_TRUE (near (image.getPixelAt (30, 19), dotColour)) << label;

            // Detached before the button and the look and feel are destroyed, so nothing still
            // refers to the look and feel when it goes.
            button.setLookAndFeel (nullptr);
        }
    }
}

TEST (LookAndFeel, DisabledButtonDimsItsFillButNotItsOutline)
{
    Themed themed (true);
    const auto& t = themed.laf.theme;

    // The parent is there just to be disabled. It has no look and feel of its own, and the
    // snapshots are taken of the button.
    juce::Component parent;
    parent.setBounds (0, 0, 60, 24);
    juce::TextButton button;
    parent.addAndMakeVisible (button);
    button.setLookAndFeel (&themed.laf);
    button.setBounds (parent.getLocalBounds());

    // Disabling the parent must dim the button just as disabling the button itself does.
    for (auto* toDisable : { static_cast<juce::Component*> (&button), &parent })
    {
        // A component reports itself enabled only if its parents are too, so the second pass dims
        // the button without touching the button's own flag.
        toDisable->setEnabled (false);
        const auto image = paint (button);
        // Fill and outline are checked separately because they behave differently: the fill keeps
        // 40 percent of its alpha, while the outline stays at full strength on the left and top
        // edges.
        EXPECT_TRUE (near (image.getPixelAt (8, 8), t.control.withMultipliedAlpha (0.4f)));
        EXPECT_TRUE (near (image.getPixelAt (0, 12), t.outline));
        EXPECT_TRUE (near (image.getPixelAt (30, 0), t.outline));
        // Enabled again before the next pass; otherwise the button would still be disabled when
        // the parent's effect is tested, and the second pass would prove nothing.
        toDisable->setEnabled (true);
    }

    // With both enabled again the full fill has to return, which shows that the dimming follows
    // the state at the time of painting.
    EXPECT_TRUE (near (paint (button).getPixelAt (8, 8), t.control));
    button.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, ConnectedEdgesHaveSquareCorners)
{
    // Connection flags and which sides should lose their rounding. A side joined to a neighbour is
    // square so that the two buttons meet without a notch.
    struct Case
    {
        int flags;
        bool squareLeft, squareRight;
    };

    Themed themed (false);
    const Case cases[] = {
        { 0, false, false },
        { juce::Button::ConnectedOnLeft, true, false },
        { juce::Button::ConnectedOnRight, false, true },
        { juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight, true, true },
    };

    for (const auto& c : cases)
    {
        juce::TextButton button;
        button.setLookAndFeel (&themed.laf);
        button.setBounds (0, 0, 40, 20);
        button.setConnectedEdges (c.flags);
        const auto image = paint (button);

        // For a 40 by 20 button the corner pixels have x = 0 or 39 and y = 0 or 19. Both corners
        // of a side are checked, as a connected side is square at top and bottom alike.
        for (auto [x, square] : { std::pair { 0, c.squareLeft }, std::pair { 39, c.squareRight } })
            for (int y : { 0, 19 })
            {
                // Alpha alone tells the two shapes apart: a square corner covers its pixel almost
                // fully, a rounded one barely touches it. The wide gap between 60 and 200 leaves
                // room for anti-aliasing.
                const auto alpha = image.getPixelAt (x, y).getAlpha();
                if (square)
                    EXPECT_GT (alpha, 200) << "flags " << c.flags << " at " << x << "," << y;
                else
                    EXPECT_LT (alpha, 60) << "flags " << c.flags << " at " << x << "," << y;
            }

        button.setLookAndFeel (nullptr);
    }
}

//==============================================================================
namespace
{
// Angles run clockwise from 12 o'clock. 1.25 pi is 225 degrees, at the lower left, and 2.75 pi is
// 495, the same direction as 135, at the lower right. The travel is 270 degrees, and a value of
// 0.5 falls at 2 pi, straight up.
constexpr float startAngle = juce::MathConstants<float>::pi * 1.25f;
constexpr float endAngle = juce::MathConstants<float>::pi * 2.75f;
// Red 224, green 64, blue 42. The ring test's limits, red above 180 and green below 110, are set
// around these values, so a new colour here needs new limits there.
const juce::Colour laneColour (0xFFE0402A);

// A square rotary slider without a text box, so the knob has the whole bounds. It keeps a
// reference to the look and feel through its slider, so that object has to outlive it.
struct Knob
{
    Knob (QuillLookAndFeel& laf, int size, double value)
    {
        slider.setLookAndFeel (&laf);
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setRotaryParameters (startAngle, endAngle, true);
        slider.setRange (0.0, 1.0);
        slider.setValue (value, juce::dontSendNotification);
        // The lane colour is set on the slider itself, not in the look and feel, so each knob can
        // have its own.
        slider.setColour (juce::Slider::rotarySliderFillColourId, laneColour);
        slider.setBounds (0, 0, size, size);
    }

    ~Knob() { slider.setLookAndFeel (nullptr); }

    // The pixel at the given distance from the knob's centre in the direction of an angle
    // (clockwise from 12 o'clock).
    juce::Colour pixelAt (const juce::Image& image, float radius, float angle) const
    {
        // The y term is subtracted because image rows count downwards. For a 200 px knob, radius
        // 95.5 at a quarter turn gives x = 100 + 95.5 = 195.5 and y = 100, so pixel (195, 100).
        const float c = (float) slider.getWidth() / 2.0f;
        return image.getPixelAt ((int) std::floor (c + radius * std::sin (angle)),
                                 (int) std::floor (c - radius * std::cos (angle)));
    }

    juce::Slider slider;
};
} // namespace

TEST (LookAndFeel, ModulationRingMarksTheModulatedPosition)
{
    // A modulation position and the ends of the travel where the ring's mark should show. Position
    // 0 belongs to the start angle and 1 to the end angle.
    struct Case
    {
        double mod; // -1: no ring
        bool atStart, atEnd;
    };

    Themed themed (false);
    // For a 60 px knob R is 27, and the probe below lies at 27 - 1.5 + 4 = 29.5 from the centre.
    // At the start angle that is pixel (9, 50), at the end angle (50, 50).
    const float R = 60.0f / 2.0f - 3.0f;
    // Just outside the track, on the ring's outer edge, where nothing else is drawn.
    const float probe = R - 1.5f + 4.0f;

    for (const auto& c : { Case { -1.0, false, false }, Case { 0.0, true, false }, Case { 1.0, false, true } })
    {
        // A value of 0.5 puts the knob's own value dot at the top, far from both probes, so a
        // coloured pixel there can come only from the ring.
        Knob knob (themed.laf, 60, 0.5);
        knob.slider.getProperties().set ("mod", c.mod);
        const auto image = paint (knob.slider);

        for (auto [angle, expected] : { std::pair { startAngle, c.atStart }, std::pair { endAngle, c.atEnd } })
        {
            const auto pixel = knob.pixelAt (image, probe, angle);
            if (expected)
            {
                // Loose limits, because the probe is on an anti-aliased edge: the pixel has to be
                // mostly covered and clearly red, not an exact match for the lane colour.
                EXPECT_GT (pixel.getAlpha(), 120) << "mod " << c.mod << " angle " << angle;
                EXPECT_GT (pixel.getRed(), 180) << "mod " << c.mod << " angle " << angle;
                EXPECT_LT (pixel.getGreen(), 110) << "mod " << c.mod << " angle " << angle;
            }
            else
            {
                EXPECT_LT (pixel.getAlpha(), 40) << "mod " << c.mod << " angle " << angle;
            }
        }
    }
}

TEST (LookAndFeel, DisabledKnobDrawsAtThirtyFivePercent)
{
    Themed themed (true);
    const auto& t = themed.laf.theme;
    const float R = 200.0f / 2.0f - 3.0f;

    // Value 1 makes the arc cover the whole travel. The direction "right" used below equals 2.5
    // pi, between the start at 1.25 pi and the end at 2.75 pi, so it is on the arc, and the dot is
    // at the end angle.
    Knob knob (themed.laf, 200, 1.0);

    for (bool enabled : { true, false })
    {
        knob.slider.setEnabled (enabled);
        const float f = enabled ? 1.0f : 0.35f;
        const auto image = paint (knob.slider);
        const float right = juce::MathConstants<float>::halfPi;

        // Between the body's shadow and the arc only the track disc shows.
        EXPECT_TRUE (near (knob.pixelAt (image, 0.9f * R, right), t.control.withMultipliedAlpha (f))) << enabled;

        // On the arc, the lane colour at 0.55 f over the disc at f.
        const float arcAlpha = 0.55f * f;
        // What a layer leaves uncovered multiplies. Enabled, f is 1 and the result is 1. Disabled,
        // the arc's alpha is 0.55 * 0.35 = 0.1925, so the result is 1 - 0.65 * 0.8075, about
        // 0.475.
        const float combined = 1.0f - (1.0f - f) * (1.0f - arcAlpha);
        const auto onArc = knob.pixelAt (image, R - 1.5f, right);
        EXPECT_NEAR (onArc.getFloatAlpha(), combined, 0.02f) << enabled;

        // The value dot at the end of the travel is the lane colour at f over the arc and disc.
        const auto dot = knob.pixelAt (image, R - 1.5f, endAngle);
        // The dot adds a third layer at f. Disabled, that gives 1 - 0.65 * 0.8075 * 0.65, about
        // 0.66. Enabled, the result is 1 however the layers combine, so it is the disabled pass
        // that tests the formula.
        EXPECT_NEAR (dot.getFloatAlpha(), 1.0f - (1.0f - f) * (1.0f - arcAlpha) * (1.0f - f), 0.03f) << enabled;
    }
}

// The knob body's shadow, blurred once and kept, is the framework's drop shadow to the pixel, for
// bodies at whole and fractional positions, opaque and dimmed; each body is blurred only once.
TEST (LookAndFeel, KnobShadowIsTheFrameworksDropShadow)
{
    Themed themed (false);
    // The first two bodies are equal in size but sit at different fractions of a pixel, so their
    // blurred edges differ. The last has no size and still has to match the framework's result.
    const std::vector<juce::Rectangle<float>> bodies { { 10.0f, 10.0f, 38.48f, 38.48f },
                                                       { 10.26f, 19.7f, 38.48f, 38.48f },
                                                       { 4.5f, 8.25f, 20.0f, 20.0f },
                                                       { 30.0f, 40.0f, 0.0f, 0.0f } };

    for (const auto& body : bodies)
    {
        // The second alpha, 0.1225, is the first one dimmed by the disabled factor 0.35. Drawing
        // the same body again at another alpha must not blur it a second time.
        for (float alpha : { 0.35f, 0.35f * 0.35f })
        {
            juce::Image expected (juce::Image::ARGB, 90, 90, true), drawn (juce::Image::ARGB, 90, 90, true);

            {
                // Each Graphics lives in its own block, so drawing has ended before the two images
                // are compared.
                juce::Graphics g (expected);
                juce::Path path;
                path.addEllipse (body);
                juce::DropShadow (juce::Colours::black.withAlpha (alpha), 6, { 0, 2 }).drawForPath (g, path);
            }

            {
                juce::Graphics g (drawn);
                themed.laf.drawKnobShadow (g, body, alpha);
            }

            // No tolerance here, unlike the colour checks: one differing pixel fails the test.
            EXPECT_EQ (qftest::differingPixels (expected, drawn), 0) << body.toString() << " at alpha " << alpha;
        }
    }

    // Four bodies at two alphas make eight draws, yet the count has to be 4. The body without a
    // size counts too, so an early return for it that skips the counter would break this.
    EXPECT_EQ (themed.laf.knobShadowRenders, (int) bodies.size());
}

TEST (LookAndFeel, HorizontalSliderTrackValueAndThumb)
{
    for (bool dark : { false, true })
    {
        Themed themed (dark);
        const auto& t = themed.laf.theme;

        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        slider.setLookAndFeel (&themed.laf);
        slider.setRange (0.0, 1.0);
        slider.setValue (0.5, juce::dontSendNotification);
        slider.setBounds (0, 0, 200, 30);
        const auto image = paint (slider);
        // Asks the slider where 0.5 falls instead of assuming the middle, since the look and
        // feel's layout decides the usable length. Bounds and range have to be set by then.
        const int p = juce::roundToInt (slider.getPositionOfValue (0.5));

        // Forty pixels left of the thumb the track shows the value, forty right of it the rest.
        // The thumb is sampled 4 px off its centre, and y = 8 lies above the track, where nothing
        // may be drawn.
        EXPECT_TRUE (near (image.getPixelAt (p - 40, 14), t.text)) << dark;
        EXPECT_TRUE (near (image.getPixelAt (p + 40, 14), t.outline)) << dark;
        EXPECT_TRUE (near (image.getPixelAt (p + 4, 14), dark ? t.secondaryText : t.contrast)) << dark;
        EXPECT_LT (image.getPixelAt (p - 40, 8).getAlpha(), 10) << dark;

        slider.setLookAndFeel (nullptr);
    }
}

TEST (LookAndFeel, ComboBoxAndMenuHighlightShapes)
{
    for (bool dark : { false, true })
    {
        Themed themed (dark);
        const auto& t = themed.laf.theme;

        // Passed as an argument but never attached to the look and feel or painted itself, so the
        // themed colours found below have to come from the look and feel being called.
        juce::ComboBox combo;
        juce::Image image (juce::Image::ARGB, 120, 24, true);
        {
            juce::Graphics g (image);
            themed.laf.drawComboBox (g, 120, 24, false, 0, 0, 120, 24, combo);
        }
        // Brightened panel inside, the arrow's centre in the secondary text colour.
        EXPECT_TRUE (near (image.getPixelAt (10, 12), t.panel.brighter (dark ? 0.05f : 0.3f))) << dark;
        EXPECT_TRUE (near (image.getPixelAt (107, 11), t.secondaryText)) << dark;
        EXPECT_TRUE (near (image.getPixelAt (0, 12), t.outline)) << dark;

        // A highlighted menu item gets a rounded fill inset 3 px from the sides.
        for (bool highlighted : { false, true })
        {
            // Starts transparent for each state, so whatever alpha is found was drawn by the item.
            // The text passed in is empty, which keeps letters off the sampled middle pixel.
            juce::Image item (juce::Image::ARGB, 120, 24, true);
            {
                juce::Graphics g (item);
                themed.laf.drawPopupMenuItem (g, { 0, 0, 120, 24 }, false, true, highlighted, false, false, {}, {}, nullptr, nullptr);
            }
            // Column 1 is inside the 3 px margin, so it stays clear whether or not the item is
            // highlighted.
            EXPECT_LT (item.getPixelAt (1, 12).getAlpha(), 10) << dark;
            if (highlighted)
                EXPECT_TRUE (near (item.getPixelAt (60, 12), t.control)) << dark;
            else
                EXPECT_LT (item.getPixelAt (60, 12).getAlpha(), 10) << dark;
        }
    }
}

// A menu's corners show through where its window can be transparent; elsewhere they would keep
// whatever the opaque window held (white under a bare X server), so they take the panel's colour.
TEST (LookAndFeel, MenuCornersAreClearOnlyWhereTheWindowCanBeTransparent)
{
    for (bool dark : { false, true })
    {
        Themed themed (dark);

        for (bool opaqueWindow : { false, true })
        {
            juce::Image menu (juce::Image::ARGB, 120, 80, true);
            {
                juce::Graphics g (menu);
                // Here the window's opacity is an argument, so both kinds of corner are tested
                // whatever the desktop supports. The background function further down takes no
                // such argument and is compared with what the desktop reports.
                themed.laf.drawMenuPanel (g, 120, 80, opaqueWindow);
            }

            if (opaqueWindow)
                EXPECT_TRUE (near (menu.getPixelAt (0, 0), themed.laf.theme.panel)) << dark;
            else
                EXPECT_LT (menu.getPixelAt (0, 0).getAlpha(), 10) << dark;

            EXPECT_TRUE (near (menu.getPixelAt (60, 40), themed.laf.theme.panel)) << dark;
        }

        juce::Image menu (juce::Image::ARGB, 120, 80, true);
        {
            juce::Graphics g (menu);
            themed.laf.drawPopupMenuBackground (g, 120, 80);
        }
        // Compares two truths, so it holds on either kind of desktop: a solid corner exactly when
        // windows cannot be semi-transparent.
        EXPECT_EQ (menu.getPixelAt (0, 0).getAlpha() == 255, ! juce::Desktop::canUseSemiTransparentWindows()) << dark;
    }
}

//==============================================================================
TEST (IconButton, ThemeGlyphIsASunInTheDarkAndAMoonInTheLight)
{
    for (bool dark : { true, false })
    {
        Themed themed (dark);
        const auto& t = themed.laf.theme;

        IconButton button (IconButton::theme);
        button.setLookAndFeel (&themed.laf);
        button.setBounds (0, 0, 40, 40);
        const auto image = paint (button);

        // M = 19 around (20, 20). Left of centre, inside the moon's disc but between the sun's
        // core and its rays; at the centre, the sun's core or the moon's bite.
        const auto left = image.getPixelAt (11, 21);
        const auto centre = image.getPixelAt (19, 19);

        if (dark)
        {
            EXPECT_LT (left.getAlpha(), 20);
            EXPECT_TRUE (near (centre, t.text));
        }
        else
        {
            EXPECT_TRUE (near (left, t.text));
            EXPECT_TRUE (near (centre, t.panel));
        }

        button.setLookAndFeel (nullptr);
    }
}

TEST (IconButton, ColoursComeFromTheQuillThemeElseTheLightTheme)
{
    // Pairs a look and feel with the theme whose colours the icon should use. Under the
    // framework's own look and feel there is no theme to ask, and the icon falls back to the light
    // one.
    struct Case
    {
        const char* label;
        const qf::Theme* quillTheme; // nullptr: the framework's own look and feel
        const qf::Theme& expected;
    };

    const Case cases[] = {
        { "framework look and feel", nullptr, qf::lightTheme },
        { "quill dark", &qf::darkTheme, qf::darkTheme },
        { "quill light", &qf::lightTheme, qf::lightTheme },
    };

    for (const auto& c : cases)
    {
        // Both are built on every pass though the button uses one of them. They are declared ahead
        // of the button so that either outlives it.
        QuillLookAndFeel quill;
        juce::LookAndFeel_V4 plain;
        if (c.quillTheme != nullptr)
            quill.setTheme (*c.quillTheme);

        IconButton button (IconButton::die);
        button.setLookAndFeel (c.quillTheme != nullptr ? static_cast<juce::LookAndFeel*> (&quill) : &plain);
        button.setBounds (0, 0, 40, 40);
        const auto image = paint (button);

        EXPECT_TRUE (near (image.getPixelAt (5, 30), c.expected.control)) << c.label; // framed box
        EXPECT_TRUE (near (image.getPixelAt (20, 20), c.expected.text)) << c.label;   // centre pip
        button.setLookAndFeel (nullptr);
    }
}

//==============================================================================
namespace
{
// Every kind of control the look and feel draws, laid out on a window-coloured panel.
struct ControlPanel : juce::Component
{
    // The position in each loop decides the state, so the conditions have to stay in step with the
    // names: 1, 3 and 5 are on, 2 and 3 are disabled, 4 and 5 have steps.
    ControlPanel()
    {
        const char* names[] = { "Off", "On", "Disabled", "Disabled on", "Steps", "Steps on" };
        for (int i = 0; i < 6; ++i)
        {
            // The array owns the button; adding it to the panel makes it a child but does not pass
            // on ownership. The other arrays work the same way.
            auto* b = buttons.add (new juce::TextButton (names[i]));
            b->setToggleState (i == 1 || i == 3 || i == 5, juce::dontSendNotification);
            b->setEnabled (i != 2 && i != 3);
            if (i >= 4)
                b->getProperties().set ("hasSteps", true);
            addAndMakeVisible (b);
        }

        for (int i = 0; i < 4; ++i)
        {
            auto* b = connected.add (new juce::TextButton (juce::String (i + 1)));
            // The first button joins only to its right, the last only to its left and the two
            // between on both sides, so the four read as one strip.
            b->setConnectedEdges ((i > 0 ? juce::Button::ConnectedOnLeft : 0) | (i < 3 ? juce::Button::ConnectedOnRight : 0));
            b->setToggleState (i == 1, juce::dontSendNotification);
            addAndMakeVisible (b);
        }

        // Item ids count from 1, so selecting id 2 shows "Multiply".
        combo.addItemList ({ "Normal", "Multiply", "Difference" }, 1);
        combo.setSelectedId (2, juce::dontSendNotification);
        addAndMakeVisible (combo);

        linear.setSliderStyle (juce::Slider::LinearHorizontal);
        linear.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // The slider keeps its default range of 0 to 10, so 3.5 puts it at 35 percent.
        linear.setValue (0.35 * 10.0, juce::dontSendNotification);
        addAndMakeVisible (linear);

        const juce::Colour laneColours[] = { juce::Colour (0xFFE0402A), juce::Colour (0xFF2A9DE0), juce::Colour (0xFF5CB85C), juce::Colour (0xFFE0A82A) };
        for (int i = 0; i < 4; ++i)
        {
            auto* k = knobs.add (new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow));
            k->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 56, 16);
            k->setRotaryParameters (startAngle, endAngle, true);
            k->setRange (0.0, 1.0, 0.01);
            // The values come out as 0.2, 0.4, 0.6 and 0.8. The second knob alone shows a
            // modulation ring, at 0.8, and the last is drawn disabled.
            k->setValue (0.2 + 0.2 * i, juce::dontSendNotification);
            k->setColour (juce::Slider::rotarySliderFillColourId, laneColours[i]);
            k->getProperties().set ("mod", i == 1 ? 0.8 : -1.0);
            k->setEnabled (i != 3);
            addAndMakeVisible (k);
        }

        editor.setText ("Preset name");
        addAndMakeVisible (editor);

        for (int g = 0; g < 6; ++g)
            addAndMakeVisible (icons.add (new IconButton (g)));

        // Comes last because setting the size calls resized(), which places the children that
        // exist at that moment. Any added later would keep empty bounds.
        setSize (560, 260);
    }

    // The colour is looked up on each paint, so the background follows the look and feel that is
    // set at the time.
    void paint (juce::Graphics& g) override { g.fillAll (findColour (juce::ResizableWindow::backgroundColourId)); }

    void resized() override
    {
        for (int i = 0; i < buttons.size(); ++i)
            buttons[i]->setBounds (12 + i * 88, 12, 80, 26);
        // The step equals the width, 30, so the buttons touch and their square edges meet. The
        // strip ends at x = 132, short of the combo box at 150.
        for (int i = 0; i < connected.size(); ++i)
            connected[i]->setBounds (12 + i * 30, 52, 30, 26);
        combo.setBounds (150, 52, 140, 26);
        linear.setBounds (300, 52, 248, 26);
        for (int i = 0; i < knobs.size(); ++i)
            knobs[i]->setBounds (12 + i * 70, 96, 64, 82);
        editor.setBounds (300, 100, 248, 26);
        for (int i = 0; i < icons.size(); ++i)
            icons[i]->setBounds (300 + i * 34, 140, 30, 30);
    }

    juce::OwnedArray<juce::TextButton> buttons, connected;
    juce::ComboBox combo;
    juce::Slider linear { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    juce::OwnedArray<juce::Slider> knobs;
    juce::TextEditor editor;
    juce::OwnedArray<IconButton> icons;
};
} // namespace

TEST (LookAndFeel, PanelOfAllControlsInBothThemes)
{
    for (bool dark : { false, true })
    {
        Themed themed (dark);
        ControlPanel panel;
        panel.setLookAndFeel (&themed.laf);
        panel.sendLookAndFeelChange();
        // A text editor stores a colour with its text when the text is inserted, so changing the
        // look and feel does not recolour what is already there.
        panel.editor.applyColourToAllText (themed.laf.theme.text); // typed before the theme was set

        const auto image = qftest::snapshot (panel, dark ? "laf-dark" : "laf-light");
        // Pixels cannot be read from an invalid image, so the test stops here. The point sampled
        // next, (2, 250), is in the left margin, below the knobs, which end at y = 178.
        ASSERT_TRUE (image.isValid());

        // The panel's background is the theme's window colour.
        EXPECT_TRUE (near (image.getPixelAt (2, 250), themed.laf.theme.background));
        panel.setLookAndFeel (nullptr);
    }
}

TEST (LookAndFeel, AlertWindowIsAPanelWithRoundedCorners)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "alert windows need a display";

    for (bool dark : { false, true })
    {
        Themed themed (dark);
        const auto& t = themed.laf.theme;

        juce::AlertWindow alert ("Quillfern", "The plugin could not be opened.", juce::MessageBoxIconType::WarningIcon);
        alert.setLookAndFeel (&themed.laf);
        alert.addButton ("OK", 1);
        // Set after the button is added, because adding one lays the alert out again and may
        // resize it. The sample points below count on 320 by 150.
        alert.setSize (320, 150);
        // An alert puts itself on the desktop when constructed. Taken off, it is drawn as a plain
        // component first; the second snapshot then shows it as a window.
        alert.removeFromDesktop();
        alert.setOpaque (false); // so the snapshot keeps what lies outside the rounded box transparent

        const auto image = qftest::snapshot (alert, dark ? "laf-alert-dark" : "laf-alert-light");
        // The centre of this pixel is 9.5 px from the centre of the corner's arc on both axes,
        // about 13.4 px in a straight line, so it is outside the radius of 12.
        EXPECT_LT (image.getPixelAt (2, 2).getAlpha(), 10) << dark;            // corner radius 12
        EXPECT_TRUE (near (image.getPixelAt (160, 0), t.outline, 40)) << dark; // half-pixel stroke over nothing
        EXPECT_TRUE (near (image.getPixelAt (6, 75), t.panel)) << dark;        // body, left of the message

        // Shown as a window of its own that cannot be see-through, the corners are the panel's.
        alert.addToDesktop (0);
        const auto shown = alert.createComponentSnapshot (alert.getLocalBounds(), true, 1.0f);
        EXPECT_EQ (shown.getPixelAt (2, 2).getAlpha() == 255, ! juce::Desktop::canUseSemiTransparentWindows()) << dark;
        alert.removeFromDesktop();
        alert.setLookAndFeel (nullptr);
    }
}

// A knob linked to no control of the plugin moves nothing: it is drawn dimmed like a disabled
// one, while a linked knob beside it is drawn in full.
TEST (KnobLook, AKnobLinkedToNothingIsDimmed)
{
    qftest::EditorFixture f;
    // Needs the plug-in installed at this path; if it cannot be loaded, the test fails here
    // instead of comparing two knobs that have nothing behind them.
    ASSERT_TRUE (qftest::loadAndWait (*f.p, 0, qftest::describeBundle ("/usr/lib/vst3/ZamComp.vst3")));
    qftest::runMessageLoop (50);
    // Unlinks knob 7 of lane 0 while knob 0 keeps its link. The message loop and the tick that
    // follow give the editor the chance to take in the change before anything is drawn.
    f.p->mapKnob (0, 7, -1);
    qftest::runMessageLoop (50);
    f.tick();

    auto& linked = f->knobs[0];
    auto& unlinked = f->knobs[7];
    // Both are enabled, so a difference in brightness cannot come from the disabled state and has
    // to come from the missing link.
    ASSERT_TRUE (linked.isEnabled() && unlinked.isEnabled()) << "both still open their menus";

    const auto centre = [] (juce::Slider& knob)
    {
        const auto image = knob.createComponentSnapshot (knob.getLocalBounds(), true, 1.0f);
        return image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
    };

    const auto full = centre (linked), dim = centre (unlinked);
    EXPECT_GT (std::abs (full.getPerceivedBrightness() - dim.getPerceivedBrightness()), 0.15f)
        << full.toDisplayString (true) << " against " << dim.toDisplayString (true);
}

// Every alert the editor shows is in Quillfern's look, in either theme: its panel colour behind,
// the title and message in its text colour, the buttons in its controls' colour, and nothing in
// the corner where the framework draws its warning icon. (In the EditorWarnings suite, which
// takes its turn with the display's keyboard focus: an open alert takes the keys.)
TEST (EditorWarnings, EveryAlertIsInQuillfernsLookInBothThemes)
{
    if (! qftest::OnScreen::available())
        GTEST_SKIP() << "alert windows need a display";

    qftest::EditorFixture f;
    auto& e = *f;
    auto& p = *f.p;
    qftest::OnScreen screen (e);
    // Clears out whatever an earlier run left, so the preset rows start from a known state.
    p.presetFolder().deleteRecursively();
    // Gives the "remove lane" row a second lane, holding an instance named Echo, to act on.
    p.numLanes = 2;
    qftest::installPlugin (p, 1, std::make_unique<qftest::FakeInstance> ("Echo"));
    e.changes.rebaseline();

    // A way to make the editor open an alert. The label goes into failure messages and, with
    // spaces turned into dashes, into the snapshot's name, so it should be unique.
    struct Alert
    {
        const char* what;
        std::function<void()> open;
    };

    // The rows run in this order once per theme. They hold references to the locals above, which
    // outlive the table. The first only adds a warning, and the ticks after it let the editor find
    // it and open the alert; the others call the editor directly.
    const Alert alerts[] = {
        { "load failure", [&]
          {
              p.warnings.add ("Ghost couldn't be opened. Check that it is installed and that it opens in your DAW.\n\nNo compatible plug-in format exists for this plug-in");
              f.tick (8);
          } },
        { "preset not loaded", [&]
          { e.presetBar.presetNotLoaded ({ "Broken" }, true); } },
        { "preset not saved", [&]
          {
              // An ordinary file where the folder should be makes saving fail. It stays there for
              // the rows and the theme pass that follow, and is removed at the end of the test.
              p.presetFolder().replaceWithText ("in the way");
              e.presetBar.savePresetUnder ("Keep", nullptr);
          } },
        { "remove lane", [&]
          { e.removeLane (1); } },
        { "save preset", [&]
          { e.presetBar.savePresetAs(); } },
    };

    // Looks through the modal components and passes over those that are not alerts. Returns
    // nullptr when no alert is open; the caller does not own the result.
    auto openAlert = []() -> juce::AlertWindow*
    {
        auto& modal = *juce::ModalComponentManager::getInstance();

        for (int i = modal.getNumModalComponents(); --i >= 0;)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
                return alert;

        return nullptr;
    };

    for (const bool dark : { false, true })
    {
        // Toggled only when needed, so the test does not depend on the theme the editor starts in.
        // The theme reference below is taken after this.
        if (e.theme().isDark != dark)
            e.toggleTheme();

        const auto& t = e.theme();

        for (const auto& a : alerts)
        {
            SCOPED_TRACE (juce::String (a.what) + (dark ? ", dark" : ", light"));
            a.open();
            // Lets the message loop run before looking for the alert, so one that opens or lays
            // itself out asynchronously is ready to be drawn.
            qftest::runMessageLoop (50);
            auto* alert = openAlert();
            ASSERT_NE (alert, nullptr);
            // Compares addresses: the alert has to use the editor's own look and feel object, not
            // another one with equal colours.
            EXPECT_EQ (&alert->getLookAndFeel(), &e.lookAndFeel);

            const auto image = qftest::snapshot (*alert, juce::String ("alert-") + juce::String (a.what).replaceCharacter (' ', '-') + (dark ? "-dark" : "-light"));
            const int w = image.getWidth(), h = image.getHeight();
            EXPECT_TRUE (near (image.getPixelAt (8, h / 2), t.panel)) << "the panel behind";

            // No icon: the top left, beside the centred title, holds nothing but the panel.
            bool onlyPanel = true;

            // Covers 26 rows of 56 pixels. The results are gathered into one flag, so a stray icon
            // gives a single failure instead of hundreds.
            for (int y = 14; y < 40; ++y)
                for (int x = 14; x < 70; ++x)
                    onlyPanel = onlyPanel && near (image.getPixelAt (x, y), t.panel);

            EXPECT_TRUE (onlyPanel) << "something is drawn where the framework puts its icon";

            // The title, centred near the top, in the text colour.
            bool titleInText = false;

            // One matching pixel in the 80 px wide strip is enough. The tolerance is 40 because
            // thin letters are mostly blended edges and may hold few pixels of the pure text
            // colour.
            for (int y = 10; y < 40; ++y)
                for (int x = w / 2 - 40; x < w / 2 + 40; ++x)
                    titleInText = titleInText || near (image.getPixelAt (x, y), t.text, 40);

            EXPECT_TRUE (titleInText) << "the title in the text colour";

            // The buttons are Quillfern's: the controls' colour inside their rounded body.
            for (auto* c : alert->getChildren())
            {
                if (auto* b = dynamic_cast<juce::TextButton*> (c))
                {
                    // A child's bounds are relative to the alert, as is the image, so they can be
                    // used directly. Eight pixels in from the corner clears both the rounding and
                    // the outline.
                    const auto inside = b->getBounds().getTopLeft() + juce::Point<int> (8, 8);
                    EXPECT_TRUE (near (image.getPixelAt (inside.x, inside.y), t.control)) << b->getButtonText();
                }
            }

            // Closed with result 0, without pressing a button. The loop then runs so that the
            // alert is gone before the next row opens its own; otherwise the search could find the
            // old one. The pointer must not be used after this.
            alert->exitModalState (0);
            qftest::runMessageLoop (50);
        }
    }

    // The last pass leaves the editor dark, so this puts it back to light.
    if (e.theme().isDark)
        e.toggleTheme();

    // At this point the path holds the file written by the "preset not saved" row. The recursive
    // delete after it covers the case of a real folder being there.
    p.presetFolder().deleteFile();
    p.presetFolder().deleteRecursively();
}
