#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace qf
{
// A file as the system knows it: the device and inode its name leads to, after every symbolic
// link. Two names with the same identity are the same file, however they are spelled (a link,
// a hard link, "x/../in.wav").
struct FileIdentity
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;

    bool isSameFileAs (const FileIdentity& other) const { return exists && other.exists && device == other.device && inode == other.inode; }
};

FileIdentity identityOf (const juce::File& file);

// Why a file the render reads cannot be read, or nothing when it can. Only regular files are
// read: a FIFO would block the render forever and a device (/dev/zero) never ends. Nothing is
// opened before the file is known to be a regular file.
juce::String readProblem (const juce::File& file);

// What a WAV (RIFF, RF64 or BW64) or AIFF (AIFF, AIFC) file's header declares, read here
// before the framework's reader sees the file: the reader trusts the header, and a channel
// count, sample size or data size no real file has makes it allocate without bound, divide by
// zero or read far past the file's end.
struct AudioHeader
{
    bool recognised = false; // a WAV or AIFF header was found; other files are left to the reader
    bool isWav = false;
    int channels = 0;
    int bitsPerSample = 0;
    int encoding = 0; // WAV: the format tag (1 integer, 3 float; 0xFFFE resolved)
    double sampleRate = 0.0;
    juce::int64 dataStart = -1; // where the samples begin, or -1 when no data chunk was found

    static constexpr int maxChannels = 64; // the most the framework's readers fill in one read
    static constexpr double minRate = 1000.0, maxRate = 768000.0;

    // Why the reader must not be given this file, or nothing when it may be.
    juce::String problem() const;

    // How many whole frames the file really holds from `dataStart` on: the bound on what is read,
    // whatever size the header declares.
    juce::int64 framesIn (juce::int64 fileSize) const;
};

AudioHeader readAudioHeader (const juce::File& file);
} // namespace qf
