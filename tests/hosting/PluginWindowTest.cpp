#include "TestKit.h"

#include <cstdlib>

// The windows that show a hosted plugin's editor. They need a display: run under xvfb-run -a.

namespace
{
const juce::String zamComp = "/usr/lib/vst3/ZamComp.vst3";
const juce::String zamEq2 = "/usr/lib/vst3/ZamEQ2.vst3";

bool haveDisplay() { return std::getenv ("DISPLAY") != nullptr; }

// A macro, because GTEST_SKIP returns from the function it is written in: inside a helper function
// it would leave only the helper and the test would carry on. Use it directly in a test body,
// before anything that needs a window.
#define QF_SKIP_WITHOUT_DISPLAY()                                 \
    if (! haveDisplay())                                          \
    {                                                             \
        GTEST_SKIP() << "needs a display; run under xvfb-run -a"; \
    }

struct Host
{
    Host()
    {
        // The handler captures this, so a Host has to stay where it was built; a moved or copied
        // one would still report into the old object.
        p->showWarning = [this] (const juce::String& message)
        { warnings.add (message); };
    }

    // h->x reaches the processor, while h.x is the fixture's own.
    QuillfernProcessor* operator->() { return p.processor.get(); }
    qf::Lane& lane (int index) { return p->lanes[(size_t) index]; }

    // Null when loading fails. The lane owns the plugin, so the pointer is good only until that
    // lane's plugin is replaced or unloaded.
    juce::AudioPluginInstance* load (int laneIndex, const juce::String& path)
    {
        return qftest::loadAndWait (*p, laneIndex, qftest::describeBundle (path)) ? lane (laneIndex).plugin.get() : nullptr;
    }

    juce::AudioPluginInstance* install (int laneIndex, const juce::String& name)
    {
        return qftest::installPlugin (*p, laneIndex, std::make_unique<qftest::FakeInstance> (name));
    }

    qftest::PreparedProcessor p;
    juce::StringArray warnings;
};
} // namespace

// Needs no display, since no window should be created.
TEST (PluginWindow, EmptyLaneOpensNoWindow)
{
    Host h;
    h->showPluginWindow (0);
    EXPECT_EQ (h.lane (0).window, nullptr);
}

TEST (PluginWindow, OpensTitledOnTopWithThePluginsEditor)
{
    QF_SKIP_WITHOUT_DISPLAY();

    struct Row
    {
        // Counted from 0, while titles count from 1: lane 4 is titled "L5 - ZamComp".
        int lane;
        juce::String path; // empty: a stand-in plugin without an editor
        juce::String title;
        bool generic;
    };

    const Row rows[] = {
        { 0, {}, "L1 - Plug", true },
        { 4, zamComp, "L5 - ZamComp", false },
        { 15, zamEq2, "L16 - ZamEQ2", false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.title);
        Host h;
        auto* plugin = row.path.isEmpty() ? h.install (row.lane, "Plug") : h.load (row.lane, row.path);
        ASSERT_NE (plugin, nullptr);

        h->showPluginWindow (row.lane);
        auto* window = h.lane (row.lane).window.get();
        ASSERT_NE (window, nullptr);

        EXPECT_EQ (window->getName(), row.title);
        EXPECT_TRUE (window->isShowing());
        EXPECT_TRUE (window->isOnDesktop());
        EXPECT_TRUE (window->isAlwaysOnTop());

        auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (window->getContentComponent());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getAudioProcessor(), plugin);
        EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor) != nullptr, row.generic);
        EXPECT_GT (editor->getWidth(), 0);

        qftest::runMessageLoop (50);
    }
}

TEST (PluginWindow, CloseOnlyHidesAndShowingAgainReusesTheWindow)
{
    QF_SKIP_WITHOUT_DISPLAY();

    for (const auto& path : { juce::String(), zamComp })
    {
        SCOPED_TRACE (path.isEmpty() ? "stand-in" : path);
        Host h;
        ASSERT_NE (path.isEmpty() ? h.install (0, "Plug") : h.load (0, path), nullptr);

        h->showPluginWindow (0);
        auto* window = h.lane (0).window.get();
        ASSERT_NE (window, nullptr);
        juce::Component::SafePointer<juce::Component> editor (window->getContentComponent());

        window->closeButtonPressed();
        // Gives a deletion deferred to the message loop time to happen, so the checks below would
        // notice it.
        qftest::runMessageLoop (20);
        EXPECT_EQ (h.lane (0).window.get(), window);
        EXPECT_FALSE (window->isVisible());
        EXPECT_NE (editor.getComponent(), nullptr);

        h->showPluginWindow (0);
        EXPECT_EQ (h.lane (0).window.get(), window);
        EXPECT_TRUE (window->isShowing());
        EXPECT_EQ (window->getContentComponent(), editor.getComponent());

        // Showing an open window again does not make another.
        h->showPluginWindow (0);
        EXPECT_EQ (h.lane (0).window.get(), window);
    }
}

