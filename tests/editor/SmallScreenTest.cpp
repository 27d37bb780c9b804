#include "editor/EditorKit.h"
#include "editor/Theme.h"
#include "tools/CatalogueKit.h"

// The editor in a window on a screen too small for sixteen lanes even at the smallest zoom (a
// laptop's 1280 × 720): the suite runs these in a display of that size of their own.

using namespace qftest;

namespace
{
constexpr int frameHeight = 48; // what the zoom allows for a title bar and borders

juce::Rectangle<int> workAreaOf (juce::Component& c)
{
    return juce::Desktop::getInstance().getDisplays().getDisplayForRect (c.getScreenBounds())->userArea;
}

// A screen on which sixteen lanes fit at no zoom: what these tests are about.
bool tooSmallForSixteenLanes (juce::Rectangle<int> area)
{
    return ! qf::zoomFits (qf::zoomChoices.front(), { QuillfernEditor::minWidth, 16 * 30 + 446 }, area);
}

// The editor on screen with all sixteen lanes in use, each with a plugin and its own steps,
// after the window has had time to glide and zoom.
struct SmallScreenEditor
{
    SmallScreenEditor()
    {
        for (int lane = 0; lane < qf::maxLanes; ++lane)
            installPlugin (*f.p, lane, std::make_unique<FakeInstance> ("Lane " + juce::String (lane + 1)));

        f.p->numLanes = qf::maxLanes;
        screen = std::make_unique<OnScreen> (*f);
        settle();
    }

    void settle()
    {
        for (int i = 0; i < 80; ++i)
        {
            f.tick();
            runMessageLoop (2);
        }
    }

    // Where a point of a component is on screen, and which component is there.
    juce::Point<int> onScreen (juce::Component& c, juce::Point<int> at) { return c.localPointToGlobal (at); }

    CleanCatalogueFolders clean;
    EditorFixture f;
    std::unique_ptr<OnScreen> screen;
};
} // namespace

// The window stays inside the work area: it zooms down to the smallest zoom and is no taller than
// fits there; the knob panel, its lane controls and the steps-mode buttons are all on screen, and
// the lane rows scroll instead.
TEST (SmallScreen, TheWindowFitsAndTheLaneRowsScroll)
{
    if (! OnScreen::available())
        GTEST_SKIP() << "needs a display";

    SmallScreenEditor s;
    auto& e = *s.f;
    const auto area = workAreaOf (e);

    if (! tooSmallForSixteenLanes (area))
        GTEST_SKIP() << "the screen holds sixteen lanes; the suite runs this on a 1280 x 720 display";

    EXPECT_EQ (e.zoom(), qf::zoomChoices.front());
    EXPECT_LE (e.getScreenBounds().getHeight() + frameHeight, area.getHeight()) << "the window outgrows the screen";
    EXPECT_LT (e.getHeight(), e.targetHeight());

    for (auto* c : std::initializer_list<juce::Component*> { &e.openButton, &e.mapButton, &e.onButton, &e.stepsAudioButton,
                                                             &e.stepsTailsButton, &e.stepsPluginButton, &e.knobs[0], &e.laneKnobs[5] })
    {
        const auto bounds = c->getScreenBounds();
        EXPECT_TRUE (e.getScreenBounds().contains (bounds)) << c->getName() << " is cut off";
        EXPECT_TRUE (c->isShowing()) << c->getName();
    }

    // The bar shows how much of the rows is in view; there is exactly the missing height to scroll.
    ASSERT_TRUE (e.laneScroller.isVisible());
    EXPECT_EQ ((int) e.laneScroller.getMaximumRangeLimit() - (int) e.laneScroller.getCurrentRangeSize(), e.targetHeight() - e.getHeight());

    // The last lane is out of sight until the rows are scrolled: where its middle comes to be
    // once they are, a wheel turned down over the list brings it in.
    const int missing = e.targetHeight() - e.getHeight();
    EXPECT_GT (e.laneList.rowArea (15).getBottom(), e.laneList.getHeight()) << "the last row is cut off";
    const juce::Point<int> nearBottom { 100, e.laneList.rowArea (15).getCentreY() - missing };
    EXPECT_LT (e.laneList.rowAt (nearBottom), 15);

    for (int notch = 0; notch < 20; ++notch)
        s.screen->peer().handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, s.screen->inWindow (e.laneList, nearBottom),
                                           juce::Time::currentTimeMillis() + notch, { 0.0f, -0.25f, false, false, false });

    EXPECT_EQ (e.laneScroller.offset(), e.targetHeight() - e.getHeight()) << "scrolled to the end";
    EXPECT_EQ (e.laneList.rowAt (nearBottom), 15);
    EXPECT_EQ (e.zoom(), qf::zoomChoices.front()) << "scrolling changes no zoom";
}

