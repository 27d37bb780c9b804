// Looks at an installed Quillfern the way a host and the installed programs do.
//
//   quillfern_install_probe vst3 <bundle>   describes the VST3 bundle with the framework's VST3
//                                           format and prints "<name> <version>" per plugin
//   quillfern_install_probe lv2 <folder> <uri>   the same for the LV2 plugin with that URI
//                                           after the LV2 format has searched the folder
//   quillfern_install_probe scanner         prints where this program looks for quillfern-scan
//
// Exit status 0 when it found what it looked for, 1 otherwise.

#include "hosting/PluginScanner.h"

#include <cstdio>

namespace
{
int describe (juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, fileOrIdentifier);

    for (auto* type : types)
        std::printf ("%s %s\n", type->name.toRawUTF8(), type->version.toRawUTF8());

    return types.isEmpty() ? 1 : 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::String mode = argc > 1 ? juce::String::fromUTF8 (argv[1]) : juce::String();

    if (mode == "scanner")
    {
        std::printf ("%s\n", qf::PluginScanner::besideThisBinary().getFullPathName().toRawUTF8());
        return 0;
    }

    if (mode == "vst3" && argc > 2)
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        juce::VST3PluginFormat format;
        return describe (format, juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[2])).getFullPathName());
    }

    if (mode == "lv2" && argc > 3)
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        juce::LV2PluginFormat format;
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[2]));
        format.searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), true, false);
        return describe (format, juce::String::fromUTF8 (argv[3]));
    }

    std::fprintf (stderr, "usage: quillfern_install_probe vst3 <bundle> | lv2 <folder> <uri> | scanner\n");
    return 2;
}
