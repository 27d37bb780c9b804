#include "editor/UpdateCheck.h"
#include "hosting/SpawnedProcess.h"

#include <juce_events/juce_events.h>

#include <array>

namespace qf
{
namespace
{
    struct FeedSetting
    {
        juce::CriticalSection lock;
        juce::String base { QUILLFERN_UPDATE_FEED };
    };

    FeedSetting& feedSetting()
    {
        static FeedSetting setting;
        return setting;
    }

    // One request to the feed. The stream is reachable from outside the thread so that a request
    // can be cancelled while it waits on the network.
    class CheckThread : public juce::Thread
    {
    public:
        CheckThread (juce::String feedBase, std::function<void (const UpdateInfo&)> callback)
            : juce::Thread ("QF update check"), base (std::move (feedBase)), onResult (std::move (callback))
        {
        }

        void cancel()
        {
            signalThreadShouldExit();
            const juce::ScopedLock sl (streamLock);

            if (stream != nullptr)
                stream->cancel();
        }

    private:
        void run() override
        {
            const auto info = readUpdateFeed (request(), base, ownVersion());

            if (! threadShouldExit())
                juce::MessageManager::callAsync ([callback = std::move (onResult), info]
                                                 { callback (info); });
        }

        // The body of a 200 answer; empty on any failure.
        juce::String request()
        {
            juce::WebInputStream web (juce::URL (base + "/latest.json"), false);
            web.withExtraHeaders ("User-Agent: Quillfern/" + ownVersion() + " (update-check)\r\nCache-Control: no-cache")
                .withConnectionTimeout (8000)
                .withNumRedirectsToFollow (5);

            {
                const juce::ScopedLock sl (streamLock);

                if (threadShouldExit())
                    return {};

                stream = &web;
            }

            juce::String body;

            // One byte more than the limit tells a body that is too long from one that fits.
            if (web.connect (nullptr) && web.getStatusCode() == 200 && ! threadShouldExit())
            {
                juce::MemoryOutputStream received;
                received.writeFromInputStream (web, maxFeedBytes + 1);

                if (received.getDataSize() <= (size_t) maxFeedBytes)
                    body = received.toString();
            }

            const juce::ScopedLock sl (streamLock);
            stream = nullptr;
            return body;
        }

        const juce::String base;
        std::function<void (const UpdateInfo&)> onResult;
        juce::CriticalSection streamLock;
        juce::WebInputStream* stream = nullptr;
    };

    // Every check thread of the process. Finished ones are dropped when the next starts; the rest
    // are cancelled and joined when the framework shuts down, which a plugin host triggers before
    // it unloads the library: static destructors would run too late, after the network code's
    // own statics are gone.
    struct RunningChecks : private juce::DeletedAtShutdown
    {
        ~RunningChecks() override
        {
            stopAll();
            clearSingletonInstance();
        }

        void add (std::unique_ptr<CheckThread> thread)
        {
            const juce::ScopedLock sl (lock);

            for (int i = threads.size(); --i >= 0;)
                if (! threads.getUnchecked (i)->isThreadRunning())
                    threads.remove (i);

            if (thread->startThread())
                threads.add (thread.release());
        }

        void stopAll()
        {
            const juce::ScopedLock sl (lock);

            for (auto* thread : threads)
                thread->cancel();

            for (auto* thread : threads)
                thread->stopThread (4000);

            threads.clear();
        }

        juce::CriticalSection lock;
        juce::OwnedArray<CheckThread> threads;

        JUCE_DECLARE_SINGLETON (RunningChecks, false)
    };

