#include "state/StoredXml.h"

namespace qf
{
namespace
{
    // The length of the valid UTF-8 sequence at `p` (at most `available` bytes), or 0 when the
    // bytes there are not one.
    size_t validSequenceLength (const unsigned char* p, size_t available)
    {
        const auto lead = p[0];
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2
                                            : (lead >> 4) == 0xe   ? 3
                                            : (lead >> 3) == 0x1e  ? 4
                                                                   : 0;

        if (length == 0 || length > available)
            return 0;

        for (size_t i = 1; i < length; ++i)
            if ((p[i] & 0xc0) != 0x80)
                return 0;

        return length;
    }

    void removeTextElements (juce::XmlElement& element)
    {
        element.deleteAllTextElements();

        for (auto* child : element.getChildIterator())
            removeTextElements (*child);
    }

    // Where the document's own declaration may stand: at the start, after any blank space.
    size_t declarationStart (const std::string& text)
    {
        const auto first = text.find_first_not_of (" \t\r\n");
        return first == std::string::npos ? text.size() : first;
    }
} // namespace

std::string repairedXmlText (const char* text, size_t size)
{
    std::string repaired;
    repaired.reserve (size);
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);

    for (size_t i = 0; i < size && bytes[i] != 0;)
    {
        const auto length = validSequenceLength (bytes + i, size - i);

        if (length == 0)
        {
            repaired += '?';
            ++i;
        }
        else
        {
            repaired.append (text + i, length);
            i += length;
        }
    }

    const auto declaration = declarationStart (repaired);

    for (auto at = repaired.find ("<?"); at != std::string::npos; at = repaired.find ("<?", at + 1))
        if (at != declaration)
            repaired.replace (at, 1, "&lt;");

    return repaired;
}

std::unique_ptr<juce::XmlElement> parseStoredXml (const char* text, size_t size)
{
    const auto repaired = repairedXmlText (text, size);
    auto xml = juce::parseXML (juce::String::fromUTF8 (repaired.data(), (int) repaired.size()));

    if (xml != nullptr)
        removeTextElements (*xml);

    return xml;
}

std::unique_ptr<juce::XmlElement> parseStoredXml (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
        return {};

    return parseStoredXml (static_cast<const char*> (bytes.getData()), bytes.getSize());
}
} // namespace qf
