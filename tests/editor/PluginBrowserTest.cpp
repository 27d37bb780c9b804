#include "editor/EditorKit.h"
#include "tools/CatalogueKit.h"
#include "tools/ScanToolRun.h"

#include <regex>

namespace
{
using qftest::CleanCatalogueFolders;
using qftest::installFixtures;
using qftest::pumpUntil;
using qftest::runMessageLoop;

juce::File zamBundle (const juce::String& name) { return qftest::systemVst3Folder().getChildFile (name + ".vst3"); }

// The zam effects' LV2 builds, one plugin per bundle. They describe themselves, so they are
// listed as checked.
juce::StringArray zamLv2Names()
{
    juce::StringArray names;

    for (const auto& bundle : juce::File ("/usr/lib/lv2").findChildFiles (juce::File::findDirectories, false, "Za*.lv2"))
        names.add (bundle.getFileNameWithoutExtension());

    return names;
}

// Equal colours, give or take rounding in the drawing.
bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2 && std::abs (a.getBlue() - b.getBlue()) <= 2;
}

// The rows' names with their formats, readable in a failure message.
std::string rowNames (const PluginBrowser& b)
{
    juce::StringArray names;

    for (const auto& d : b.rows)
        names.add (d.name + " " + d.pluginFormatName);

    return names.joinIntoString (", ").toStdString();
}

// A mouse event at `position` in `target`'s coordinates, from the main mouse source.
juce::MouseEvent mouseAt (juce::Component& target, juce::Point<int> position, juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position.toFloat(), mods,
             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, position.toFloat(), now, 1, false };
}

// A left click on `target` at `position`: a press and a release, as the framework delivers them.
void click (juce::Component& target, juce::Point<int> position)
{
    target.mouseDown (mouseAt (target, position, juce::ModifierKeys::leftButtonModifier));
    target.mouseUp (mouseAt (target, position, {}));
}

// A click in the middle of one of the list's rows, on the list's own row component.
void clickRow (PluginBrowser& b, int row)
{
    juce::Component* rowComponent = nullptr;

    for (auto* c : b.list.getViewport()->getViewedComponent()->getChildren())
        if (b.list.getRowNumberOfComponent (c) == row && c->isVisible())
            rowComponent = c;

    ASSERT_NE (rowComponent, nullptr) << "row " << row << " is not on screen";
    click (*rowComponent, rowComponent->getLocalBounds().getCentre());
}

juce::String pluginNameIn (QuillfernProcessor& p, int lane)
{
    auto* plugin = p.lanes[(size_t) lane].plugin.get();
    return plugin != nullptr ? plugin->getName() : juce::String();
}

// A prepared processor with its editor, on a fresh installation: no catalogue files and no
// plugins in the user's folder (the system's zam-plugins stay installed).
class PluginBrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (zamBundle ("ZamComp").isDirectory()) << "zam-plugins should be installed";
        p->numLanes = 4; // the browser loads only into lanes in use
        editor = std::make_unique<QuillfernEditor> (*p);
    }

    PluginBrowser& browser() { return editor->browser; }

    // Sets the search text as typing does; the box reports the change asynchronously.
    void typeSearch (const juce::String& text)
    {
        browser().search.setText (text, true);
        runMessageLoop (20);
    }

    CleanCatalogueFolders clean;
    qftest::PreparedProcessor p;
    std::unique_ptr<QuillfernEditor> editor;
};
} // namespace

