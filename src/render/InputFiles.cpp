#include "render/InputFiles.h"

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool isTag (const char* bytes, const char* tag) { return std::memcmp (bytes, tag, 4) == 0; }

// An AIFF sample rate: an 80-bit IEEE extended float, big-endian. Infinity and NaN give 0.
double readExtended (const juce::uint8* b)
{
    const int exponent = ((b[0] & 0x7f) << 8) | b[1];
    juce::uint64 mantissa = 0;

    for (int i = 2; i < 10; ++i)
        mantissa = (mantissa << 8) | b[i];

    if (exponent == 0x7fff)
        return 0.0;

    const double value = std::ldexp ((double) mantissa, exponent - 16383 - 63);
    return (b[0] & 0x80) != 0 ? -value : value;
}

// A chunk walk stops after this many chunks: a file of millions of empty chunks is not audio.
constexpr int maxChunks = 4096;

// Walks a RIFF-style file's chunks from the first after its 12-byte header, at most
// `maxChunks` of them and never past the file's end, handing each one's id, size and body to
// `chunk`, which returns true when nothing after it matters. Sizes are 32-bit, big-endian in AIFF.
template <typename Chunk>
void walkChunks (juce::FileInputStream& in, bool bigEndian, Chunk&& chunk)
{
    const auto fileSize = in.getTotalLength();
    juce::int64 position = 12;

    for (int n = 0; n < maxChunks && position + 8 <= fileSize; ++n)
    {
        in.setPosition (position);
        char id[4];
        in.read (id, 4);
        const auto size = (juce::int64) (juce::uint32) (bigEndian ? in.readIntBigEndian() : in.readInt());
        const auto body = position + 8;

        if (chunk (id, size, body))
            return;

        position = body + size + (size & 1);
    }
}

void readWavChunks (juce::FileInputStream& in, qf::AudioHeader& header, bool isRF64)
{
    walkChunks (in, false, [&] (const char* id, juce::int64 size, juce::int64 body)
                {
                    if (isTag (id, "fmt ") && size >= 16)
                    {
                        header.encoding = (juce::uint16) in.readShort();
                        header.channels = (juce::uint16) in.readShort();
                        header.sampleRate = (double) (juce::uint32) in.readInt();
                        in.skipNextBytes (6); // bytes per second, block alignment
                        header.bitsPerSample = (juce::uint16) in.readShort();

                        // WAVE_FORMAT_EXTENSIBLE: the format tag is the sub-format GUID's first two bytes.
                        if (header.encoding == 0xfffe && size >= 40)
                        {
                            in.skipNextBytes (8); // extension size, valid bits, channel mask
                            header.encoding = (juce::uint16) in.readShort();
                        }
                    }
                    else if (isTag (id, "data"))
                    {
                        header.dataStart = body;
                        return true;
                    }

                    // An RF64 data chunk's 32-bit size is a placeholder; nothing after it matters here.
                    return isRF64 && size == 0xffffffff; });
}

void readAiffChunks (juce::FileInputStream& in, qf::AudioHeader& header)
{
    walkChunks (in, true, [&] (const char* id, juce::int64 size, juce::int64 body)
                {
                    if (isTag (id, "COMM") && size >= 18)
                    {
                        header.channels = (juce::uint16) in.readShortBigEndian();
                        in.skipNextBytes (4); // frames: the file's real size says how many there are
                        header.bitsPerSample = (juce::uint16) in.readShortBigEndian();
                        juce::uint8 rate[10] {};
                        in.read (rate, 10);
                        header.sampleRate = readExtended (rate);
                    }
                    else if (isTag (id, "SSND") && size >= 8)
                    {
                        header.dataStart = body + 8 + (juce::int64) (juce::uint32) in.readIntBigEndian();
                        return true;
                    }

                    return false; });
}
} // namespace

namespace qf
{
FileIdentity identityOf (const juce::File& file)
{
    struct stat info
    {
    };

    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    return { true, info.st_dev, info.st_ino };
}

juce::String readProblem (const juce::File& file)
{
    struct stat info
    {
    };

    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return "no such file";

    if (S_ISDIR (info.st_mode))
        return "it is a folder";

    if (! S_ISREG (info.st_mode))
        return "it is not a regular file";

    if (juce::FileInputStream (file).failedToOpen())
        return "permission denied";

    return {};
}

AudioHeader readAudioHeader (const juce::File& file)
{
    AudioHeader header;
    juce::FileInputStream in (file);

    if (in.failedToOpen() || in.getTotalLength() < 12)
        return header;

    char magic[12];
    in.read (magic, 12);

    if ((isTag (magic, "RIFF") || isTag (magic, "RF64") || isTag (magic, "BW64")) && isTag (magic + 8, "WAVE"))
    {
        header.recognised = header.isWav = true;
        readWavChunks (in, header, ! isTag (magic, "RIFF"));
    }
    else if (isTag (magic, "FORM") && (isTag (magic + 8, "AIFF") || isTag (magic + 8, "AIFC")))
    {
        header.recognised = true;
        readAiffChunks (in, header);
    }

    return header;
}

juce::String AudioHeader::problem() const
{
    if (! recognised)
        return {};

    if (channels < 1 || channels > maxChannels)
        return "has " + juce::String (channels) + " channels; at most " + juce::String (maxChannels) + " can be read";

    if (isWav && encoding != 1 && encoding != 3)
        return "is in a WAV encoding that cannot be read (format " + juce::String (encoding) + "); integer or float samples can be";

    const bool isFloat = isWav && encoding == 3;
    const bool sizeReadable = isFloat ? bitsPerSample == 32 : (bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32);

    if (! sizeReadable)
        return "has " + juce::String (bitsPerSample) + " bits per sample; " + (isFloat ? "32-bit float" : "8, 16, 24 or 32") + " can be read";

    if (! (sampleRate >= minRate && sampleRate <= maxRate))
        return "has a sample rate of " + juce::String (sampleRate) + " Hz; 1000 to 768000 Hz can be read";

    return {};
}

juce::int64 AudioHeader::framesIn (juce::int64 fileSize) const
{
    const juce::int64 bytesPerFrame = (juce::int64) channels * (bitsPerSample / 8);

    if (bytesPerFrame <= 0)
        return 0;

    return juce::jmax ((juce::int64) 0, fileSize - juce::jmax ((juce::int64) 0, dataStart)) / bytesPerFrame;
}
} // namespace qf