    JUCE_IMPLEMENT_SINGLETON (RunningChecks)
} // namespace

juce::String updateFeedBase()
{
    auto& setting = feedSetting();
    const juce::ScopedLock sl (setting.lock);
    return setting.base;
}

void setUpdateFeedBase (const juce::String& base)
{
    auto& setting = feedSetting();
    const juce::ScopedLock sl (setting.lock);
    setting.base = base;
}

juce::String ownVersion() { return QUILLFERN_VERSION; }

bool isNewerVersion (const juce::String& own, const juce::String& feed)
{
    juce::StringArray ownParts, feedParts;
    ownParts.addTokens (own, ".", {});
    feedParts.addTokens (feed, ".", {});

    for (int k = 0; k < juce::jmax (ownParts.size(), feedParts.size()); ++k)
    {
        // Leading digits only, so "0-beta" reads 0; a missing part is "" and reads 0 too.
        const int mine = ownParts[k].getIntValue(), theirs = feedParts[k].getIntValue();

        if (mine != theirs)
            return mine < theirs;
    }

    return false;
}

bool isReleaseLink (const juce::String& url, const juce::String& base)
{
    // With its "/", the release folder "…/releases" does not admit a sibling "…/releases-old".
    const auto folder = base + "/";

    if (! (folder.startsWithIgnoreCase ("https://") || folder.startsWithIgnoreCase ("http://")) || ! url.startsWith (folder))
        return false;

    const auto rest = url.substring (folder.length());

    for (int i = 0; i < rest.length(); ++i)
    {
        const auto c = rest[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || juce::String ("-._~/%?=&+").containsChar (c);

        if (! plain)
            return false;

        if (c == '%' && ! (juce::CharacterFunctions::getHexDigitValue (rest[i + 1]) >= 0 && juce::CharacterFunctions::getHexDigitValue (rest[i + 2]) >= 0))
            return false;
    }

    // Browsers resolve "." and "..", written plainly or as %2E, before they ask the server.
    juce::StringArray segments;
    segments.addTokens (rest.upToFirstOccurrenceOf ("?", false, false), "/", {});

    for (const auto& segment : segments)
        if (const auto dots = segment.replace ("%2e", ".", true); dots == "." || dots == "..")
            return false;

    return true;
}

namespace
{
    // A reader of the feed's JSON that keeps only a count of the arrays and objects open, never
    // recursing: the framework's parser recurses once per "[" or "{" without a limit (a 64 KiB
    // answer of "[" overflows a thread's stack), and its number reader overflows on an exponent
    // of many digits. This one checks the whole text as that parser would accept it (quotes of
    // either kind around values, a comma before a closing bracket, anything after the outer
    // value ignored), reads no number, and takes the outer object's "version" and "url" texts;
    // the last of a repeated member wins, and one that is not a text reads as empty.
    class FeedReader
    {
    public:
        explicit FeedReader (const juce::String& body) : p (body.getCharPointer()) {}

        bool read (juce::String& version, juce::String& url)
        {
            skipSpace();

            if (*p != '{' && *p != '[')
                return false;

            enum class Next
            {
                value,       // any value
                itemOrClose, // after "[" or "," in an array
                keyOrClose,  // after "{" or "," in an object
                afterValue   // a "," or the container's closing bracket
            };

            Next next = Next::value;
            juce::String key; // the outer object's member being read

            for (;;)
            {
                skipSpace();

                if (next == Next::afterValue)
                {
                    if (depth == 0)
                        return true;

                    const auto c = p.getAndAdvance();

                    if (c == ',')
                        next = open[depth - 1] == '[' ? Next::itemOrClose : Next::keyOrClose;
                    else if (c == (open[depth - 1] == '[' ? ']' : '}'))
                        --depth;
                    else
                        return false;

                    continue;
                }

                if (next == Next::itemOrClose && *p == ']')
                {
                    ++p;
                    --depth;
                    next = Next::afterValue;
                    continue;
                }

                if (next == Next::keyOrClose)
                {
                    const auto c = p.getAndAdvance();

                    if (c == '}')
                    {
                        --depth;
                        next = Next::afterValue;
                        continue;
                    }

                    juce::String name;

                    if (c != '"' || ! readText ('"', name) || name.isEmpty())
                        return false;

                    skipSpace();

                    if (p.getAndAdvance() != ':')
                        return false;

                    key = depth == 1 && open[0] == '{' ? name : juce::String();
                    next = Next::value;
                    continue;
                }

                // A value, in an array, an object or alone.
                auto* member = key == "version" ? &version : key == "url" ? &url
                                                                          : nullptr;
                key = {};
                const auto c = p.getAndAdvance();

                if (c == '{' || c == '[')
                {
                    if (depth == (size_t) maxFeedNesting)
                        return false;

                    open[depth++] = (char) c;
                    next = c == '[' ? Next::itemOrClose : Next::keyOrClose;

                    if (member != nullptr)
                        *member = {};

                    continue;
                }

                juce::String text;

                if (c == '"' || c == '\'')
                {
                    if (! readText (c, text))
                        return false;
                }
                else if (! (skipNumber (c) || skipWord (c, "true") || skipWord (c, "false") || skipWord (c, "null")))
                {
                    return false;
                }

                if (member != nullptr)
                    *member = text;

                next = Next::afterValue;
            }
        }

    private:
        void skipSpace() { p = p.findEndOfWhitespace(); }

        // The rest of a quoted text whose opening quote has been read, with its escapes undone.
        bool readText (juce::juce_wchar quote, juce::String& text)
        {
            juce::MemoryOutputStream out (64);

            for (;;)
            {
                auto c = p.getAndAdvance();

                if (c == quote)
                    break;

                if (c == '\\')
                {
                    c = p.getAndAdvance();

                    switch (c)
                    {
                        case 'a': c = '\a'; break;
                        case 'b': c = '\b'; break;
                        case 'f': c = '\f'; break;
                        case 'n': c = '\n'; break;
                        case 'r': c = '\r'; break;
                        case 't': c = '\t'; break;
                        case 'u':
                        {
                            c = 0;

                            for (int i = 0; i < 4; ++i)
                            {
                                const auto digit = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());

                                if (digit < 0)
                                    return false;

                                c = (juce::juce_wchar) ((c << 4) + (juce::juce_wchar) digit);
                            }

                            break;
                        }
                        default: break;
                    }
                }

                if (c == 0)
                    return false;

                out.appendUTF8Char (c);
            }

            text = out.toUTF8();
            return true;
        }

        // A number whose first character `c` has been read: its characters are passed over,
        // never converted, so no exponent can overflow anything.
        bool skipNumber (juce::juce_wchar c)
        {
            if (c == '-')
            {
                skipSpace();
                c = p.getAndAdvance();
            }

            if (! juce::CharacterFunctions::isDigit (c))
                return false;

            while (juce::CharacterFunctions::isDigit (*p) || juce::String (".eE+-").containsChar (*p))
                ++p;

            return true;
        }

        bool skipWord (juce::juce_wchar c, const char* word)
        {
            if (c != (juce::juce_wchar) word[0])
                return false;

            for (const char* w = word + 1; *w != 0; ++w)
                if (p.getAndAdvance() != (juce::juce_wchar) *w)
                    return false;

            return true;
        }

        juce::String::CharPointerType p;
        std::array<char, maxFeedNesting> open {};
        size_t depth = 0;
    };
} // namespace

UpdateInfo readUpdateFeed (const juce::String& body, const juce::String& base, const juce::String& own)
{
    UpdateInfo info;

    if (! FeedReader (body).read (info.version, info.url))
        info = {};

    const bool valid = info.version.isNotEmpty() && isReleaseLink (info.url, base);
    info.newer = valid && isNewerVersion (own, info.version);
    return info;
}

bool openUpdateLink (const juce::String& url)
{
#if JUCE_LINUX || JUCE_BSD
    // The opener may take as long as the browser does to answer, so a shell starts it in the
    // background and ends at once: the shell is reaped here and the opener, orphaned, by the
    // system, so no click leaves a finished child behind in the host. The address reaches the
    // opener as the shell's first argument, quoted, never as part of a command.
    qf::SpawnedProcess shell;

    if (! shell.start ({ "/bin/sh", "-c", "xdg-open \"$1\" < /dev/null > /dev/null 2>&1 &", "sh", url }))
        return false;

    return shell.waitForExit (2000) && shell.exitCode() == 0;
#else
    return juce::URL (url).launchInDefaultBrowser();
#endif
}

void startUpdateCheck (std::function<void (const UpdateInfo&)> onResult)
{
    const auto base = updateFeedBase();

    if (base.isNotEmpty())
        RunningChecks::getInstance()->add (std::make_unique<CheckThread> (base, std::move (onResult)));
}

void stopUpdateChecks()
{
    if (auto* checks = RunningChecks::getInstanceWithoutCreating())
        checks->stopAll();
}
} // namespace qf