//==============================================================================
TEST_F (PluginBrowserTest, FirstOpeningListsInstalledPluginsAndTheSearchFilters)
{
    // Nothing has been listed: the list is empty and says so.
    browser().refresh();
    EXPECT_TRUE (browser().rows.isEmpty());
    EXPECT_EQ (browser().emptyListText(), "No plugins found. Try Full Scan.");

    // The first opening lists the installed plugins at once: the VST3s unexamined, the LV2s
    // described by their own files.
    browser().open (0);
    const auto installed = qftest::installedPlugins();
    const int vst3 = installed.vst3Bundles.size(), n = installed.size();
    ASSERT_GE (zamLv2Names().size(), 17) << "zam-plugins should be installed in /usr/lib/lv2";
    EXPECT_TRUE (browser().isVisible());
    EXPECT_TRUE (p->quickListFile().existsAsFile());
    EXPECT_EQ (browser().rows.size(), n);
    EXPECT_EQ (browser().status.getText(), juce::String (n) + " plugins. " + juce::String (vst3) + " not checked yet.");
    EXPECT_EQ (browser().emptyListText(), "");

    // Loading a quick-listed plugin examines it: then it has a manufacturer and a category to
    // be found by.
    typeSearch ("ZamComp");
    ASSERT_EQ (browser().rows[0].pluginFormatName, "VST3");
    ASSERT_EQ (browser().rows[0].uniqueId, 0);
    ASSERT_TRUE (qftest::loadAndWait (*p, 0, browser().rows[0]));
    browser().refresh();
    const auto zamComp = browser().rows[0];
    ASSERT_EQ (zamComp.name, "ZamComp");
    ASSERT_TRUE (zamComp.manufacturerName.isNotEmpty() && zamComp.category.isNotEmpty());
    EXPECT_EQ (browser().status.getText(), juce::String (n) + " plugins. " + juce::String (vst3 - 1) + " not checked yet.");

    // The examined VST3 joins the LV2 builds of its maker in that search.
    juce::StringArray byManufacturer ("ZamComp");

    for (const auto& d : installed.lv2Effects)
        if (d.manufacturerName.containsIgnoreCase (zamComp.manufacturerName))
            byManufacturer.add (d.name);

    byManufacturer.sort (true);
    byManufacturer.removeDuplicates (false);
    juce::StringArray manufacturerRows;

    for (const auto& name : byManufacturer)
    {
        if (name == "ZamComp")
            manufacturerRows.add ("ZamComp VST3");

        manufacturerRows.add (name + " LV2");
    }

    struct Case
    {
        juce::String query;
        std::string expected; // rows in catalogue order; empty: every row
    };

    const Case cases[] = {
        { "zamcomp", "ZamComp VST3, ZamComp LV2, ZamCompX2 VST3, ZamCompX2 LV2" },                                     // by name, any case
        { "  " + zamComp.manufacturerName.toUpperCase() + " ", manufacturerRows.joinIntoString (", ").toStdString() }, // by manufacturer, trimmed
        { "", "" },                                                                                                    // everything
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("query '" + c.query.toStdString() + "'");
        typeSearch (c.query);

        if (c.query.isEmpty())
            EXPECT_EQ (browser().rows.size(), n);
        else
            EXPECT_EQ (rowNames (browser()), c.expected);
    }

    // By category: the examined VST3 is found, and nothing unexamined.
    const auto category = zamComp.category.fromLastOccurrenceOf ("|", false, false);
    typeSearch (category);
    EXPECT_TRUE (juce::String (rowNames (browser())).contains ("ZamComp VST3")) << category;

    for (const auto& d : browser().rows)
        EXPECT_TRUE (d.category.containsIgnoreCase (category) || d.name.containsIgnoreCase (category)) << d.name;

    typeSearch ("no such plugin");
    EXPECT_TRUE (browser().rows.isEmpty());
    EXPECT_EQ (browser().emptyListText(), "No plugins match.");
    EXPECT_EQ (browser().status.getText(), juce::String (n) + " plugins. " + juce::String (vst3 - 1) + " not checked yet.")
        << "the status counts the whole catalogue, not the rows";

    // Opening again starts with an empty search.
    browser().open (0);
    EXPECT_TRUE (browser().search.isEmpty());
    EXPECT_EQ (browser().rows.size(), n);

    // A plugin installed since is listed by "QUICK SCAN", unchecked.
    qftest::makeFakeBundle (qftest::userVst3Folder(), "Delay Pro");
    click (browser().quickScanButton, browser().quickScanButton.getLocalBounds().getCentre());
    EXPECT_EQ (browser().rows.size(), n + 1);
    EXPECT_TRUE (qftest::namesOf (browser().rows).contains ("Delay Pro"));
    EXPECT_EQ (browser().status.getText(), juce::String (n + 1) + " plugins. " + juce::String (vst3) + " not checked yet.");
}

