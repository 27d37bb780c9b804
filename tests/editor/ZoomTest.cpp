#include "editor/EditorKit.h"
#include "editor/PixelScale.h"
#include "tools/CatalogueKit.h"

using namespace qftest;

namespace
{
// A window as a host or the standalone wraps the editor in: sized to hold it as it is shown.
struct HostWindow : juce::Component
{
    explicit HostWindow (juce::Component& e) : editor (e)
    {
        addAndMakeVisible (editor);
        childBoundsChanged (&editor);
    }

    ~HostWindow() override { removeChildComponent (&editor); }

    void childBoundsChanged (juce::Component*) override { setSize (shown().getWidth(), shown().getHeight()); }

    juce::Rectangle<int> shown() { return getLocalArea (&editor, editor.getLocalBounds()); }
    juce::Rectangle<float> shown (juce::Component& c) { return getLocalArea (&c, c.getLocalBounds().toFloat()); }

    juce::Component& editor;
};

int zoomItem (QuillfernEditor& editor, int percent)
{
    const auto entries = entriesOf (editor.settingsMenu());
    const auto* zoom = findEntry (entries, "Zoom");
    EXPECT_NE (zoom, nullptr);

    if (zoom != nullptr)
        if (const auto* item = findEntry (zoom->submenu, juce::String (percent) + " %"))
            return item->id;

    ADD_FAILURE() << "no zoom item for " << percent;
    return 0;
}
} // namespace

// Each zoom chosen from the settings menu: the window shows the editor's own size times the
// zoom, rounded, with every control scaled alike, at one lane and after the glide to sixteen;
// the choice is written to "Zoom.txt" and a new editor opens at it.
TEST (EditorZoom, ChosenZoomSizesTheWindowAndIsRemembered)
{
    struct Case
    {
        int percent, lanes, width, height;
    };

    for (const auto c : { Case { 75, 1, 885, 378 }, Case { 75, 16, 885, 695 }, Case { 100, 1, 1180, 504 }, Case { 100, 16, 1180, 926 },
                          Case { 150, 1, 1770, 756 }, Case { 150, 16, 1770, 1389 }, Case { 200, 1, 2360, 1008 }, Case { 200, 16, 2360, 1852 } })
    {
        SCOPED_TRACE (juce::String (c.percent) + " % with " + juce::String (c.lanes) + " lanes");
        CleanCatalogueFolders clean;
        EditorFixture f;
        f->settingsMenuChosen (zoomItem (*f, c.percent));
        EXPECT_EQ (f->zoom(), c.percent);
        EXPECT_EQ (f.p->dataFolder.getChildFile ("Zoom.txt").loadFileAsString(), juce::String (c.percent));

        f.close();
        f.p->numLanes.store (c.lanes);
        f.open();
        EXPECT_EQ (f->zoom(), c.percent) << "read back from the file";
        f.tick (40);

        HostWindow host (*f);
        EXPECT_EQ (host.shown(), juce::Rectangle<int> (0, 0, c.width, c.height));
        EXPECT_EQ (f->getHeight(), c.lanes == 1 ? 504 : 926) << "the layout stays in the editor's own pixels";

        // The settings button sits 26 in from the right edge and 22 down, 28 square.
        const float z = (float) c.percent / 100.0f;
        const auto button = host.shown (f->settingsButton);
        EXPECT_NEAR (button.getX(), (1180.0f - 54.0f) * z, 0.01f);
        EXPECT_NEAR (button.getY(), 22.0f * z, 0.01f);
        EXPECT_NEAR (button.getWidth(), 28.0f * z, 0.01f);

        const auto ticked = entriesOf (f->settingsMenu());
        for (const auto& item : findEntry (ticked, "Zoom")->submenu)
            EXPECT_EQ (item.ticked, item.text == juce::String (c.percent) + " %") << item.text;
    }
}

// Anything but one of the offered zooms in plain digits, or no file at all, opens at 100 %.
TEST (EditorZoom, MissingOrBadFileMeansOneHundred)
{
    for (const char* text : { "", "80", "abc", "150%", "1.5", "-75", "2000", "75 200" })
    {
        SCOPED_TRACE (text);
        CleanCatalogueFolders clean;
        EditorFixture f;
        f.close();
        ASSERT_TRUE (f.p->dataFolder.getChildFile ("Zoom.txt").replaceWithText (text));
        f.open();
        EXPECT_EQ (f->zoom(), 100);
        EXPECT_EQ (HostWindow (*f).shown().getWidth(), 1180);
    }

    CleanCatalogueFolders clean;
    EXPECT_EQ (qf::readZoomChoice (expectedDataFolder()), 100) << "no file";
    ASSERT_TRUE (expectedDataFolder().createDirectory());
    ASSERT_TRUE (expectedDataFolder().getChildFile ("Zoom.txt").replaceWithText (" 125\n"));
    EXPECT_EQ (qf::readZoomChoice (expectedDataFolder()), 125) << "surrounding white space is no fault";
}