TEST (PluginWindow, WindowGoesWithItsPlugin)
{
    QF_SKIP_WITHOUT_DISPLAY();

    struct Row
    {
        const char* name;
        std::function<void (Host&)> action;
        juce::String laneNameAfter;
    };

    // An ASSERT that fails inside an action returns only from that lambda; the row's remaining
    // checks still run.
    const Row rows[] = {
        { "another plugin loaded", [] (Host& h)
          { ASSERT_NE (h.load (0, zamEq2), nullptr); },
          "ZamEQ2" },
        { "unloaded", [] (Host& h)
          { h->unloadPlugin (0); },
          "+ Load Plugin..." },
        { "same plugin loaded again", [] (Host& h)
          { ASSERT_NE (h.load (0, zamComp), nullptr); },
          "ZamComp" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Host h;
        ASSERT_NE (h.load (0, zamComp), nullptr);
        h->showPluginWindow (0);
        qftest::runMessageLoop (50);

        // Raw pointers would dangle after the action and could not show that the components are
        // gone.
        juce::Component::SafePointer<juce::Component> window (h.lane (0).window.get());
        juce::Component::SafePointer<juce::Component> editor (h.lane (0).window->getContentComponent());
        ASSERT_NE (window.getComponent(), nullptr);

        row.action (h);

        EXPECT_EQ (window.getComponent(), nullptr);
        EXPECT_EQ (editor.getComponent(), nullptr);
        EXPECT_EQ (h.lane (0).window, nullptr);
        EXPECT_EQ (h->laneName (0), row.laneNameAfter);
        EXPECT_TRUE (h.warnings.isEmpty());

        // A plugin in the lane opens a fresh window.
        h->showPluginWindow (0);
        // Holds for every row: a loaded lane must get a window, and the unloaded one must stay
        // without.
        EXPECT_EQ (h.lane (0).window != nullptr, h.lane (0).plugin != nullptr);
    }
}

TEST (PluginWindow, MovingLanesRetitlesOpenWindows)
{
    QF_SKIP_WITHOUT_DISPLAY();

    Host h;
    // Lane 2 stays empty, so the moves also shift a lane that has no window.
    h->numLanes.store (4);
    h.install (0, "A");
    h.install (1, "B");
    h.install (3, "D");

    for (int lane : { 0, 1, 3 })
        h->showPluginWindow (lane);

    auto* windowA = h.lane (0).window.get();
    auto* windowB = h.lane (1).window.get();
    auto* windowD = h.lane (3).window.get();

    // A goes to the end: B, (empty), D, A.
    h->moveLane (0, 3);

    // Lane 0 goes to 3 and lanes 1, 2 and 3 each step down one, so D's title goes from L4 to L3.
    // The same window objects must travel with their plugins, not be rebuilt.
    EXPECT_EQ (h.lane (3).window.get(), windowA);
    EXPECT_EQ (h.lane (0).window.get(), windowB);
    EXPECT_EQ (h.lane (2).window.get(), windowD);
    EXPECT_EQ (h.lane (1).window, nullptr);

    EXPECT_EQ (windowA->getName(), "L4 - A");
    EXPECT_EQ (windowB->getName(), "L1 - B");
    EXPECT_EQ (windowD->getName(), "L3 - D");

    // And back to the front.
    h->moveLane (3, 0);
    EXPECT_EQ (windowA->getName(), "L1 - A");
    EXPECT_EQ (windowB->getName(), "L2 - B");
    EXPECT_EQ (windowD->getName(), "L4 - D");
}

TEST (PluginWindow, ProcessorClosesItsWindowsWhenDestroyed)
{
    QF_SKIP_WITHOUT_DISPLAY();

    // Declared outside the block so that they outlive the Host and can be read after its
    // destruction.
    juce::Component::SafePointer<juce::Component> window, editor;
    {
        Host h;
        ASSERT_NE (h.load (2, zamComp), nullptr);
        h->showPluginWindow (2);
        qftest::runMessageLoop (50);
        window = h.lane (2).window.get();
        editor = h.lane (2).window->getContentComponent();
        ASSERT_NE (window.getComponent(), nullptr);
    }

    EXPECT_EQ (window.getComponent(), nullptr);
    EXPECT_EQ (editor.getComponent(), nullptr);
    // Messages still queued are handled here, so trouble from a late one shows up in this test
    // rather than a later one.
    qftest::runMessageLoop (20);
}
