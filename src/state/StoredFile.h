#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace qf
{
// Reading the files of the data folder and presets, which anything outside Quillfern may have
// replaced: a link to a device that never ends (/dev/zero), a pipe that blocks whoever opens it,
// a folder, or a file far larger than any Quillfern writes. The framework's readers would read
// such a thing without end or wait on it for ever; these read regular files only, and only up
// to a limit.
enum class StoredRead
{
    read,      // the whole file is in the bytes
    missing,   // nothing there (a link to nothing counts as nothing)
    unreadable // something there that is not a regular file, is too large, or cannot be opened
};

// The largest files read: far beyond what Quillfern writes into each.
constexpr size_t maxCatalogueBytes = 32 * 1024 * 1024; // a list of many thousand plugins
constexpr size_t maxPresetBytes = 512 * 1024 * 1024;   // sixteen lanes of large plugin states
constexpr size_t maxSettingBytes = 4096;               // a word such as "dark" or "125"
constexpr size_t maxCrashGuardBytes = 64 * 1024;       // the few plugins being examined

// The most entries a catalogue file is read with, beyond any machine's plugins: the framework's
// list compares every plugin added with every one it holds (10,000 take about a second).
constexpr int maxCatalogueEntries = 10000;

// Opens the file without blocking and reads it only when it is a regular file of at most
// `maxBytes` bytes. `bytes` holds the file's contents when the result is `read`, else nothing.
StoredRead readStoredFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes);

// A stored text as UTF-8 bytes: UTF-16 (with a byte-order mark, or without one when its first
// characters show it) is converted, a UTF-8 byte-order mark removed. NUL bytes and bytes that
// are not UTF-8 are kept as they are; readers decide what they mean.
std::string storedUtf8 (const void* data, size_t size);

// The length of the valid UTF-8 sequence at `p` (at most `available` bytes), or 0 when the
// bytes there are not one. Overlong forms, surrogates and values past U+10FFFF are not valid.
size_t utf8SequenceLength (const unsigned char* p, size_t available);

// A small text file read whole, for a setting: empty when it is missing or cannot be read.
// Bytes that are not UTF-8 read as "?", and a NUL byte as a line break.
juce::String readStoredText (const juce::File& file, size_t maxBytes = maxSettingBytes);

// The lines of a stored text, as the framework's line reader gives them, with empty and blank
// lines left out; a NUL byte breaks a line too.
juce::StringArray storedLines (const juce::MemoryBlock& bytes);

// Moves something that could not be read out of the way, under a name beside it that says so and
// when: "PluginList.xml" becomes "PluginList.xml.unreadable-20270104-020715" (with "-2" and so on
// when that is taken). A link is moved, not what it points to. Returns where it went, or a file
// that does not exist when it could not be moved.
juce::File setAside (const juce::File& file);
} // namespace qf
