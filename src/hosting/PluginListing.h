#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <unordered_set>

namespace qf
{
// What a listing shows one plugin by. An LV2 plugin is its URI, whichever bundle described it
// and whatever id a stored list gives it: the same URI can be installed in two bundles (a DAW
// ships its own copies of other packages' plugins), and a host loads only one of them. A file
// of another format can hold several plugins, told apart by their ids; one only named so far
// has none.
juce::String listingKey (const juce::PluginDescription& d);

// A catalogue entry that has only been listed by name and file, not examined yet: neither id is
// known. The loader examines it first; the browser marks it "NEW".
inline bool isUnexamined (const juce::PluginDescription& d) { return d.uniqueId == 0 && d.deprecatedUid == 0; }

// Descriptions gathered for a listing, each plugin once: the first description of it stays.
struct Listing
{
    bool add (const juce::PluginDescription& d); // false when the plugin is listed already

    juce::Array<juce::PluginDescription> descriptions;

private:
    std::unordered_set<juce::String> keys;
};

// Adds what an examination found to a known-plugin list, each in place of any entry it has of
// the same plugin.
void addKnownTypes (juce::KnownPluginList& list, const juce::Array<juce::PluginDescription>& types);

// Leaves one entry of each plugin in the list: the one described last.
void removeRepeats (juce::KnownPluginList& list);
} // namespace qf