//==============================================================================
TEST_F (PluginBrowserTest, ReturnInTheSearchLoadsTheFirstRowAndEscapeCloses)
{
    // A row hovered during an earlier opening is not taken.
    browser().open (1);
    browser().list.selectRow (1);
    browser().open (1);
    typeSearch ("ZamComp");
    ASSERT_EQ (rowNames (browser()), "ZamComp VST3, ZamComp LV2, ZamCompX2 VST3, ZamCompX2 LV2");
    ASSERT_EQ (browser().list.getSelectedRow(), -1);

    EXPECT_TRUE (browser().search.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    runMessageLoop (20); // the box reports Return asynchronously
    EXPECT_TRUE (pumpUntil ([&]
                            { return ! browser().isVisible(); }))
        << "the browser closes once the plugin is checked";
    EXPECT_TRUE (pumpUntil ([&]
                            { return p->lanes[1].plugin != nullptr; }));
    EXPECT_EQ (pluginNameIn (*p, 1), "ZamComp");
    EXPECT_EQ (p->lanes[1].plugin->getPluginDescription().pluginFormatName, "VST3");
    EXPECT_EQ (p->lanes[0].plugin, nullptr);

    // Escape closes, from the search box or the browser itself, but not with a modifier.
    struct Case
    {
        const char* what;
        bool fromSearch;
        juce::ModifierKeys mods;
        bool closes;
    };

    const Case cases[] = {
        { "search box", true, {}, true },
        { "browser", false, {}, true },
        { "browser, shift", false, juce::ModifierKeys::shiftModifier, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        browser().open (1);
        const juce::KeyPress escape (juce::KeyPress::escapeKey, c.mods, 0);
        const bool consumed = c.fromSearch ? browser().search.keyPressed (escape) : browser().keyPressed (escape);
        runMessageLoop (20);

        EXPECT_EQ (consumed, c.closes);
        EXPECT_EQ (browser().isVisible(), ! c.closes);
    }

    // Other keys are left to others.
    browser().open (1);
    EXPECT_FALSE (browser().keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (browser().isVisible());
}

//==============================================================================
TEST_F (PluginBrowserTest, ClickingARowLoadsItIntoTheTargetLaneOnly)
{
    // Opened from the settings menu there is no lane: the row click does nothing.
    browser().open (-1);
    typeSearch ("ZamComp");
    clickRow (browser(), 1);
    runMessageLoop (300);
    EXPECT_TRUE (browser().isVisible());

    for (const auto& lane : p->lanes)
        EXPECT_EQ (lane.plugin, nullptr);

    // Opened for lane 3, the click loads the clicked row there and closes.
    browser().open (2);
    typeSearch ("ZamComp");
    ASSERT_EQ (rowNames (browser()), "ZamComp VST3, ZamComp LV2, ZamCompX2 VST3, ZamCompX2 LV2");
    clickRow (browser(), 2);
    EXPECT_TRUE (pumpUntil ([&]
                            { return ! browser().isVisible(); }));
    EXPECT_TRUE (pumpUntil ([&]
                            { return p->lanes[2].plugin != nullptr; }));
    EXPECT_EQ (pluginNameIn (*p, 2), "ZamCompX2");
    EXPECT_EQ (p->lanes[0].plugin, nullptr);
    EXPECT_EQ (browser().targetLane, 2);

    // The plugin is examined now: it is listed without the badge, with its manufacturer.
    browser().open (2);
    typeSearch ("ZamCompX2");
    ASSERT_EQ (rowNames (browser()), "ZamCompX2 VST3, ZamCompX2 LV2");
    EXPECT_NE (browser().rows[0].uniqueId, 0);
    EXPECT_TRUE (browser().rows[0].manufacturerName.isNotEmpty());

    // The LV2 row of the same effect loads the LV2 build.
    browser().open (3);
    typeSearch ("ZamComp");
    clickRow (browser(), 1);
    EXPECT_TRUE (pumpUntil ([&]
                            { return p->lanes[3].plugin != nullptr; }));
    EXPECT_EQ (pluginNameIn (*p, 3), "ZamComp");
    EXPECT_EQ (p->lanes[3].plugin->getPluginDescription().pluginFormatName, "LV2");
}

//==============================================================================
TEST_F (PluginBrowserTest, FullScanGoesOnAfterTheBrowserClosesAndKeepsTheWindowResponsive)
{
    installFixtures ({ QF_FIXTURE_GAIN });
    const auto scanLimitMs = qftest::fullScanTimeLimitMs();
    browser().open (-1);
    ASSERT_FALSE (browser().isScanning());
    click (browser().fullScanButton, browser().fullScanButton.getLocalBounds().getCentre());
    ASSERT_TRUE (browser().isScanning());
    EXPECT_TRUE (p->fullScan->isOnThread()) << "with the scanner process the scan runs off the message thread";

    // The message thread never waits for a plugin: it keeps turning while the scan runs.
    const std::regex progress ("Scanning (.*)  ([0-9]{1,3})%");
    double longestTurnMs = 0.0;

    for (int turn = 0; turn < 20 && browser().isScanning(); ++turn)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        runMessageLoop (10);
        longestTurnMs = juce::jmax (longestTurnMs, juce::Time::getMillisecondCounterHiRes() - start);

        const auto text = browser().status.getText().toStdString();
        if (browser().isScanning())
        {
            EXPECT_TRUE (std::regex_match (text, progress)) << text;
        }
    }

    EXPECT_LT (longestTurnMs, 500.0);

    // A click outside the panel closes the browser; the scan goes on to its end.
    click (browser(), { browser().panelBounds.getX() - 5, browser().panelBounds.getY() + 10 });
    EXPECT_FALSE (browser().isVisible());
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! browser().isScanning(); },
                            scanLimitMs));

    const auto gain = qftest::userVst3Folder().getChildFile (juce::File (QF_FIXTURE_GAIN).getFileName());
    const auto found = qftest::entriesForFile (p->pluginCatalogue(), gain);
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0].manufacturerName, "QF Fixtures");
    EXPECT_TRUE (pumpUntil ([&]
                            { return qftest::pluginFilesIn (p->pluginListFile()).contains (gain.getFullPathName()); }));

    // Opened again, the browser shows the finished scan.
    browser().open (-1);
    EXPECT_TRUE (browser().status.getText().startsWith (juce::String (p->pluginCatalogue().size()) + " plugins."))
        << browser().status.getText();
}

