// Writes a Quillfern state for the by-hand host checks in tests/hosts/: the bytes
// getStateInformation gives (what a VST3 host keeps as the component state) and the same bytes
// as the text the LV2 wrapper stores under its StateString key (the framework's own base64).
//
//   quillfern_host_state --out FILE [--text FILE] [--plugin BUNDLE] [--plugin-param NAME=VALUE]...
//                        [--lanes N] [--steps HEX] [--set ID=VALUE]... [--list]
//
// --plugin loads a VST3 bundle into lane 0 as the plugin browser would (with --lanes, into each
// of the first N lanes, N of them in use); --plugin-param sets one
// of its parameters by name to a normalised value (0 to 1); --steps sets lane 0's steps in the
// pattern that plays (bit n is step n); --set sets a Quillfern parameter to a plain value
// ("rate" takes the index of the step rate, 1 for 1/16; booleans take 0 or 1). --list prints
// the hosted plugin's parameters with their values. Run it with HOME pointing at a folder of its
// own: Quillfern keeps its plugin catalogue there.

#include "engine/PluginProcessor.h"

#include <cstdio>

namespace
{
void printLine (const juce::String& text)
{
    std::fputs ((text + "\n").toRawUTF8(), stdout);
    std::fflush (stdout);
}

int fail (const juce::String& message)
{
    std::fputs (("quillfern_host_state: " + message + "\n").toRawUTF8(), stderr);
    return 1;
}

juce::PluginDescription describeBundle (const juce::String& path)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

bool loadAndWait (QuillfernProcessor& processor, int lane, const juce::PluginDescription& desc)
{
    processor.loadPlugin (lane, desc, {}, {}, false);

    for (int waited = 0; waited < 20000; waited += 10)
    {
        if (processor.lanes[(size_t) lane].plugin != nullptr)
            return true;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return false;
}

int run (const juce::StringArray& args)
{
    juce::String out, text, plugin, steps;
    juce::StringArray pluginParams, sets;
    bool list = false;
    int lanes = 1;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        const auto next = [&]
        { return i + 1 < args.size() ? args[++i] : juce::String(); };

        if (a == "--out")
            out = next();
        else if (a == "--text")
            text = next();
        else if (a == "--plugin")
            plugin = next();
        else if (a == "--plugin-param")
            pluginParams.add (next());
        else if (a == "--lanes")
            lanes = juce::jlimit (1, qf::maxLanes, next().getIntValue());
        else if (a == "--steps")
            steps = next();
        else if (a == "--set")
            sets.add (next());
        else if (a == "--list")
            list = true;
        else
            return fail ("unknown argument " + a);
    }

    if (out.isEmpty() && ! list)
        return fail ("--out FILE is needed");

    QuillfernProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    juce::StringArray warnings;
    processor.showWarning = [&warnings] (const juce::String& m)
    { warnings.add (m); };

    for (const auto& s : sets)
    {
        const auto id = s.upToFirstOccurrenceOf ("=", false, false);
        if (processor.apvts.getParameter (id) == nullptr)
            return fail ("Quillfern has no parameter " + id);
        processor.setParam (id, s.fromFirstOccurrenceOf ("=", false, false).getFloatValue());
    }

    processor.numLanes = lanes;

    for (int lane = 0; lane < lanes && steps.isNotEmpty(); ++lane)
        processor.patterns[(size_t) processor.currentPattern.load()].steps[(size_t) lane].store ((juce::uint32) steps.getHexValue64());

    if (plugin.isNotEmpty())
    {
        const auto desc = describeBundle (plugin);

        if (desc.fileOrIdentifier.isEmpty())
            return fail ("cannot describe " + plugin);

        for (int lane = 0; lane < lanes; ++lane)
            if (! loadAndWait (processor, lane, desc) || ! warnings.isEmpty())
                return fail ("lane " + juce::String (lane) + " did not load " + plugin + " " + warnings.joinIntoString ("; "));

        for (int lane = 0; lane < lanes; ++lane)
        {
            for (const auto& p : pluginParams)
            {
                const auto name = p.upToFirstOccurrenceOf ("=", false, false);
                bool found = false;

                for (auto* param : processor.lanes[(size_t) lane].plugin->getParameters())
                {
                    if (param->getName (100) == name)
                    {
                        param->setValueNotifyingHost (p.fromFirstOccurrenceOf ("=", false, false).getFloatValue());
                        found = true;
                    }
                }

                if (! found)
                    return fail (plugin + " has no parameter " + name);
            }
        }

        auto& hosted = *processor.lanes[0].plugin;

        // The lane's knob relays and the hosted plugin's own messages settle.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

        if (list)
            for (auto* param : hosted.getParameters())
                printLine (juce::String (param->getParameterIndex()) + " " + param->getName (100) + " = " + juce::String (param->getValue()) + " (" + param->getCurrentValueAsText() + ")");
    }

    if (out.isEmpty())
        return 0;

    juce::MemoryBlock state;
    processor.getStateInformation (state);

    if (! juce::File (out).replaceWithData (state.getData(), state.getSize()))
        return fail ("cannot write " + out);

    if (text.isNotEmpty() && ! juce::File (text).replaceWithText (state.toBase64Encoding()))
        return fail ("cannot write " + text);

    printLine ("wrote " + juce::String ((int) state.getSize()) + " bytes to " + out);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        juce::StringArray args;
        for (int i = 1; i < argc; ++i)
            args.add (juce::String::fromUTF8 (argv[i]));
        result = run (args);
    }
    return result;
}
