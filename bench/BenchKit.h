#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <utility>

namespace qfbench
{
constexpr double sampleRate = 48000.0;
constexpr double tempo = 120.0;

// Points HOME and the XDG folders at a fresh temporary folder, so the plugin catalogue that
// every Quillfern instance writes does not land in the real user's config folder. Call it
// before JUCE starts; the caller deletes the folder at the end.
inline juce::File isolateHome()
{
    char pattern[] = "/tmp/quillfern-bench-home-XXXXXX";
    const char* made = mkdtemp (pattern);
    const juce::File home (made != nullptr ? juce::String (made) : juce::String ("/tmp/quillfern-bench-home"));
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

// A host transport that plays at 120 bpm from bar one; the caller moves it on after every block.
struct Transport : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (tempo);
        info.setTimeSignature (TimeSignature {});
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / sampleRate);
        info.setPpqPosition ((double) samples * tempo / (60.0 * sampleRate));
        info.setIsPlaying (true);
        return info;
    }

    juce::int64 samples = 0;
};
} // namespace qfbench