// Bundles a full scan examines and finds nothing in that opens (one without its library, one
// whose library is not a library) are no longer offered as waiting to be checked: they show as
// failed and leave the count of unchecked plugins, in the scanner process and without it.
TEST_F (PluginBrowserTest, BundlesAFullScanCannotOpenLoseTheirNewBadge)
{
    for (const bool withScanner : { true, false })
    {
        SCOPED_TRACE (withScanner ? "in the scanner process" : "in this process");
        CleanCatalogueFolders fresh;
        installFixtures ({ QF_FIXTURE_GAIN });

        const auto empty = qftest::userVst3Folder().getChildFile ("Empty Bundle.vst3");
        const auto damaged = qftest::userVst3Folder().getChildFile ("Damaged Bundle.vst3");
        ASSERT_TRUE (empty.getChildFile ("Contents/x86_64-linux").createDirectory());
        ASSERT_TRUE (damaged.getChildFile ("Contents/x86_64-linux").createDirectory());
        ASSERT_TRUE (damaged.getChildFile ("Contents/x86_64-linux/Damaged Bundle.so").replaceWithText ("not a library"));

        if (! withScanner)
            p->pluginScanner.executable = qftest::homeFolder().getChildFile ("nowhere/quillfern-scan");

        p->forgetScanFailures();
        p->quickScan();
        browser().open (-1);

        const auto badgeOf = [this] (const juce::File& bundle)
        {
            const auto found = qftest::entriesForFile (p->pluginCatalogue(), bundle);
            return found.size() == 1 ? browser().badgeFor (found[0]) : juce::String ("listed " + juce::String (found.size()) + " times");
        };

        const auto unchecked = [this]
        { return browser().status.getText().fromFirstOccurrenceOf ("plugins. ", false, false).getIntValue(); };

        ASSERT_EQ (badgeOf (empty), "NEW");
        ASSERT_EQ (badgeOf (damaged), "NEW");
        const int uncheckedBefore = unchecked();

        click (browser().fullScanButton, browser().fullScanButton.getLocalBounds().getCentre());
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! browser().isScanning(); },
                                qftest::fullScanTimeLimitMs()));
        browser().refresh();

        EXPECT_EQ (badgeOf (empty), "FAILED");
        EXPECT_EQ (badgeOf (damaged), "FAILED");
        EXPECT_EQ (badgeOf (qftest::userVst3Folder().getChildFile (juce::File (QF_FIXTURE_GAIN).getFileName())), "") << "examined";
        EXPECT_EQ (unchecked(), 0) << browser().status.getText() << " (before the scan: " << uncheckedBefore << ")";
        EXPECT_GE (uncheckedBefore, 2) << "the two bundles at least";

        // "Rescan plugins..." gives them another chance.
        editor->settingsMenuChosen (1);
        EXPECT_EQ (badgeOf (empty), "NEW");
        browser().close();
        p->fullScan->stop();
        p->pluginScanner.executable = qf::PluginScanner::besideThisBinary();
    }
}

