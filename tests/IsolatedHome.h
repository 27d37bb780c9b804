#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <utility>

namespace qftest
{
// Points HOME and the XDG folders at a fresh temporary folder, so that the catalogue, presets
// and settings every Quillfern instance writes never land in the real user's folders. Call it
// before JUCE starts; the caller deletes the folder at the end.
inline juce::File isolateHome (const char* prefix)
{
    auto pattern = juce::String ("/tmp/") + prefix + "-XXXXXX";
    juce::HeapBlock<char> path (pattern.getNumBytesAsUTF8() + 1);
    pattern.copyToUTF8 (path, pattern.getNumBytesAsUTF8() + 1);

    const char* made = mkdtemp (path);
    const juce::File home (made != nullptr ? juce::String (made) : juce::String ("/tmp/") + prefix);
    home.createDirectory();

    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    for (auto [variable, folder] : { std::pair { "XDG_CONFIG_HOME", ".config" },
                                     std::pair { "XDG_DATA_HOME", ".local/share" },
                                     std::pair { "XDG_CACHE_HOME", ".cache" } })
    {
        const auto dir = home.getChildFile (folder);
        dir.createDirectory();
        setenv (variable, dir.getFullPathName().toRawUTF8(), 1);
    }

    return home;
}
} // namespace qftest
