#include "state/StoredXml.h"

namespace qf
{
namespace
{
    // The length of the valid UTF-8 sequence at `p` (at most `available` bytes), or 0 when the
    // bytes there are not one. Overlong forms, surrogates and values past U+10FFFF are not: the
    // framework decodes them to other characters but keeps and writes their bytes, so a name
    // holding one can be saved cut short, as a document that no longer reads.
    size_t validSequenceLength (const unsigned char* p, size_t available)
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