// Scrolled, each grid row stays beside its lane: a click on the grid at the height of a lane's
// row in the list paints a step of that lane, in every row that is in sight.
TEST (SmallScreen, ScrolledGridRowsStayBesideTheirLanes)
{
    if (! OnScreen::available())
        GTEST_SKIP() << "needs a display";

    SmallScreenEditor s;
    auto& e = *s.f;

    if (! tooSmallForSixteenLanes (workAreaOf (e)))
        GTEST_SKIP() << "the screen holds sixteen lanes; the suite runs this on a 1280 x 720 display";

    for (const int offset : { 0, 13, e.targetHeight() - e.getHeight() })
    {
        SCOPED_TRACE ("scrolled by " + juce::String (offset));
        e.laneScroller.scrollBy (offset - e.laneScroller.offset());
        ASSERT_EQ (e.laneScroller.offset(), offset);

        for (int y = LaneList::headerHeight + 2; y < e.laneList.getHeight(); y += 11)
        {
            const int lane = e.laneList.rowAt ({ 100, y });

            if (lane < 0 || lane >= qf::maxLanes)
                continue;

            for (auto& steps : s.f.p->patterns[0].steps)
                steps = 0;

            // The grid's column of step 3, at the same height on screen as the list's point.
            const auto at = e.grid.getLocalPoint (&e.laneList, juce::Point<int> (100, y));
            s.screen->click (e.grid, { juce::roundToInt (e.grid.columnWidth() * 2.5f), at.y });

            for (int l = 0; l < qf::maxLanes; ++l)
                EXPECT_EQ (s.f.p->patterns[0].steps[(size_t) l].load(), l == lane ? 0x4u : 0u) << "clicked beside lane " << lane + 1 << " at y " << y;

            EXPECT_EQ (e.selectedLane, lane);
        }
    }

    // Snapshots for a person to look at, in both themes, scrolled to the end.
    for (const bool dark : { false, true })
    {
        if (e.darkMode != dark)
            e.toggleTheme();

        s.f.p->patterns[0].steps[15] = 0xf0f0f0f0u;
        s.f.p->patterns[0].steps[14] = 0x0f0f0f0fu;
        e.grid.repaint();
        snapshot (e, juce::String ("small-screen-scrolled-") + (dark ? "dark" : "light"));
    }
}

// While lanes are added one by one, the window glides but never past the work area.
TEST (SmallScreen, TheGlideStopsAtTheWorkArea)
{
    if (! OnScreen::available())
        GTEST_SKIP() << "needs a display";

    CleanCatalogueFolders clean;
    EditorFixture f;
    OnScreen screen (*f);
    const auto area = workAreaOf (*f);

    if (! tooSmallForSixteenLanes (area))
        GTEST_SKIP() << "the screen holds sixteen lanes; the suite runs this on a 1280 x 720 display";

    for (int lanes = 1; lanes <= qf::maxLanes; ++lanes)
    {
        f.p->numLanes = lanes;

        for (int i = 0; i < 30; ++i)
        {
            f.tick();
            ASSERT_LE (f->getScreenBounds().getHeight() + frameHeight, area.getHeight()) << lanes << " lanes, tick " << i;
        }

        EXPECT_EQ (f->laneScroller.isVisible(), f->getHeight() < f->targetHeight()) << lanes << " lanes";
    }

    EXPECT_TRUE (f->laneScroller.isVisible());
}