TEST_F (PluginBrowserTest, FullScanSurvivesPluginsThatCrashOrHangAndNamesThem)
{
    const auto installed = installFixtures ({ QF_FIXTURE_CRASH, QF_FIXTURE_HANG, QF_FIXTURE_GAIN, QF_FIXTURE_MONO });
    const auto &crashing = installed[0], &hanging = installed[1];

    // The scan runs in a process of its own through its browser, with a short time-out: that
    // process must run the scan to its end.
    const auto run = qftest::runScanTool ("browser", qftest::fullScanTimeLimitMs (120000), "2000");
    ASSERT_TRUE (run.ended) << run.output;
    EXPECT_EQ (run.status, 0) << run.output;
    ASSERT_TRUE (run.finishedScan()) << run.output;

    // The last status line names both failures, after the catalogue's counts.
    const auto statuses = run.linesAfter ("status");
    ASSERT_FALSE (statuses.isEmpty());
    EXPECT_TRUE (statuses[statuses.size() - 1].endsWith (" Failed, skipped: Fixture Crash (crashed), Fixture Hang (did not answer).") || statuses[statuses.size() - 1].endsWith (" Failed, skipped: Fixture Hang (did not answer), Fixture Crash (crashed)."))
        << run.output;

    // The healthy ones are described; the one that crashed is blacklisted and so kept out of
    // later scans. The one that did not answer in time is not: it may have been waiting for a
    // licence dialog or a slow disk.
    const auto pluginList = qftest::expectedDataFolder().getChildFile ("PluginList.xml");
    EXPECT_EQ (qftest::blacklistedIn (pluginList), juce::StringArray (crashing.getFullPathName())) << pluginList.loadFileAsString();
    EXPECT_FALSE (qftest::pluginFilesIn (pluginList).contains (hanging.getFullPathName()));

    for (int i = 2; i < installed.size(); ++i)
        EXPECT_TRUE (qftest::pluginFilesIn (pluginList).contains (installed[i].getFullPathName())) << installed[i].getFullPathName();

    for (const auto& bundle : qftest::zamVst3Bundles())
        EXPECT_TRUE (qftest::pluginFilesIn (pluginList).contains (bundle.getFullPathName())) << bundle.getFullPathName();

    EXPECT_TRUE (qftest::expectedDataFolder().getChildFile ("DeadMansPedal.txt").loadFileAsString().trim().isEmpty());

    // The next scan tries the one that did not answer again, and skips the one that crashed.
    const auto again = qftest::runScanTool ("browser", qftest::fullScanTimeLimitMs (120000), "2000");
    ASSERT_TRUE (again.ended && again.finishedScan()) << again.output;
    const auto statusesAgain = again.linesAfter ("status");
    ASSERT_FALSE (statusesAgain.isEmpty());
    // What did not answer is remembered for one session only: a new process names it only if it
    // tried it again.
    EXPECT_TRUE (statusesAgain[statusesAgain.size() - 1].contains ("Fixture Hang (did not answer)")) << again.output;
    EXPECT_TRUE (statusesAgain[statusesAgain.size() - 1].contains ("Failed, skipped: Fixture Crash")) << again.output;
    EXPECT_EQ (qftest::blacklistedIn (pluginList), juce::StringArray (crashing.getFullPathName()));

    // Asking for a rescan gives the crashed one another chance.
    QuillfernProcessor next;
    ASSERT_EQ (next.knownPlugins.getBlacklistedFiles().size(), 1);
    next.forgetScanFailures();
    EXPECT_TRUE (next.knownPlugins.getBlacklistedFiles().isEmpty());
}

TEST_F (PluginBrowserTest, ChoosingAQuickListedCrashingPluginReportsItAndTheProcessLives)
{
    const auto crashing = installFixtures ({ QF_FIXTURE_CRASH })[0];
    juce::StringArray warnings;
    p->showWarning = [&] (const juce::String& m)
    { warnings.add (m); };

    browser().open (0);
    typeSearch ("Fixture Crash");
    ASSERT_EQ (browser().rows.size(), 1) << rowNames (browser());
    EXPECT_EQ (browser().badgeFor (browser().rows[0]), "NEW");
    const auto statusBefore = browser().status.getText();
    clickRow (browser(), 0);
    EXPECT_TRUE (browser().isVisible()) << "open while the plugin is checked";
    EXPECT_TRUE (browser().status.getText().startsWith ("Checking Fixture Crash... ")) << browser().status.getText();

    // It is examined in the scanner process, which it takes down instead of this one. The message
    // says how to have it checked again: a scan passes over it too until then.
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! warnings.isEmpty(); },
                            30000));
    EXPECT_EQ (warnings, juce::StringArray ("Fixture Crash couldn't be opened: it crashed when it was checked, so Quillfern skips it. To check it again, "
                                            "choose Rescan plugins... in the settings menu (the gear), then load it again."));
    EXPECT_TRUE (pumpUntil ([&]
                            { return ! browser().isVisible(); }));
    EXPECT_EQ (p->lanes[0].plugin, nullptr);
    EXPECT_EQ (p->laneName (0), "+ Load Plugin...");
    EXPECT_TRUE (p->knownPlugins.getBlacklistedFiles().contains (crashing.getFullPathName()));

    // The browser marks it as failed, no longer as a plugin waiting to be checked.
    browser().open (0);
    typeSearch ("Fixture Crash");
    ASSERT_EQ (browser().rows.size(), 1) << rowNames (browser());
    EXPECT_EQ (browser().badgeFor (browser().rows[0]), "FAILED");
    const auto uncheckedCount = [] (const juce::String& status)
    { return status.fromFirstOccurrenceOf ("plugins. ", false, false).getIntValue(); };
    EXPECT_EQ (uncheckedCount (browser().status.getText()), uncheckedCount (statusBefore) - 1) << statusBefore << " / " << browser().status.getText();
    EXPECT_TRUE (browser().status.getText().endsWith (" Failed, skipped: Fixture Crash (crashed).")) << browser().status.getText();
    browser().close();

    // The lane still takes a healthy plugin.
    browser().open (0);
    typeSearch ("ZamComp");
    clickRow (browser(), 0);
    EXPECT_TRUE (pumpUntil ([&]
                            { return p->lanes[0].plugin != nullptr; }));
}

