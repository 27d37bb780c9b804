#include "render/StateFile.h"

namespace
{
// A VST3 preset file: "VST3", a version, the 32-character class id, then the offset of the
// chunk list. The list ("List", a count, then id, offset and size per chunk) points at the
// chunks; "Comp" holds the component's state. All numbers are little-endian.
constexpr size_t vst3HeaderSize = 48;
constexpr size_t chunkEntrySize = 20;

juce::int64 readInt64 (const juce::MemoryBlock& data, size_t at)
{
    return (juce::int64) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (data.getData()) + at);
}

bool hasTag (const juce::MemoryBlock& data, size_t at, const char* tag)
{
    return at + 4 <= data.getSize() && std::memcmp (static_cast<const char*> (data.getData()) + at, tag, 4) == 0;
}

// The bytes of the "Comp" chunk, or an empty block when the data is not a whole VST3 preset.
juce::MemoryBlock vst3ComponentState (const juce::MemoryBlock& data)
{
    const auto size = (juce::int64) data.getSize();

    if (data.getSize() < vst3HeaderSize || ! hasTag (data, 0, "VST3"))
        return {};

    const auto listOffset = readInt64 (data, 40);

    if (listOffset < (juce::int64) vst3HeaderSize || listOffset > size - 8 || ! hasTag (data, (size_t) listOffset, "List"))
        return {};

    const auto count = (juce::int64) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data.getData()) + listOffset + 4);

    for (juce::int64 i = 0; i < count; ++i)
    {
        const auto entry = listOffset + 8 + i * (juce::int64) chunkEntrySize;

        if (entry + (juce::int64) chunkEntrySize > size)
            break;

        const auto offset = readInt64 (data, (size_t) entry + 4);
        const auto length = readInt64 (data, (size_t) entry + 12);

        if (hasTag (data, (size_t) entry, "Comp") && offset >= 0 && length > 0 && length <= size - offset)
            return { static_cast<const char*> (data.getData()) + offset, (size_t) length };
    }

    return {};
}
} // namespace

namespace qf
{
std::vector<juce::MemoryBlock> stateCandidates (const juce::MemoryBlock& fileData)
{
    std::vector<juce::MemoryBlock> candidates { fileData };

    if (auto component = vst3ComponentState (fileData); component.getSize() > 0)
        candidates.push_back (std::move (component));

    return candidates;
}
} // namespace qf
