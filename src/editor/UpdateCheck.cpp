#include "editor/UpdateCheck.h"

#include <juce_events/juce_events.h>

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

UpdateInfo readUpdateFeed (const juce::String& body, const juce::String& base, const juce::String& own)
{
    const auto json = juce::JSON::parse (body);

    UpdateInfo info;
    info.version = json["version"].toString();
    info.url = json["url"].toString();

    const bool valid = info.version.isNotEmpty() && isReleaseLink (info.url, base);
    info.newer = valid && isNewerVersion (own, info.version);
    return info;
}

bool openUpdateLink (const juce::String& url)
{
#if JUCE_LINUX || JUCE_BSD
    // The opener goes on by itself and is not waited for, as with the framework's own opener.
    juce::ChildProcess opener;
    return opener.start (juce::StringArray { "xdg-open", url }, 0);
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