// A plugin that hangs when it is examined keeps the scanner busy until its time-out: all that
// time the browser stays open and says it is being checked, counting the seconds, and then the
// message tells what to do. Done as it says, the plugin is checked again.
TEST_F (PluginBrowserTest, APluginThatHangsIsShownBeingCheckedUntilItIsSkipped)
{
    installFixtures ({ QF_FIXTURE_HANG });
    p->pluginScanner.timeoutMs = 3000;
    juce::StringArray warnings;
    p->showWarning = [&] (const juce::String& m)
    { warnings.add (m); };

    for (const bool afterRescan : { false, true })
    {
        SCOPED_TRACE (afterRescan ? "after Rescan plugins..., dark" : "first choice, light");
        warnings.clear();

        if (editor->theme().isDark != afterRescan)
            editor->toggleTheme();

        browser().open (0);
        typeSearch ("Fixture Hang");
        ASSERT_EQ (browser().rows.size(), 1) << rowNames (browser());
        EXPECT_EQ (browser().badgeFor (browser().rows[0]), "NEW");
        clickRow (browser(), 0);

        EXPECT_TRUE (browser().isVisible());
        EXPECT_EQ (browser().status.getText(), "Checking Fixture Hang... 0 s. One that does not answer in 3 s is skipped.");
        EXPECT_EQ (browser().badgeFor (browser().rows[0]), "CHECKING");
        runMessageLoop (1300);
        EXPECT_TRUE (browser().isVisible());
        EXPECT_TRUE (browser().status.getText().startsWith ("Checking Fixture Hang... 1 s.")) << browser().status.getText();
        qftest::snapshot (*editor, afterRescan ? "browser-checking-dark" : "browser-checking-light");

        ASSERT_TRUE (pumpUntil ([&]
                                { return ! warnings.isEmpty(); },
                                30000));
        EXPECT_EQ (warnings, juce::StringArray ("Fixture Hang couldn't be opened: it did not answer when it was checked, so Quillfern skips it. To check it again, "
                                                "choose Rescan plugins... in the settings menu (the gear), then load it again."));
        EXPECT_TRUE (pumpUntil ([&]
                                { return ! browser().isVisible(); }));
        EXPECT_EQ (p->lanes[0].plugin, nullptr);

        // Until the rescan it stays skipped.
        browser().open (0);
        typeSearch ("Fixture Hang");
        EXPECT_EQ (browser().badgeFor (browser().rows[0]), "FAILED");
        browser().close();

        // "Rescan plugins..." in the settings menu gives it another chance.
        editor->settingsMenuChosen (1);
        browser().close();
    }

    editor->toggleTheme();
}

TEST_F (PluginBrowserTest, WithoutTheScannerPluginsAreCheckedInThisProcessAndTheStatusLineSaysSo)
{
    installFixtures ({ QF_FIXTURE_GAIN });
    p->pluginScanner.executable = qftest::homeFolder().getChildFile ("nowhere/quillfern-scan");
    const auto scanLimitMs = qftest::fullScanTimeLimitMs();

    browser().open (-1);
    EXPECT_TRUE (browser().status.getText().endsWith (" No scanner: plugins are checked inside this program.")) << browser().status.getText();

    click (browser().fullScanButton, browser().fullScanButton.getLocalBounds().getCentre());
    ASSERT_TRUE (browser().isScanning());
    EXPECT_FALSE (p->fullScan->isOnThread()) << "in this process plugins are examined on the message thread";
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! browser().isScanning(); },
                            scanLimitMs));

    const auto gain = qftest::userVst3Folder().getChildFile (juce::File (QF_FIXTURE_GAIN).getFileName());
    EXPECT_EQ (qftest::entriesForFile (p->pluginCatalogue(), gain).size(), 1);
    EXPECT_TRUE (pumpUntil ([&]
                            { return browser().status.getText().endsWith (" No scanner: plugins are checked inside this program."); }))
        << browser().status.getText();
}

