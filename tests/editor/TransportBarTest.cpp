#include "EditorKit.h"
#include "TestPlugins.h"

// The standalone app's transport in the editor's header, used through a real window: play,
// Space, the tempo typed, dragged and tapped, and the grid's word while the steps wait.

namespace
{
constexpr int blockSize = 512;

// The editor as the standalone app makes it, on a processor that plays from its own transport
// with lane 0's gate open on the first beat (see OwnTransportProcessor).
struct StandaloneEditor : qftest::OwnTransportProcessor
{
    StandaloneEditor() : OwnTransportProcessor (0x0000000fu) { editor.reset (dynamic_cast<QuillfernEditor*> (p->createEditorIfNeeded())); }

    // A few blocks, then the editor's refresh.
    std::vector<float> play (int blocks = 4)
    {
        auto out = OwnTransportProcessor::play (blocks);
        editor->timerCallback();
        return out;
    }

    TransportBar& bar() { return *editor->transportBar; }

    std::unique_ptr<QuillfernEditor> editor;
};

juce::Point<int> centreOf (juce::Component& c) { return c.getLocalBounds().getCentre(); }
} // namespace

TEST (StandaloneTransport, PlayAndSpaceInTheWindowPlayTheStepsAndTheAudioFollows)
{
    if (! qftest::OnScreen::available())
        GTEST_SKIP() << "needs a display";

    StandaloneEditor s;
    ASSERT_NE (s.editor->transportBar, nullptr);
    qftest::OnScreen screen (*s.editor);

    // Stopped: the grid says how to hear the steps, and the audio is silent.
    auto out = s.play();
    EXPECT_EQ (s.p->currentStep.load(), -1);
    EXPECT_EQ (s.editor->grid.clockHint(), "Press play (or Space) to hear the steps");
    EXPECT_EQ (*std::max_element (out.begin(), out.end()), 0.0f);

    screen.click (s.bar().playButton, centreOf (s.bar().playButton));
    out = s.play();
    EXPECT_TRUE (s.p->transport.isPlaying());
    EXPECT_TRUE (s.bar().playButton.getToggleState());
    EXPECT_EQ (s.bar().playButton.getTitle(), "Stop");
    EXPECT_GT (out[1000], 0.49f) << "the first step's gate is open";
    EXPECT_EQ (s.editor->grid.clockHint(), "");
    EXPECT_EQ (s.editor->lastStep, 0) << "the grid shows the playing step";

    // A beat later the gate has closed; the playing step has moved on.
    s.play (48);
    EXPECT_GE (s.p->currentStep.load(), 4);
    EXPECT_EQ (s.editor->lastStep, s.p->currentStep.load());
    EXPECT_EQ (s.play().back(), 0.0f);
    EXPECT_EQ (s.bar().positionLabel.getText(), "1.2");

    // Space, with a control of the window holding the keys, stops it; the grid's word is back.
    s.editor->grid.grabKeyboardFocus();
    EXPECT_TRUE (screen.key (juce::KeyPress (juce::KeyPress::spaceKey)));
    s.play();
    EXPECT_FALSE (s.p->transport.isPlaying());
    EXPECT_FALSE (s.bar().playButton.getToggleState());
    EXPECT_EQ (s.p->patterns[0].steps[0].load(), 0x0000000fu) << "Space plays here; it does not switch the grid's step";
    EXPECT_EQ (s.editor->grid.clockHint(), "Press play (or Space) to hear the steps");
}

