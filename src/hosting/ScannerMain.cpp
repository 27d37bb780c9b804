// quillfern-scan: examines plugins on Quillfern's behalf in a process of its own, so that a
// plugin which crashes, aborts or hangs while being examined takes only this process with it.
//
//   quillfern-scan <result file> <format name> <file or identifier>...
//
// It first creates the result file, empty, which tells Quillfern that it started. Then it
// examines each file or identifier with the named format ("VST3" or "LV2") and, once all are
// done, writes their descriptions into the result file: a "SCANNED" element holding one
// plugin-description element per plugin found. A result file that is still empty when the
// process has ended means a plugin took it down.

#include "hosting/PluginScanner.h"

#include <juce_audio_processors/juce_audio_processors.h>

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;

    const auto result = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));

    if (! result.replaceWithText ({}))
        return 3;

    // Without a standalone application instance the framework installs no X error handlers,
    // and a plugin touching the display could end the process for nothing.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };

    const juce::ScopedJuceInitialiser_GUI gui;
    auto format = qf::PluginScanner::makeFormat (juce::String::fromUTF8 (argv[2]));

    if (format == nullptr)
        return 4;

    juce::XmlElement scanned ("SCANNED");

    for (int i = 3; i < argc; ++i)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format->findAllTypesForFile (types, juce::String::fromUTF8 (argv[i]));

        for (const auto* type : types)
            scanned.addChildElement (type->createXml().release());
    }

    return scanned.writeTo (result) ? 0 : 5;
}
