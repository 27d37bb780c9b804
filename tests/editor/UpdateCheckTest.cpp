#include "editor/UpdateCheck.h"
#include "EditorKit.h"
#include "LocalFeedServer.h"

namespace
{
// Runs the message loop until `done` holds or the time is up.
template <typename Predicate>
bool pumpUntil (Predicate done, int milliseconds = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (! done() && juce::Time::getMillisecondCounter() < end)
        qftest::runMessageLoop (10);

    return done();
}

// Points the process's update check at a feed for one test, and turns it off again after.
struct FeedFor
{
    explicit FeedFor (const juce::String& base) { qf::setUpdateFeedBase (base); }
    ~FeedFor()
    {
        qf::stopUpdateChecks();
        qf::setUpdateFeedBase ({});
    }
};

juce::String feed (const juce::String& version, const juce::String& url)
{
    return "{ \"version\": \"" + version + "\", \"url\": \"" + url + "\", \"notes\": \"ignored\" }";
}
} // namespace

TEST (UpdateCheck, VersionsCompareByTheNumbersOfTheirParts)
{
    struct Case
    {
        const char* own;
        const char* feed;
        bool newer;
    };

    const Case cases[] = {
        { "0.1.1", "0.1.2", true },
        { "0.1.1", "0.2", true },
        { "0.1.1", "0.1.1.0", false },
        { "0.1.1", "0.1", false },
        { "0.1.1", "0.10.0", true },
        { "0.9.0", "0.10.0", true },
        { "0.1.1", "0.2.0-beta", true },
        { "0.1.1", "0.1.1-rc2", false },
        { "1.0.0", "0.99.99", false },
        { "0.1.1", "", false },
        { "0.1.1", "1", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (qf::isNewerVersion (c.own, c.feed), c.newer) << c.own << " against " << c.feed;
}

TEST (UpdateCheck, EachFeedAnswerAsTheBannerWouldSeeIt)
{
    qftest::LocalFeedServer server;
    ASSERT_TRUE (server.isListening());
    const FeedFor feedFor (server.base());
    const auto folder = server.base() + "/";

    ASSERT_EQ (qf::ownVersion(), "0.1.1"); // the versions below are chosen around this build's

    struct Case
    {
        const char* what;
        int status;
        juce::String body;
        bool newer;
    };

    const Case cases[] = {
        { "a newer version in the release folder", 200, feed ("0.2.0", folder + "quillfern-0.2.0.tar.gz"), true },
        { "status 404", 404, feed ("0.2.0", folder + "quillfern-0.2.0.tar.gz"), false },
        { "status 500", 500, feed ("0.2.0", folder + "quillfern-0.2.0.tar.gz"), false },
        { "a body that is not JSON", 200, "<html>moved</html>", false },
        { "a JSON array", 200, "[" + feed ("0.2.0", folder + "q.tar.gz") + "]", false },
        { "no version", 200, "{ \"url\": \"" + folder + "q.tar.gz\" }", false },
        { "a url on another host", 200, feed ("0.2.0", "https://example.org/releases/q.tar.gz"), false },
        { "a url in a sibling folder", 200, feed ("0.2.0", server.base() + "-old/q.tar.gz"), false },
        { "the release folder itself without its slash", 200, feed ("0.2.0", server.base()), false },
        { "the same version", 200, feed ("0.1.1", folder + "q.tar.gz"), false },
        { "an older version", 200, feed ("0.1.0", folder + "q.tar.gz"), false },
        { "parts compared as numbers", 200, feed ("0.10.0", folder + "q.tar.gz"), true },
        { "a suffix after the digits", 200, feed ("0.2.0-beta", folder + "q.tar.gz"), true },
        { "leading white space before the object", 200, "\n\t " + feed ("0.3", folder + "q.tar.gz"), true },
    };

    for (const auto& c : cases)
    {
        server.answer (c.status, c.body);
        std::optional<qf::UpdateInfo> result;
        qf::startUpdateCheck ([&result] (const qf::UpdateInfo& info)
                              { result = info; });

        ASSERT_TRUE (pumpUntil ([&]
                                { return result.has_value(); }))
            << c.what;
        EXPECT_EQ (result->newer, c.newer) << c.what;
    }

    // A plain GET of latest.json below the base, saying who asks and that no cache may answer.
    const auto request = server.lastRequest();
    EXPECT_TRUE (request.startsWith ("GET /releases/latest.json HTTP/")) << request;
    EXPECT_TRUE (request.contains ("User-Agent: Quillfern/0.1.1 (update-check)\r\n")) << request;
    EXPECT_TRUE (request.contains ("Cache-Control: no-cache\r\n")) << request;
}

TEST (UpdateCheck, ANewerReleaseShowsTheBannerAndNarrowsThePresetButton)
{
    qftest::LocalFeedServer server;
    ASSERT_TRUE (server.isListening());
    server.answer (200, feed ("0.2.0", server.base() + "/quillfern-0.2.0.tar.gz"));

    // At the narrowest window the preset button gives the banner its room.
    qftest::EditorFixture e; // made with the check off: its layout is the one without a banner
    e->setSize (QuillfernEditor::minWidth, e->getHeight());
    const int presetWidth = e->presetButton.getWidth();
    EXPECT_FALSE (e->updateButton.isVisible());

    const FeedFor feedFor (server.base());
    e.close();
    e.open();
    e->setSize (QuillfernEditor::minWidth, e->getHeight());
    ASSERT_TRUE (pumpUntil ([&]
                            { return e->updateButton.isVisible(); }));

    EXPECT_EQ (e->updateButton.getButtonText(), "UPDATE");
    EXPECT_EQ (e->updateButton.getTooltip(), "Quillfern 0.2.0 is available. Click to download it.");
    EXPECT_EQ (e->updateButton.getTitle(), "Update available");
    EXPECT_TRUE (e->updateButton.getToggleState());
    EXPECT_EQ (e->presetButton.getWidth(), presetWidth - 78);
    EXPECT_GT (e->updateButton.getX(), e->savePresetButton.getRight());
    EXPECT_TRUE (e->getLocalBounds().contains (e->updateButton.getBounds()));

    qftest::snapshot (*e, "editor-update-banner");
}

TEST (UpdateCheck, AnAnswerArrivingAfterTheEditorClosedIsDropped)
{
    qftest::LocalFeedServer server;
    ASSERT_TRUE (server.isListening());
    const FeedFor feedFor (server.base());

    // The first window asks, then closes while the server is still thinking about a newer release.
    server.answer (200, feed ("0.2.0", server.base() + "/q.tar.gz"), 1500);
    qftest::EditorFixture e;
    ASSERT_TRUE (pumpUntil ([&]
                            { return server.requestCount() == 1; }));
    e.close();

    // The next window is told there is nothing new; the late answer must not reach it.
    server.answer (404, {});
    e.open();
    pumpUntil ([&]
               { return server.requestCount() == 2; });
    qftest::runMessageLoop (2500);

    EXPECT_EQ (server.requestCount(), 2);
    EXPECT_FALSE (e->updateButton.isVisible());
}

TEST (UpdateCheck, StoppingCancelsARequestTheServerNeverAnswers)
{
    qftest::LocalFeedServer server;
    ASSERT_TRUE (server.isListening());
    const FeedFor feedFor (server.base());
    server.answer (200, feed ("0.2.0", server.base() + "/q.tar.gz"), 60000);

    bool delivered = false;
    qf::startUpdateCheck ([&delivered] (const qf::UpdateInfo&)
                          { delivered = true; });
    ASSERT_TRUE (pumpUntil ([&]
                            { return server.requestCount() == 1; }));

    const auto start = juce::Time::getMillisecondCounter();
    qf::stopUpdateChecks();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 3000u);

    qftest::runMessageLoop (200);
    EXPECT_FALSE (delivered);
}

namespace
{
// The threads of this process named `name` (Linux keeps at most 15 characters of a name).
int threadsNamed (const juce::String& name)
{
    int count = 0;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == name)
            ++count;

    return count;
}
} // namespace

// A host shuts the framework down when its last Quillfern goes, then unloads the library and
// its statics, the network code's locks among them: no check may still be running by then.
TEST (UpdateCheck, ShuttingTheFrameworkDownStopsARunningCheck)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    EXPECT_EXIT (
        {
            qftest::LocalFeedServer server;
            const FeedFor feedFor (server.base());
            server.answer (200, feed ("0.2.0", server.base() + "/q.tar.gz"), 60000);

            qf::startUpdateCheck ([] (const qf::UpdateInfo&) {});
            const bool asked = pumpUntil ([&]
                                          { return server.requestCount() == 1; });
            const bool running = threadsNamed ("QF update check") == 1;

            juce::DeletedAtShutdown::deleteAll();
            const bool stopped = pumpUntil ([]
                                            { return threadsNamed ("QF update check") == 0; },
                                            3000);
            std::_Exit (asked && running && stopped ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}