// The width limits hold in the editor's own pixels, so on screen they scale with the zoom: a
// window asking with the size it shows (the framework's standalone window does) gets them
// scaled, the editor's own bounds get them as they are. The height stays fixed either way.
TEST (EditorZoom, WidthLimitsScaleWithTheZoom)
{
    struct Case
    {
        int percent, askedWidth, shownWidth, shownHeight;
    };

    for (const auto c : { Case { 75, 700, 825, 378 }, Case { 75, 3000, 1800, 378 }, Case { 100, 700, 1100, 504 }, Case { 200, 5000, 4800, 1008 },
                          Case { 200, 2000, 2200, 1008 }, Case { 150, 2000, 2000, 756 } })
    {
        SCOPED_TRACE (juce::String (c.percent) + " % asked for " + juce::String (c.askedWidth));
        CleanCatalogueFolders clean;
        EditorFixture f;
        f->setZoom (c.percent);
        HostWindow host (*f);
        const auto shown = host.shown();

        auto asked = shown.withWidth (c.askedWidth).withHeight (shown.getHeight() + 50);
        f->getConstrainer()->checkBounds (asked, shown, {}, false, false, true, true);
        EXPECT_EQ (asked.getWidth(), c.shownWidth);
        EXPECT_EQ (asked.getHeight(), c.shownHeight);

        f->setBoundsConstrained (f->getBounds().withWidth (c.askedWidth));
        EXPECT_EQ (f->getWidth(), juce::jlimit (1100, 2400, c.askedWidth)) << "the editor's own bounds";
    }
}

// A host's scale for its display and the zoom multiply, whichever is set last.
TEST (EditorZoom, HostScaleCombinesWithTheZoom)
{
    CleanCatalogueFolders clean;
    EditorFixture f;
    HostWindow host (*f);

    f->setScaleFactor (2.0f);
    EXPECT_EQ (host.shown().getWidth(), 2360);
    f->setZoom (150);
    EXPECT_EQ (host.shown().getWidth(), 3540);
    f->setScaleFactor (1.0f);
    EXPECT_EQ (host.shown().getWidth(), 1770);
    f->setZoom (100);
    EXPECT_EQ (host.shown().getWidth(), 1180);
}

namespace
{
// Pixels of two images of one size whose colours differ by more than `tolerance` in a channel.
int pixelsBeyond (const juce::Image& a, const juce::Image& b, int tolerance)
{
    EXPECT_EQ (a.getBounds(), b.getBounds());
    int beyond = 0;

    for (int y = 0; y < juce::jmin (a.getHeight(), b.getHeight()); ++y)
        for (int x = 0; x < juce::jmin (a.getWidth(), b.getWidth()); ++x)
            if (! near (a.getPixelAt (x, y), b.getPixelAt (x, y), tolerance))
                ++beyond;

    return beyond;
}

struct DrawingDirectly
{
    DrawingDirectly() { qf::drawKeptImagesDirectly = true; }
    ~DrawingDirectly() { qf::drawKeptImagesDirectly = false; }
};
} // namespace

