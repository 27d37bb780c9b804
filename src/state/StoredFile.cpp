#include "state/StoredFile.h"

#include <cstdio>

#if ! JUCE_WINDOWS
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qf
{
StoredRead readStoredFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes)
{
    bytes.reset();
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return StoredRead::missing;

#if JUCE_WINDOWS
    if (! file.exists())
        return StoredRead::missing;

    if (! file.existsAsFile() || file.getSize() < 0 || (juce::uint64) file.getSize() > maxBytes || ! file.loadFileAsData (bytes) || bytes.getSize() > maxBytes)
    {
        bytes.reset();
        return StoredRead::unreadable;
    }

    return StoredRead::read;
#else
    // Without blocking: opening a pipe for reading would otherwise wait for a writer.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? StoredRead::missing : StoredRead::unreadable;

    // What was opened is what is checked, so nothing can be swapped in between.
    struct stat info;
    auto result = StoredRead::unreadable;

    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size >= 0 && (juce::uint64) info.st_size <= maxBytes)
    {
        bytes.setSize ((size_t) info.st_size);
        size_t got = 0;
        bool failed = false;

        while (got < bytes.getSize())
        {
            const auto n = ::read (fd, static_cast<char*> (bytes.getData()) + got, bytes.getSize() - got);

            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0)
                failed = true;

            if (n <= 0)
                break;

            got += (size_t) n;
        }

        // A file that shrank while it was read gives what it still held; one that grew, what it
        // held when it was opened.
        bytes.setSize (got);
        result = failed ? StoredRead::unreadable : StoredRead::read;
    }

    ::close (fd);

    if (result != StoredRead::read)
        bytes.reset();

    return result;
#endif
}

size_t utf8SequenceLength (const unsigned char* p, size_t available)
{
    const auto lead = p[0];

    if (lead < 0x80)
        return 1;

    // The sequence's length, and the range its second byte must lie in.
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;

    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    }

    if (length == 0 || length > available || p[1] < low || p[1] > high)
        return 0;

    for (size_t i = 2; i < length; ++i)
        if ((p[i] & 0xc0) != 0x80)
            return 0;

    return length;
}

namespace
{
    // Whether text without a byte-order mark is UTF-16, and in which byte order: its first
    // characters (up to eight) are all ASCII, so every other byte is 0.
    int utf16WithoutMark (const unsigned char* b, size_t size)
    {
        const size_t pairs = juce::jmin ((size_t) 8, size / 2);

        if (pairs == 0)
            return 0;

        bool little = true, big = true;

        for (size_t i = 0; i < pairs; ++i)
        {
            const auto first = b[2 * i], second = b[2 * i + 1];
            little = little && first != 0 && first < 0x80 && second == 0;
            big = big && first == 0 && second != 0 && second < 0x80;
        }

        return little ? 1 : big ? 2
                                : 0;
    }

    void appendUtf8 (std::string& out, juce::uint32 c)
    {
        if (c < 0x80)
            out += (char) c;
        else if (c < 0x800)
        {
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3f));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }

    // UTF-16 code units from `b` on, in the given byte order, as UTF-8. A surrogate without its
    // partner becomes "?"; an odd byte at the end is dropped.
    std::string utf16ToUtf8 (const unsigned char* b, size_t size, bool littleEndian)
    {
        std::string out;
        out.reserve (size);
        const auto unit = [&] (size_t i)
        { return (juce::uint32) (littleEndian ? b[i] | (b[i + 1] << 8) : (b[i] << 8) | b[i + 1]); };

        for (size_t i = 0; i + 1 < size; i += 2)
        {
            const auto c = unit (i);

            if (c >= 0xd800 && c <= 0xdbff && i + 3 < size && unit (i + 2) >= 0xdc00 && unit (i + 2) <= 0xdfff)
            {
                appendUtf8 (out, 0x10000 + ((c - 0xd800) << 10) + (unit (i + 2) - 0xdc00));
                i += 2;
            }
            else if (c >= 0xd800 && c <= 0xdfff)
                out += '?';
            else
                appendUtf8 (out, c);
        }

        return out;
    }
} // namespace

std::string storedUtf8 (const void* data, size_t size)
{
    const auto* b = static_cast<const unsigned char*> (data);

    if (size >= 2 && b[0] == 0xff && b[1] == 0xfe)
        return utf16ToUtf8 (b + 2, size - 2, true);

    if (size >= 2 && b[0] == 0xfe && b[1] == 0xff)
        return utf16ToUtf8 (b + 2, size - 2, false);

    if (const int order = utf16WithoutMark (b, size); order != 0)
        return utf16ToUtf8 (b, size, order == 1);

    if (size >= 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf)
        return std::string (static_cast<const char*> (data) + 3, size - 3);

    return std::string (static_cast<const char*> (data), size);
}

namespace
{
    juce::String textOf (const juce::MemoryBlock& bytes)
    {
        const auto utf8 = storedUtf8 (bytes.getData(), bytes.getSize());
        const auto* b = reinterpret_cast<const unsigned char*> (utf8.data());
        std::string valid;
        valid.reserve (utf8.size());

        for (size_t i = 0; i < utf8.size();)
        {
            if (b[i] == 0)
            {
                valid += '\n';
                ++i;
            }
            else if (const auto length = utf8SequenceLength (b + i, utf8.size() - i); length == 0)
            {
                valid += '?';
                ++i;
            }
            else
            {
                valid.append (utf8, i, length);
                i += length;
            }
        }

        return juce::String::fromUTF8 (valid.data(), (int) valid.size());
    }
} // namespace

juce::String readStoredText (const juce::File& file, size_t maxBytes)
{
    juce::MemoryBlock bytes;
    return readStoredFile (file, maxBytes, bytes) == StoredRead::read ? textOf (bytes) : juce::String();
}

juce::StringArray storedLines (const juce::MemoryBlock& bytes)
{
    juce::StringArray lines;
    lines.addLines (textOf (bytes));
    lines.removeEmptyStrings();
    return lines;
}

juce::File setAside (const juce::File& file)
{
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    const auto base = file.getFileName() + ".unreadable-" + stamp;

    for (int n = 1; n < 100; ++n)
    {
        const auto aside = file.getSiblingFile (n == 1 ? base : base + "-" + juce::String (n));

        // A dangling link "exists" for rename, not for the framework: both are asked.
        if (aside.exists() || aside.isSymbolicLink())
            continue;

        // rename moves a link itself, where the framework's move would follow it.
        if (std::rename (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0)
            return aside;

        break;
    }

    return {};
}
} // namespace qf
