#include "state/StoredXml.h"
#include "state/StoredFile.h"

#include <algorithm>
#include <vector>

namespace qf
{
namespace
{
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
        const auto length = utf8SequenceLength (bytes + i, size - i);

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

namespace
{
    // A root holding `children` in order. Appending to an element walks its whole list of
    // children, so they are put in at the front, last first.
    std::unique_ptr<juce::XmlElement> rootWith (const juce::String& tag, std::vector<std::unique_ptr<juce::XmlElement>> children)
    {
        if (children.empty())
            return {};

        auto root = std::make_unique<juce::XmlElement> (tag);

        for (auto child = children.rbegin(); child != children.rend(); ++child)
            root->prependChildElement (child->release());

        return root;
    }

    // The first `maxChildren` children of `xml`, under a root of the same name.
    std::unique_ptr<juce::XmlElement> firstChildren (juce::XmlElement& xml, int maxChildren)
    {
        std::vector<std::unique_ptr<juce::XmlElement>> kept;

        while ((int) kept.size() < maxChildren)
        {
            auto* child = xml.getFirstChildElement();

            if (child == nullptr)
                break;

            xml.removeChildElement (child, false);
            kept.push_back (std::unique_ptr<juce::XmlElement> (child));
        }

        return rootWith (xml.getTagName(), std::move (kept));
    }

    // Every whole element without children ("<NAME ... />") in a damaged document's text, in
    // order: what a list of plugin descriptions or blacklistings still holds after being cut
    // short or overwritten in part. Runs of NUL bytes split the text first, so no element is
    // pieced together across one; an element the damage began or ended inside is not whole.
    std::unique_ptr<juce::XmlElement> salvageElements (const std::string& text, const juce::String& rootTag, int maxChildren)
    {
        std::vector<std::unique_ptr<juce::XmlElement>> found;

        for (size_t start = 0; start < text.size() && (int) found.size() < maxChildren;)
        {
            auto end = text.find ('\0', start);

            if (end == std::string::npos)
                end = text.size();

            const auto piece = repairedXmlText (text.data() + start, end - start);

            for (auto open = piece.find ('<'); open != std::string::npos && (int) found.size() < maxChildren; open = piece.find ('<', open + 1))
            {
                if (! juce::CharacterFunctions::isLetter ((juce::juce_wchar) (unsigned char) piece[open + 1]))
                    continue;

                const auto close = piece.find_first_of ("<>", open + 1);

                if (close == std::string::npos || piece[close] != '>' || piece[close - 1] != '/')
                    continue;

                if (auto element = parseStoredXml (piece.data() + open, close + 1 - open); element != nullptr && element->getNumChildElements() == 0)
                    found.push_back (std::move (element));
            }

            start = end + 1;
        }

        return rootWith (rootTag, std::move (found));
    }
} // namespace

StoredDocument readStoredXml (const juce::File& file, size_t maxBytes, const juce::String& rootTag, bool rootTagRequired, int maxChildren)
{
    StoredDocument document;
    juce::MemoryBlock bytes;

    switch (readStoredFile (file, maxBytes, bytes))
    {
        case StoredRead::missing: return document;
        case StoredRead::unreadable: document.damaged = true; return document;
        case StoredRead::read: break;
    }

    const auto text = storedUtf8 (bytes.getData(), bytes.getSize());

    // An empty file holds nothing that could be lost.
    if (text.find_first_not_of (std::string (" \t\r\n\0", 5)) == std::string::npos)
        return document;

    // Each element begins with a "<": a text with far more than the children allowed is not
    // parsed whole, which would build every element of it in memory first.
    const auto elements = std::count (text.begin(), text.end(), '<');

    if (elements <= 4 * (std::ptrdiff_t) maxChildren + 16)
        document.xml = parseStoredXml (text.data(), text.size());

    if (document.xml == nullptr)
    {
        document.damaged = true;
        document.xml = salvageElements (text, rootTag, maxChildren);
        return document;
    }

    if (document.xml->getNumChildElements() > maxChildren)
    {
        document.damaged = true;
        document.xml = firstChildren (*document.xml, maxChildren);

        if (document.xml == nullptr)
            return document;
    }

    if (rootTagRequired && ! document.xml->hasTagName (rootTag))
    {
        // Another document in the file's place: whatever it holds is offered under the root
        // asked for, and readers keep only the children they know.
        document.damaged = true;
        document.xml->setTagName (rootTag);
    }

    return document;
}
} // namespace qf