// The editor painted at two device pixels per pixel, as on a HiDPI display or at 200 % zoom,
// through its kept images (the panels, captions and logo, the grid's cells, the lane lights and
// the modulation frame) agrees with the same components drawing every picture straight at that
// scale. Kept images drawn at one pixel per pixel and stretched would blur every edge.
TEST (EditorScale, KeptImagesAreAsCrispAsDirectDrawing)
{
    struct Case
    {
        bool dark;
        int zoom;
        float snapshotScale;
    };

    for (const auto c : { Case { false, 100, 2.0f }, Case { true, 100, 2.0f }, Case { false, 200, 1.0f } })
    {
        SCOPED_TRACE ((c.dark ? "dark, zoom " : "light, zoom ") + juce::String (c.zoom) + ", painted at " + juce::String (c.snapshotScale));
        CleanCatalogueFolders clean;
        EditorFixture f;
        f.p->numLanes = 3;
        f.p->patterns[0].steps[0] = 0x0ff00f0fu;
        f.p->patterns[0].steps[2] = 0xf0f0f0f0u;
        f.tick (40);
        f->setZoom (c.zoom);

        if (c.dark)
            f->toggleTheme();

        f->laneList.levels[0] = 0.5f; // a meter ring around the first light
        HostWindow host (*f);
        const auto shown = host.shown();

        const auto kept = host.createComponentSnapshot (shown, true, c.snapshotScale);
        const auto keptAgain = host.createComponentSnapshot (shown, true, c.snapshotScale);
        EXPECT_EQ (differingPixels (kept, keptAgain), 0) << "the second painting comes from the kept images";

        juce::Image direct;
        {
            DrawingDirectly directly;
            direct = host.createComponentSnapshot (shown, true, c.snapshotScale);
        }

        ASSERT_EQ (kept.getWidth(), 2360);
        const int beyond = pixelsBeyond (kept, direct, 12);
        EXPECT_LT (beyond, kept.getWidth() * kept.getHeight() / 10000) << beyond << " pixels differ";

        const juce::String name = "scale2-" + juce::String (c.dark ? "dark" : "light") + "-zoom" + juce::String (c.zoom);
        for (const auto& [image, suffix] : { std::pair { kept, "-kept" }, std::pair { direct, "-direct" } })
        {
            auto file = artefactFolder().getChildFile (name + suffix + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
    }
}

// The zoom a window shows at on a screen's work area: the largest offered up to the chosen one
// at which its narrowest width and its height, with room for a frame, fit.
TEST (EditorZoom, TheZoomShownFitsTheScreen)
{
    const juce::Rectangle<int> laptop (0, 0, 1366, 740), desktop (0, 30, 1920, 1170);
    const juce::Point<int> oneLane { 1100, 504 }, eightLanes { 1100, 714 }, sixteenLanes { 1100, 926 }, standalone { 1302, 504 };

    struct Case
    {
        const char* what;
        int chosen;
        juce::Point<int> size;
        juce::Rectangle<int> area;
        int shown;
    } cases[] {
        { "one lane on a laptop", 200, oneLane, laptop, 100 },
        { "eight lanes on a laptop", 100, eightLanes, laptop, 75 },
        { "sixteen lanes on a laptop: the smallest", 125, sixteenLanes, laptop, 75 },
        { "the standalone app on a laptop", 100, standalone, laptop, 100 },
        { "one lane on a desktop", 200, oneLane, desktop, 150 },
        { "sixteen lanes on a desktop", 200, sixteenLanes, desktop, 100 },
        { "a smaller choice stays", 75, oneLane, desktop, 75 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (qf::fittingZoom (c.chosen, c.size, c.area), c.shown) << c.what;

    EXPECT_TRUE (qf::zoomFits (150, oneLane, desktop));
    EXPECT_FALSE (qf::zoomFits (200, oneLane, desktop)) << "2200 pixels are wider than 1920";
}

// On a screen: a stored zoom too large for it opens at the largest that fits, and the menu
// greys the zooms that do not fit; the stored choice stays for a larger screen.
TEST (EditorZoom, AWindowOnScreenShowsAtAZoomThatFits)
{
    if (! OnScreen::available())
        GTEST_SKIP() << "needs a display";

    CleanCatalogueFolders clean;
    EditorFixture f;
    f.close();
    ASSERT_TRUE (f.p->dataFolder.getChildFile ("Zoom.txt").replaceWithText ("200"));
    f.open();
    EXPECT_EQ (f->zoom(), 200) << "nowhere to fit yet";

    OnScreen screen (*f);
    f.tick (4);

    const auto area = juce::Desktop::getInstance().getDisplays().getDisplayForRect (f->getScreenBounds())->userArea;

    if (area.getWidth() >= 2216)
        GTEST_SKIP() << "the display is wide enough for every zoom";

    const int expected = qf::fittingZoom (200, { QuillfernEditor::minWidth, f->targetHeight() }, area);
    EXPECT_LT (expected, 200);
    EXPECT_EQ (f->zoom(), expected);
    EXPECT_LE (f->getScreenBounds().getWidth(), area.getWidth());

    const auto entries = entriesOf (f->settingsMenu());
    const auto& zooms = findEntry (entries, "Zoom")->submenu;
    EXPECT_FALSE (findEntry (zooms, "200 %")->enabled);
    EXPECT_TRUE (findEntry (zooms, juce::String (expected) + " %")->enabled);
    EXPECT_TRUE (findEntry (zooms, juce::String (expected) + " %")->ticked);
    EXPECT_EQ (f.p->dataFolder.getChildFile ("Zoom.txt").loadFileAsString(), "200");
}

// At every zoom and lane count the kept background meets its repeated middle rows and its kept
// bottom without a seam: no row of the window, painted through the kept images, differs across
// its width from the same window drawn directly. A bottom placed half a device pixel off shows
// as a line across the lanes panel.
TEST (EditorScale, KeptBackgroundHasNoSeamAtAnyZoom)
{
    struct Case
    {
        int zoom, lanes;
        bool dark;
    };

    for (const auto c : { Case { 75, 16, false }, Case { 75, 16, true }, Case { 75, 9, false }, Case { 75, 1, true }, Case { 125, 16, false },
                          Case { 125, 7, true }, Case { 150, 16, false }, Case { 150, 3, true }, Case { 100, 16, false }, Case { 200, 11, true } })
    {
        SCOPED_TRACE (juce::String (c.zoom) + " % with " + juce::String (c.lanes) + (c.dark ? " lanes, dark" : " lanes, light"));
        CleanCatalogueFolders clean;
        EditorFixture f;
        f.p->numLanes = c.lanes;
        f.tick (60);
        f->setZoom (c.zoom);

        if (c.dark)
            f->toggleTheme();

        HostWindow host (*f);
        const auto shown = host.shown();

        // Over black, as a window's own pixels start: a row the background leaves partly
        // uncovered shows dark.
        const auto onBlack = [&host, shown]
        {
            juce::Image image (juce::Image::RGB, shown.getWidth(), shown.getHeight(), true);
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            g.drawImageAt (host.createComponentSnapshot (shown, true, 1.0f), 0, 0);
            return image;
        };

        const auto kept = onBlack();
        juce::Image direct;
        {
            DrawingDirectly directly;
            direct = onBlack();
        }

        ASSERT_EQ (kept.getBounds(), direct.getBounds());

        const auto name = "zoom" + juce::String (c.zoom) + "-lanes" + juce::String (c.lanes) + (c.dark ? "-dark" : "-light");
        for (const auto& [image, suffix] : { std::pair { kept, "-kept" }, std::pair { direct, "-direct" } })
        {
            auto file = artefactFolder().getChildFile (name + suffix + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }

        // The window's last row of device pixels is only partly its own where its height at the
        // zoom is not a whole number: it is left out. A seam runs across the whole window, so it
        // shows in the bands left and right of every control, where only the background is drawn
        // (children with kept pictures of their own may differ by a shade at their edges).
        const int fullRows = f->getHeight() * c.zoom / 100;
        const int band = 20 * c.zoom / 100;
        int worstRow = -1, worstCount = 0;

        for (int y = 0; y < fullRows; ++y)
        {
            int count = 0;

            for (int x = 0; x < kept.getWidth(); ++x)
                if ((x < band || x >= kept.getWidth() - band) && ! near (kept.getPixelAt (x, y), direct.getPixelAt (x, y), 6))
                    ++count;

            if (count > worstCount)
            {
                worstCount = count;
                worstRow = y;
            }
        }

        EXPECT_LT (worstCount, band) << "row " << worstRow << " of " << kept.getHeight() << " differs in " << worstCount << " pixels";

        // Nor does a line run across the grid, whose cells come from a kept layer: rows where
        // most of its width is far off the same grid drawn directly. (Its beat lines, a pixel
        // wide at a fraction of a pixel, may differ a shade.)
        const auto grid = host.shown (f->grid).getSmallestIntegerContainer().getIntersection (kept.getBounds());
        const auto farOff = [] (juce::Colour a, juce::Colour b)
        { return std::abs (a.getRed() - b.getRed()) > 48 || std::abs (a.getGreen() - b.getGreen()) > 48 || std::abs (a.getBlue() - b.getBlue()) > 48; };
        int worstGridRow = -1, worstGridCount = 0;

        for (int y = grid.getY(); y < juce::jmin (grid.getBottom(), fullRows); ++y)
        {
            int count = 0;

            for (int x = grid.getX(); x < grid.getRight(); ++x)
                count += farOff (kept.getPixelAt (x, y), direct.getPixelAt (x, y)) ? 1 : 0;

            if (count > worstGridCount)
            {
                worstGridCount = count;
                worstGridRow = y;
            }
        }

        EXPECT_LT (worstGridCount, grid.getWidth() / 4) << "grid row " << worstGridRow << " differs in " << worstGridCount << " of " << grid.getWidth() << " pixels";
    }
}