//==============================================================================
TEST_F (PluginBrowserTest, PanelAndControlsAreLaidOutInsideTheBrowser)
{
    using R = juce::Rectangle<int>;

    struct Case
    {
        int width, height;
        R panel, close, fullScan, quickScan, search, list, status;
    };

    const Case cases[] = {
        // Short: the panel leaves 20 above and below.
        { 1180, 500, { 280, 20, 620, 460 }, { 810, 40, 70, 30 }, { 712, 40, 92, 30 }, { 608, 40, 98, 30 }, { 300, 82, 580, 34 }, { 300, 124, 580, 314 }, { 300, 438, 580, 22 } },
        // Large: the panel's full size, centred.
        { 1180, 800, { 280, 120, 620, 560 }, { 810, 140, 70, 30 }, { 712, 140, 92, 30 }, { 608, 140, 98, 30 }, { 300, 182, 580, 34 }, { 300, 224, 580, 414 }, { 300, 638, 580, 22 } },
        // Narrow: the panel leaves 20 at the sides.
        { 640, 600, { 20, 20, 600, 560 }, { 530, 40, 70, 30 }, { 432, 40, 92, 30 }, { 328, 40, 98, 30 }, { 40, 82, 560, 34 }, { 40, 124, 560, 414 }, { 40, 538, 560, 22 } },
        // Tiny: everything shrinks to what is left.
        { 300, 120, { 20, 20, 260, 80 }, { 190, 40, 70, 30 }, { 92, 40, 92, 30 }, { 40, 40, 46, 30 }, { 40, 80, 220, 0 }, { 40, 80, 220, 0 }, { 40, 80, 220, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.width) + " x " + std::to_string (c.height));
        auto& b = browser();
        b.setBounds (0, 0, c.width, c.height);

        EXPECT_EQ (b.panelBounds, c.panel);
        EXPECT_EQ (b.closeButton.getBounds(), c.close);
        EXPECT_EQ (b.fullScanButton.getBounds(), c.fullScan);
        EXPECT_EQ (b.quickScanButton.getBounds(), c.quickScan);
        EXPECT_EQ (b.search.getBounds(), c.search);
        EXPECT_EQ (b.list.getBounds(), c.list);
        EXPECT_EQ (b.status.getBounds(), c.status);
    }

    // The editor gives the browser its whole area.
    editor->setSize (1180, 500);
    EXPECT_EQ (browser().getBounds(), editor->getLocalBounds());
    EXPECT_EQ (browser().panelBounds.getHeight(), 460);
}

//==============================================================================
TEST_F (PluginBrowserTest, PaintsDimmedEditorAndPanelInBothThemes)
{
    // A catalogue with an examined plugin, quick-listed ones with the badge, and a selected row.
    editor->setSize (1180, 640);
    browser().open (3);
    typeSearch ("ZamComp");
    ASSERT_TRUE (qftest::loadAndWait (*p, 0, browser().rows[0]));
    p->colours[3] = 0xffe0584c;

    browser().open (3);
    typeSearch ("Zam");
    browser().list.selectRow (2);

    struct Case
    {
        const qf::Theme& theme;
        const char* artefact;
        juce::uint8 dim;
    };

    const Case cases[] = { { qf::lightTheme, "browser-light", 0x4c }, { qf::darkTheme, "browser-dark", 0x8c } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.artefact);
        editor->lookAndFeel.setTheme (c.theme);
        editor->sendLookAndFeelChange();
        browser().refresh();

        const auto image = qftest::snapshot (*editor, c.artefact);
        const auto panel = browser().panelBounds;

        // Outside the panel (and beyond its shadow) the editor shows through, dimmed.
        const auto dimmed = c.theme.background.overlaidWith (juce::Colours::black.withAlpha (c.dim));
        EXPECT_TRUE (near (image.getPixelAt (4, 4), dimmed)) << image.getPixelAt (4, 4).toDisplayString (true);

        // The panel's margin is the panel colour; the lane dot is the lane's colour.
        EXPECT_TRUE (near (image.getPixelAt (panel.getRight() - 8, panel.getBottom() - 8), c.theme.panel));
        EXPECT_TRUE (near (image.getPixelAt (panel.getX() + 29, panel.getY() + 35), juce::Colour (p->colours[3])));
        EXPECT_EQ (browser().status.findColour (juce::Label::textColourId), c.theme.secondaryText);
    }

    // Opened without a lane ("PLUGINS") there is no dot.
    browser().open (-1);
    const auto image = qftest::snapshot (*editor, "browser-no-lane");
    const auto panel = browser().panelBounds;
    int laneColoured = 0;

    for (int y = panel.getY() + 28; y < panel.getY() + 42; ++y)
        for (int x = panel.getX() + 22; x < panel.getX() + 36; ++x)
            laneColoured += near (image.getPixelAt (x, y), juce::Colour (p->colours[3])) ? 1 : 0;

    EXPECT_EQ (laneColoured, 0);
}

