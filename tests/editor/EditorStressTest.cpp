#include "editor/EditorKit.h"

using namespace qftest;

#ifdef QF_FIXTURE_GAIN
// Hosts close and re-open editors whenever they like, also while audio runs, plugins load and
// states restore. The editor is opened and closed over and over in between loads, restores,
// armed learns and lane selections; the audio must stay untouched (identity plugins, every
// step on), nothing meant for a closed editor may run, and the processor must end consistent.
TEST (EditorStress, OpenAndCloseWhileAudioRunsPluginsLoadAndStatesRestore)
{
    PreparedProcessor p (48000.0, 256);
    p.playHead.set (120.0, 0.0, true);
    p->showWarning = [] (const juce::String& message)
    { ADD_FAILURE() << message; };
    p->numLanes = 4;
    lightEveryStep (*p);

    const auto identity = describeBundle (QF_FIXTURE_GAIN);
    ASSERT_TRUE (identity.name.isNotEmpty());

    for (int lane = 0; lane < 3; ++lane)
        ASSERT_TRUE (loadAndWait (*p, lane, identity));

    juce::MemoryBlock saved;
    p->getStateInformation (saved);

    RunningAudio audio (p);
    juce::Random random (7);
    // Three seconds, and at least 30 cycles however slow the build (sanitizers slow it ten-fold).
    const auto start = juce::Time::getMillisecondCounter();
    const auto elapsed = [start]
    { return juce::Time::getMillisecondCounter() - start; };
    int cycles = 0;

    while ((elapsed() < 3000 || cycles < 30) && elapsed() < 30000)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
        auto* quill = dynamic_cast<QuillfernEditor*> (editor.get());
        ASSERT_NE (quill, nullptr);
        const int lane = random.nextInt (p->numLanes.load());

        switch (random.nextInt (5))
        {
            case 0: p->loadPlugin (lane, identity, {}, {}, false); break;
            case 1: p->setStateInformation (saved.getData(), (int) saved.getSize()); break;
            case 2:
                p->learnLane = lane;
                p->learnKnob = random.nextInt (8);
                quill->updateKnobLabels();
                break;
            case 3: quill->selectLane (lane); break;
            case 4: quill->showKnobMenu (random.nextInt (8)); break;
        }

        // Sometimes the editor goes at once, before the load or restore completes.
        if (random.nextBool())
        {
            for (int t = random.nextInt (8); --t >= 0;)
                quill->timerCallback();

            runMessageLoop (random.nextInt (6));
        }

        editor.reset();
        runMessageLoop (random.nextInt (3));
        ++cycles;
    }

    runMessageLoop (300);
    audio.stop();

    EXPECT_GE (cycles, 30);
    EXPECT_GT (audio.blocks.load(), 100);
    EXPECT_EQ (audio.mismatches.load(), 0) << "worst error " << audio.worst.load();
    EXPECT_EQ (p->learnKnob.load(), -1) << "a learn stayed armed after its editor closed";
    EXPECT_EQ (p->getActiveEditor(), nullptr);

    for (int lane = 0; lane < 3; ++lane)
        EXPECT_NE (p->lanes[(size_t) lane].plugin, nullptr) << "lane " << lane << " lost its plugin";

    // A last editor opens on the settled processor and shows it.
    std::unique_ptr<juce::AudioProcessorEditor> last (p->createEditorIfNeeded());
    auto& quill = dynamic_cast<QuillfernEditor&> (*last);
    EXPECT_TRUE (quill.openButton.isEnabled());
    EXPECT_EQ (quill.getHeight(), quill.targetHeight());
}
#endif
