#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace qf
{
// Reading a stored XML document (a saved state, a preset, a catalogue file) that may be
// damaged. The framework's XML reader trusts what it reads in two ways that a damaged file
// turns against it, so the text is repaired first:
// - a lead byte's count of the bytes that follow, which can take it past the end of the text:
//   each byte that starts no valid UTF-8 sequence becomes a "?";
// - a processing instruction ("<?...?>") followed by text inside an element, which sends it
//   round the same characters for ever: every "<?" after the document's start becomes "&lt;?".
// The rest of a damaged document still loads.
std::string repairedXmlText (const char* text, size_t size);

// The repaired text, parsed. Text between elements is removed at every depth: no file of
// Quillfern's holds any, and the framework's single-line writer (the one for saved states)
// follows a null pointer on an element that comes after text, so a damaged part kept to be
// saved again would crash the save.
std::unique_ptr<juce::XmlElement> parseStoredXml (const char* text, size_t size);

// What reading a stored XML file gave.
struct StoredDocument
{
    // The document. For a damaged one: the whole elements without children it still holds (a
    // catalogue's entries), under a root named `rootTag`; none when it held none.
    std::unique_ptr<juce::XmlElement> xml;

    // Something is there that is not a whole document: not a regular file, too large, or text
    // that does not parse. Writing over it would lose what it held.
    bool damaged = false;
};

// Reads a stored XML file through readStoredFile (regular files of at most `maxBytes` only), in
// UTF-8 or UTF-16. A missing or empty file gives no document and is not damaged. With
// `rootTagRequired`, a document whose root is named otherwise counts as damaged too, and so
// does one with more than `maxChildren` children, of which the first are kept.
StoredDocument readStoredXml (const juce::File& file, size_t maxBytes, const juce::String& rootTag, bool rootTagRequired, int maxChildren);
} // namespace qf
