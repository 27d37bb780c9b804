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

// The longest feed answer read; a longer one counts as a failure.
constexpr int maxFeedBytes = 64 * 1024;

// True when `url` is an address inside the release folder (`base` followed by "/") that can be
// handed to a web browser as it is: after the folder only letters, digits and - . _ ~ / % ? = & +
// (so nothing a shell or an opener script would read as more than text), every % followed by two
// hex digits, and no "." or ".." path segment that would climb out of the folder. The folder
// itself must be an http or https address.
bool isReleaseLink (const juce::String& url, const juce::String& base);

// How deeply a feed answer may nest arrays and objects. The feed itself is one object of texts;
// the room above that is for members a later feed may add, which are skipped.
constexpr int maxFeedNesting = 16;

// Reads a "latest.json" body: a JSON object whose "version" and "url" texts are taken, every other
// member skipped. Anything that is not such JSON, or nests deeper than maxFeedNesting, reads as
// nothing at all. The download address must be a release link (above).
UpdateInfo readUpdateFeed (const juce::String& body, const juce::String& base, const juce::String& own);

// Opens a download address in the user's web browser. On Linux the address is the only argument
// of xdg-open, started without a shell: the framework's own opener would pass it through
// "/bin/sh -c", where $(...) or backticks in it would run as commands.
bool openUpdateLink (const juce::String& url);

// Asks the feed on a thread of its own and hands the outcome to `onResult` on the message thread.
// Nothing happens when the feed is turned off or no thread can be started.
void startUpdateCheck (std::function<void (const UpdateInfo&)> onResult);

// Cancels the requests still running and waits for their threads. Also done when the framework
// shuts down, as a host's last instance of Quillfern goes and before the library unloads, so no
// thread is left running code, or using locks, that are gone.
void stopUpdateChecks();
} // namespace qf
