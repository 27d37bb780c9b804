#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qf
{
// The outcome of one look at the release feed.
struct UpdateInfo
{
    juce::String version; // the feed's "version", empty when missing
    juce::String url;     // the feed's "url", empty when missing
    bool newer = false;   // false on every failure
};

// The address of the folder that holds the release files, without a trailing slash. It is a
// setting of the build; tests and tools may replace it for the whole process, and an empty
// address turns the check off.
juce::String updateFeedBase();
void setUpdateFeedBase (const juce::String& base);

// This build's own version, dotted decimal.
juce::String ownVersion();

// True when `feed` is a later version than `own`: dot-separated parts compare as numbers,
// each read by its leading digits, a missing part counting as 0.
bool isNewerVersion (const juce::String& own, const juce::String& feed);

// Reads a "latest.json" body. The download address must lie inside the release folder.
UpdateInfo readUpdateFeed (const juce::String& body, const juce::String& base, const juce::String& own);

// Asks the feed on a thread of its own and hands the outcome to `onResult` on the message thread.
// Nothing happens when the feed is turned off or no thread can be started.
void startUpdateCheck (std::function<void (const UpdateInfo&)> onResult);

// Cancels the requests still running and waits for their threads. Also done when the framework
// shuts down, as a host's last instance of Quillfern goes and before the library unloads, so no
// thread is left running code, or using locks, that are gone.
void stopUpdateChecks();
} // namespace qf