TEST (StandaloneTransport, TheTempoIsTypedDraggedOrTapped)
{
    if (! qftest::OnScreen::available())
        GTEST_SKIP() << "needs a display";

    StandaloneEditor s;
    qftest::OnScreen screen (*s.editor);
    auto& field = s.bar().tempoField;

    // A click without a drag opens the field for typing.
    screen.click (field, centreOf (field));
    qftest::runMessageLoop (50);
    screen.type ("133.5");
    screen.key (juce::KeyPress (juce::KeyPress::returnKey));
    qftest::runMessageLoop (50); // the field takes what was typed when its Return message arrives
    EXPECT_DOUBLE_EQ (s.p->transport.ownTempo(), 133.5);

    // Dragged up, faster: half a beat per minute for each pixel. (A second press straight after
    // the first would be a double click, which sets 120 again.)
    screen.time += 1000;
    const auto from = centreOf (field);
    screen.mouse (field, from, juce::ModifierKeys::leftButtonModifier);

    for (int dy = 4; dy <= 60; dy += 4)
        screen.mouse (field, from.translated (0, -dy), juce::ModifierKeys::leftButtonModifier);

    screen.mouse (field, from.translated (0, -60), {});
    EXPECT_NEAR (s.p->transport.ownTempo(), 133.5 + 30.0, 1.0);

    // Four taps half a second apart: 120 bpm; a pause of more than two seconds starts anew.
    for (double ms : { 1000.0, 1500.0, 2000.0, 2500.0 })
        s.bar().tap (ms);

    EXPECT_DOUBLE_EQ (s.p->transport.ownTempo(), 120.0);

    for (double ms : { 6000.0, 6400.0 })
        s.bar().tap (ms);

    EXPECT_DOUBLE_EQ (s.p->transport.ownTempo(), 150.0);

    // What the steps play at follows at once.
    s.p->transport.play();
    s.play (1);
    EXPECT_DOUBLE_EQ (s.p->transport.tempo(), 150.0);
}

TEST (StandaloneTransport, APluginsWindowHasNoTransportAndNamesTheHost)
{
    qftest::EditorFixture f;
    EXPECT_EQ (f->transportBar, nullptr);
    EXPECT_EQ (f->getWidth(), QuillfernEditor::defaultWidth);

    EXPECT_EQ (f->grid.clockHint(), "") << "no steps, nothing to say";
    f.p->patterns[0].steps[0] = 1u;
    EXPECT_EQ (f->grid.clockHint(), "The steps play while your DAW plays");

    f.p.playHead.set (120.0, 0.0, true);
    auto buffer = qftest::makeBuffer (blockSize, [] (int, int)
                                      { return 0.0f; });
    f.p.process (buffer);
    EXPECT_EQ (f->grid.clockHint(), "");
}

// Pictures of the standalone header in both themes, at 100 % and 200 %, for a person to look at,
// and of the whole window while its steps wait for the play button.
TEST (StandaloneTransport, HeaderImages)
{
    StandaloneEditor s;
    s.play (2);

    for (const bool dark : { false, true })
    {
        if (s.editor->darkMode != dark)
            s.editor->toggleTheme();

        qftest::snapshot (*s.editor, juce::String ("standalone-waiting-") + (dark ? "dark" : "light"));
    }

    s.p->transport.play();
    s.play (50);

    for (const bool dark : { false, true })
    {
        if (s.editor->darkMode != dark)
            s.editor->toggleTheme();

        for (const float scale : { 1.0f, 2.0f })
        {
            const auto header = s.editor->headerArea.withHeight (s.editor->headerArea.getHeight() + 120);
            const auto image = s.editor->createComponentSnapshot (header, true, scale);
            ASSERT_TRUE (image.isValid());
            auto file = qftest::artefactFolder().getChildFile (juce::String ("standalone-header-") + (dark ? "dark" : "light") + "-" + juce::String ((int) (scale * 100)) + ".png");
            file.deleteFile();
            juce::FileOutputStream stream (file);
            juce::PNGImageFormat().writeImageToStream (image, stream);
        }
    }

    // The transport sits in the header, clear of the presets and the mix controls.
    const auto transport = s.editor->transportBar->getBounds();
    EXPECT_TRUE (s.editor->headerArea.contains (transport));
    EXPECT_GE (transport.getX(), s.editor->updateButton.getRight());
    EXPECT_LE (transport.getRight(), s.editor->mixCaptionArea.getX());
    EXPECT_EQ (s.editor->getWidth(), QuillfernEditor::standaloneWidth);
    EXPECT_EQ (s.editor->presetBar.presetButton.getWidth(), 210) << "the preset name keeps its room";
}