//==============================================================================
// A musician's hands on a real window: the presses, moves and keys arrive through the window's
// peer, where the framework counts clicks and repeats the last mouse position whenever
// components change under a resting mouse.
TEST_F (PluginBrowserTest, ADoubleClickOnAnEmptyLaneNameLeavesTheBrowserOpen)
{
    if (! qftest::OnScreen::available())
        GTEST_SKIP() << "needs a display; run under xvfb-run -a";

    qftest::OnScreen screen (*editor);
    auto& lanes = editor->laneList;
    const juce::Point<int> name (lanes.getWidth() / 2, LaneList::headerHeight + editor->laneRowHeight / 2);

    // The first click opens the browser over the whole editor; the second press lands on it.
    screen.click (lanes, name);
    ASSERT_TRUE (browser().isVisible());
    screen.click (lanes, name);
    runMessageLoop (50);
    EXPECT_TRUE (browser().isVisible()) << "the double-click's second press closed the browser";
    EXPECT_EQ (browser().targetLane, 0);

    // A press of its own outside the panel still closes it.
    runMessageLoop (600); // longer than a double-click
    screen.click (browser(), { 5, 5 });
    EXPECT_FALSE (browser().isVisible());
}

TEST_F (PluginBrowserTest, ReturnTakesTheFirstMatchUnderARestingMouseAndTheArrowsChooseARow)
{
    if (! qftest::OnScreen::available())
        GTEST_SKIP() << "needs a display; run under xvfb-run -a";

    qftest::OnScreen screen (*editor);
    auto& list = browser().list;

    struct Case
    {
        const char* what;
        juce::StringArray keys; // after typing the search
        const char* loads;      // name and format of the row Return loads
    };

    const Case cases[] = {
        { "Return alone", {}, "ZamComp VST3" },
        { "Down", { "down" }, "ZamComp VST3" },
        { "Down twice", { "down", "down" }, "ZamComp LV2" },
        { "Down three times, Up", { "down", "down", "down", "up" }, "ZamComp LV2" },
        { "Down past the end", { "down", "down", "down", "down", "down", "down" }, "ZamCompX2 LV2" },
    };

    for (int lane = 0; lane < (int) std::size (cases); ++lane)
    {
        const auto& c = cases[lane];
        SCOPED_TRACE (c.what);
        p->numLanes = lane + 1;
        editor->resized();
        browser().open (lane);
        ASSERT_TRUE (browser().search.hasKeyboardFocus (false));

        // The mouse moves onto the fourth row and rests there while the search is typed.
        screen.move (browser().search, { 5, 5 });
        screen.move (list, { list.getWidth() / 2, 3 * list.getRowHeight() + list.getRowHeight() / 2 });
        ASSERT_EQ (list.getSelectedRow(), 3) << "a real move chooses the row under the mouse";
        screen.type ("zamcomp");
        runMessageLoop (20);
        ASSERT_EQ (rowNames (browser()), "ZamComp VST3, ZamComp LV2, ZamCompX2 VST3, ZamCompX2 LV2");
        juce::Desktop::getInstance().getMainMouseSource().triggerFakeMove();
        runMessageLoop (50);
        EXPECT_EQ (list.getSelectedRow(), -1) << "the filtered rows slid under a mouse that did not move";

        for (const auto& k : c.keys)
            EXPECT_TRUE (screen.key (juce::KeyPress (k == "down" ? juce::KeyPress::downKey : juce::KeyPress::upKey))) << k;

        const int chosen = juce::jmax (0, list.getSelectedRow());
        const auto expected = browser().rows[chosen].name + " " + browser().rows[chosen].pluginFormatName;
        EXPECT_EQ (expected, juce::String (c.loads));

        EXPECT_TRUE (screen.key (juce::KeyPress (juce::KeyPress::returnKey)));
        runMessageLoop (20); // the box reports Return asynchronously
        // The first choice waits for the scanner process to examine the plugin: allow for its
        // time-out, which a sanitizer build beside other tests can come near.
        ASSERT_TRUE (pumpUntil ([&]
                                { return p->lanes[(size_t) lane].plugin != nullptr; },
                                30000));
        EXPECT_TRUE (pumpUntil ([&]
                                { return ! browser().isVisible(); }));
        const auto& loaded = *p->lanes[(size_t) lane].plugin;
        EXPECT_EQ (loaded.getName() + " " + loaded.getPluginDescription().pluginFormatName, juce::String (c.loads));
    }
}
