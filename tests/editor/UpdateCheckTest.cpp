#include "editor/UpdateCheck.h"
#include "EditorKit.h"
#include "LocalFeedServer.h"

#include <unistd.h>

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

// A "latest.json" body, with any text in it escaped as JSON wants it.
juce::String feed (const juce::String& version, const juce::String& url, const juce::String& notes = "ignored")
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("version", version);
    object->setProperty ("url", url);
    object->setProperty ("notes", notes);
    return juce::JSON::toString (juce::var (object.release()), true);
}

// Asks the feed once and returns what the banner would be told.
qf::UpdateInfo askFeed()
{
    std::optional<qf::UpdateInfo> result;
    qf::startUpdateCheck ([&result] (const qf::UpdateInfo& info)
                          { result = info; });
    pumpUntil ([&]
               { return result.has_value(); });
    return result.value_or (qf::UpdateInfo {});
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
    const int presetWidth = e->presetBar.presetButton.getWidth();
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
    EXPECT_EQ (e->presetBar.presetButton.getWidth(), presetWidth - 78);
    EXPECT_GT (e->updateButton.getX(), e->getLocalArea (&e->presetBar.savePresetButton, e->presetBar.savePresetButton.getLocalBounds()).getRight());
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

//==============================================================================
// The download address ends up in a browser, and on the way in an opener program: only plain
// addresses inside the release folder are offered, and only answers of a sensible size are read.
TEST (UpdateCheck, OnlyPlainLinksInsideTheReleaseFolderShowTheBanner)
{
    qftest::LocalFeedServer server;
    ASSERT_TRUE (server.isListening());
    const FeedFor feedFor (server.base());
    const auto folder = server.base() + "/";

    // A good answer padded, by its ignored notes, to `bytes` bytes in all.
    const auto bodyOfSize = [&] (int bytes)
    {
        const auto unpadded = feed ("0.2.0", folder + "q.tar.gz", {});
        return feed ("0.2.0", folder + "q.tar.gz", juce::String::repeatedString ("n", bytes - (int) unpadded.getNumBytesAsUTF8()));
    };

    struct Case
    {
        const char* what;
        juce::String body;
        bool newer;
    };

    const Case cases[] = {
        { "a plain file name", feed ("0.2.0", folder + "quillfern-0.2.0.tar.gz"), true },
        { "a sub-folder, a query and every allowed mark", feed ("0.2.0", folder + "v0.2/Quill_fern~0.2.0.zip?get=1&from=eu+west"), true },
        { "a percent-escaped space", feed ("0.2.0", folder + "Quillfern%200.2.0.zip"), true },
        { "a command substitution", feed ("0.2.0", folder + "$(touch pwned).tar.gz"), false },
        { "backticks", feed ("0.2.0", folder + "`touch pwned`.tar.gz"), false },
        { "a variable", feed ("0.2.0", folder + "$HOME.tar.gz"), false },
        { "a double quote", feed ("0.2.0", folder + "q.tar.gz\"; touch pwned; \""), false },
        { "a single quote", feed ("0.2.0", folder + "q'.tar.gz"), false },
        { "a space", feed ("0.2.0", folder + "quillfern 0.2.0.tar.gz"), false },
        { "a semicolon", feed ("0.2.0", folder + "q.tar.gz;reboot"), false },
        { "a pipe", feed ("0.2.0", folder + "q.tar.gz|reboot"), false },
        { "a backslash", feed ("0.2.0", folder + "..\\..\\q.tar.gz"), false },
        { "a line break", feed ("0.2.0", folder + "q.tar.gz\nreboot"), false },
        { "a tab", feed ("0.2.0", folder + "q\t.tar.gz"), false },
        { "a letter outside ASCII", feed ("0.2.0", folder + juce::String::fromUTF8 ("quillfern-\xc3\xbc.tar.gz")), false },
        { "a fragment", feed ("0.2.0", folder + "q.tar.gz#x"), false },
        { "'..' climbing out of the folder", feed ("0.2.0", folder + "../elsewhere/q.tar.gz"), false },
        { "'..' climbing out, percent-escaped", feed ("0.2.0", folder + "%2E%2e/elsewhere/q.tar.gz"), false },
        { "'..' as the last segment", feed ("0.2.0", folder + "v0.2/.."), false },
        { "'.' as a segment", feed ("0.2.0", folder + "./q.tar.gz"), false },
        { "a broken percent escape", feed ("0.2.0", folder + "q%2.tar.gz"), false },
        { "a percent sign at the end", feed ("0.2.0", folder + "q.tar.gz%"), false },
        { "a file address", feed ("0.2.0", "file:///etc/passwd"), false },
        { "a script address", feed ("0.2.0", "javascript:alert(1)//" + folder), false },
        { "a body of exactly 64 KiB", bodyOfSize (qf::maxFeedBytes), true },
        { "a body one byte over 64 KiB", bodyOfSize (qf::maxFeedBytes + 1), false },
    };

    for (const auto& c : cases)
    {
        server.answer (200, c.body);
        EXPECT_EQ (askFeed().newer, c.newer) << c.what << ": " << c.body.substring (0, 200);
    }
}

namespace
{
// A stand-in for xdg-open, first on PATH for as long as it lives: it writes the arguments it was
// started with, one a line, to a record file. Its folder also holds the file that the payloads
// below would create if a shell ever read them.
struct FakeOpener
{
    FakeOpener()
    {
        folder.createDirectory();
        record.deleteFile();
        pwned.deleteFile();

        const auto script = folder.getChildFile ("xdg-open");
        script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.getFullPathName() + ".part' && mv '" + record.getFullPathName() + ".part' '" + record.getFullPathName() + "'\n",
                                false, false, "\n");
        script.setExecutePermission (true);

        const auto* path = getenv ("PATH");
        previousPath = path != nullptr ? path : "";
        setenv ("PATH", (folder.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
    }

    ~FakeOpener()
    {
        setenv ("PATH", previousPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    // The arguments of the opener's next run, once it has run; none after 5 s without one.
    std::vector<std::string> nextArguments()
    {
        pumpUntil ([&]
                   { return record.existsAsFile(); },
                   5000);
        juce::StringArray lines;
        record.readLines (lines);
        lines.removeEmptyStrings (false);
        record.deleteFile();

        std::vector<std::string> arguments;

        for (const auto& line : lines)
            arguments.push_back (line.toStdString());

        return arguments;
    }

    const juce::File folder = juce::File ("~/fake-opener");
    const juce::File record = folder.getChildFile ("arguments.txt");
    const juce::File pwned = folder.getChildFile ("pwned");
    juce::String previousPath;
};

// This process's children that have ended and were never reaped.
int zombieChildren()
{
    int zombies = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "[0-9]*", juce::File::findDirectories))
    {
        // "pid (name) state ppid ...": the name may hold spaces, so fields count from its ')'.
        const auto fields = juce::StringArray::fromTokens (entry.getFile().getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false).trim(), " ", "");

        if (fields.size() > 1 && fields[0] == "Z" && fields[1].getIntValue() == (int) getpid())
            ++zombies;
    }

    return zombies;
}
} // namespace

// The opener gets the address as one argument, as it is, and no shell reads it as a command:
// what the feed check would refuse is still harmless here. No click leaves a child unreaped.
TEST (UpdateCheck, ClickingUpdateOpensTheLinkWithoutAShell)
{
    const auto zombiesBefore = zombieChildren();

    FakeOpener opener;
    qftest::LocalFeedServer server;
    ASSERT_TRUE (server.isListening());
    const auto folder = server.base() + "/";
    const auto link = folder + "quillfern-0.2.0.tar.gz?from=eu+west&mirror=2";

    // The whole road: the feed names the link, the banner shows, a click opens it.
    server.answer (200, feed ("0.2.0", link));
    qftest::EditorFixture e;
    {
        const FeedFor feedFor (server.base());
        e.close();
        e.open();
        ASSERT_TRUE (pumpUntil ([&]
                                { return e->updateButton.isVisible(); }));
    }

    qftest::click (e->updateButton, e->updateButton.getLocalBounds().getCentre().toFloat());
    EXPECT_EQ (opener.nextArguments(), std::vector<std::string> { link.toStdString() });

    // Links that carry shell commands, as if they had reached the banner.
    const auto touch = "touch '" + opener.pwned.getFullPathName() + "'";
    const juce::String hostile[] = {
        folder + "$(" + touch + ").tar.gz",
        folder + "`" + touch + "`.tar.gz",
        folder + "q.tar.gz\"; " + touch + "; echo \"",
        folder + "q.tar.gz' && " + touch + " && echo '",
    };

    for (const auto& url : hostile)
    {
        e->showUpdate ({ "0.2.0", url, true });
        ASSERT_TRUE (e->updateButton.isVisible()) << url;
        qftest::click (e->updateButton, e->updateButton.getLocalBounds().getCentre().toFloat());

        EXPECT_EQ (opener.nextArguments(), std::vector<std::string> { url.toStdString() });
        EXPECT_FALSE (opener.pwned.exists()) << url;
        opener.pwned.deleteFile();
    }

    EXPECT_TRUE (pumpUntil ([&]
                            { return zombieChildren() <= zombiesBefore; },
                            3000))
        << zombieChildren() << " openers left unreaped";
}

//==============================================================================
// Answers built to hurt the reader: nesting that would take a recursive parser through the
// thread's stack, and numbers whose exponents overflow a converting one. Each goes through the
// whole check, from the server to the delivered outcome.
TEST (UpdateCheck, DeepNestingAndHugeNumbersInTheAnswerAreReadSafely)
{
    qftest::LocalFeedServer server;
    ASSERT_TRUE (server.isListening());
    const FeedFor feedFor (server.base());
    const auto folder = server.base() + "/";
    const auto good = "\"version\": \"0.2.0\", \"url\": \"" + folder + "q.tar.gz\"";

    // A good answer whose ignored "notes" member nests `levels` arrays deep.
    const auto nestedNotes = [&] (int levels)
    {
        return "{ " + good + ", \"notes\": " + juce::String::repeatedString ("[", levels) + juce::String::repeatedString ("]", levels) + " }";
    };

    struct Case
    {
        const char* what;
        juce::String body;
        bool newer;
    };

    const Case cases[] = {
        { "64 KiB of [", juce::String::repeatedString ("[", qf::maxFeedBytes), false },
        { "64 KiB of {", juce::String::repeatedString ("{", qf::maxFeedBytes), false },
        { "objects nested 13,000 deep", juce::String::repeatedString ("{\"a\":", 13000), false },
        { "arrays and objects nested 60,000 deep", juce::String::repeatedString ("[", 30000) + juce::String::repeatedString ("{\"b\":[", 5000), false },
        { "deep nesting closed again", juce::String::repeatedString ("[", 30000) + juce::String::repeatedString ("]", 30000), false },
        { "a good answer after deep nesting", juce::String::repeatedString ("[", 20000) + "{ " + good + " }" + juce::String::repeatedString ("]", 20000), false },
        { "a member nested as deep as allowed", nestedNotes (qf::maxFeedNesting - 1), true },
        { "a member nested one level deeper", nestedNotes (qf::maxFeedNesting), false },
        { "brackets inside a text", "{ " + good + ", \"notes\": \"" + juce::String::repeatedString ("[{", 20000) + "\" }", true },
        { "an exponent of ten digits", "{ " + good + ", \"size\": 1e3907629390 }", true },
        { "a negative exponent of ten digits", "{ " + good + ", \"size\": -2.5E-3907629390 }", true },
        { "a thousand-digit exponent", "{ " + good + ", \"size\": [1e" + juce::String::repeatedString ("9", 1000) + "] }", true },
        { "a number where the version belongs", "{ \"version\": 1e3907629390, \"url\": \"" + folder + "q.tar.gz\" }", false },
    };

    for (const auto& c : cases)
    {
        ASSERT_LE ((int) c.body.getNumBytesAsUTF8(), qf::maxFeedBytes) << c.what;
        server.answer (200, c.body);
        const auto info = askFeed();
        EXPECT_EQ (info.newer, c.newer) << c.what;

        if (c.newer)
        {
            EXPECT_EQ (info.version, "0.2.0") << c.what;
        }
    }
}

// The reader accepts what the framework's JSON parser accepted of a feed, and nothing more.
TEST (UpdateCheck, TheFeedReaderKeepsTheFormatOfTheAnswers)
{
    const juce::String base = "https://example.org/releases", link = base + "/q.tar.gz";

    struct Case
    {
        const char* what;
        juce::String body;
        const char* version; // what is read; nullptr when the body reads as nothing
    };

    const Case cases[] = {
        { "a plain object", "{\"version\":\"0.2.0\",\"url\":\"" + link + "\"}", "0.2.0" },
        { "escaped slashes and a \\u escape", "{\"version\":\"0.\\u0032.0\",\"url\":\"https:\\/\\/example.org\\/releases\\/q.tar.gz\"}", "0.2.0" },
        { "single quotes around values", "{\"version\":'0.2.0',\"url\":'" + link + "'}", "0.2.0" },
        { "a comma before the closing brace", "{\"version\":\"0.2.0\",\"url\":\"" + link + "\",}", "0.2.0" },
        { "other members of every kind", "{\"a\":[1,-2.5e3,true,false,null,{}],\"version\":\"0.2.0\",\"b\":{\"c\":[]},\"url\":\"" + link + "\"}", "0.2.0" },
        { "a repeated member: the last wins", "{\"version\":\"0.0.1\",\"url\":\"" + link + "\",\"version\":\"0.2.0\"}", "0.2.0" },
        { "text after the object", "{\"version\":\"0.2.0\",\"url\":\"" + link + "\"} trailing", "0.2.0" },
        { "members of an inner object are not the feed's", "{\"inner\":{\"version\":\"0.2.0\",\"url\":\"" + link + "\"}}", "" },
        { "an object in the version's place", "{\"version\":{\"v\":\"0.2.0\"},\"url\":\"" + link + "\"}", "" },
        { "no closing brace", "{\"version\":\"0.2.0\",\"url\":\"" + link + "\"", nullptr },
        { "an unterminated text", "{\"version\":\"0.2.0", nullptr },
        { "a missing colon", "{\"version\" \"0.2.0\"}", nullptr },
        { "an empty member name", "{\"\":1,\"version\":\"0.2.0\",\"url\":\"" + link + "\"}", nullptr },
        { "a bad \\u escape", "{\"version\":\"0.\\u00g2.0\",\"url\":\"" + link + "\"}", nullptr },
        { "a bare word", "{\"version\":\"0.2.0\",\"url\":\"" + link + "\",\"x\":yes}", nullptr },
        { "a mismatched bracket", "{\"version\":\"0.2.0\",\"url\":\"" + link + "\",\"x\":[1}", nullptr },
        { "a leading comma", "{,\"version\":\"0.2.0\"}", nullptr },
        { "a number alone", "42", nullptr },
    };

    for (const auto& c : cases)
    {
        const auto info = qf::readUpdateFeed (c.body, base, "0.1.1");

        if (c.version == nullptr)
        {
            EXPECT_TRUE (info.version.isEmpty() && info.url.isEmpty()) << c.what;
            EXPECT_FALSE (info.newer) << c.what;
        }
        else
        {
            EXPECT_EQ (info.version, c.version) << c.what;
            EXPECT_EQ (info.newer, juce::String (c.version).isNotEmpty()) << c.what;
        }
    }
}
