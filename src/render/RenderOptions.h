#pragma once

#include <juce_core/juce_core.h>

namespace qf
{
// What a quillfern-render command line asks for.
struct RenderOptions
{
    static constexpr double minTempo = 20.0, maxTempo = 999.0;
    static constexpr int minBlock = 1, maxBlock = 65536;
    static constexpr double maxTailSeconds = 3600.0;
    static constexpr int maxLoadTimeoutSeconds = 3600;

    juce::File state, input, output, sidechain; // sidechain: none when it is the default File
    double tempo = 120.0;
    int blockSize = 512;
    double tailSeconds = 0.0;
    int loadTimeoutSeconds = 120; // how long the lanes' plugins may take to be examined and to load
    bool timeDirect = false;      // also time the same plugins chained directly, and report both
};

// A parsed command line: the options, or the one-line reason it cannot run.
struct ParsedCommandLine
{
    RenderOptions options;
    juce::String error;
    bool wantsHelp = false;
    bool wantsVersion = false;
};

// Reads the arguments after the program name. Options take their value as the next argument or
// after "=" (--bpm 140, --bpm=140); a repeated option keeps its last value. Relative paths are
// taken from the current folder.
ParsedCommandLine parseCommandLine (const juce::StringArray& arguments);

// The text --help prints.
juce::String usageText();
} // namespace qf
