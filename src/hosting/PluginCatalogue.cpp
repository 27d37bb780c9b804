#include "engine/PluginProcessor.h"

namespace
{
bool isOwnProduct (const juce::PluginDescription& d) { return d.name.containsIgnoreCase ("Quillfern"); }
} // namespace

void QuillfernProcessor::initialiseCatalogue()
{
#if JUCE_PLUGINHOST_AU && (JUCE_MAC || JUCE_IOS)
    formatManager.addFormat (new juce::AudioUnitPluginFormat());
#endif
    formatManager.addFormat (new juce::VST3PluginFormat());

    dataFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                     .getChildFile ("Application Support/Quillfern");
    dataFolder.createDirectory();

    // Listening first: a KnownPluginList without listeners drops its change messages. The
    // messages of reading the list and applying the crash guard below are delivered later, so
    // the list, with any new blacklisting, is saved once after start-up.
    knownPlugins.addChangeListener (this);

    if (auto xml = juce::XmlDocument::parse (pluginListFile()))
        knownPlugins.recreateFromXml (*xml);

    // A plugin that took the process down during the last full scan is not examined again.
    juce::PluginDirectoryScanner::applyBlacklistingsFromDeadMansPedal (knownPlugins, deadMansPedalFile());

    if (auto xml = juce::XmlDocument::parse (quickListFile()))
    {
        for (auto* child : xml->getChildIterator())
        {
            juce::PluginDescription d;

            if (d.loadFromXml (*child) && ! isOwnProduct (d))
                quickList.add (d);
        }
    }
}

void QuillfernProcessor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (auto xml = knownPlugins.createXml())
        xml->writeTo (pluginListFile());
}

void QuillfernProcessor::quickScan()
{
    quickList.clear();

    for (auto* format : formatManager.getFormats())
    {
        const bool isAudioUnit = format->getName() == "AudioUnit";

        for (const auto& found : format->searchPathsForPlugins (format->getDefaultLocationsToSearch(), true, true))
        {
            // Only effects and music effects among the Audio Units.
            if (isAudioUnit && ! (found.contains ("/aufx,") || found.contains ("/aumf,")))
                continue;

            juce::PluginDescription d;
            d.fileOrIdentifier = found;
            d.pluginFormatName = format->getName();
            d.name = isAudioUnit ? format->getNameOfPluginFromIdentifier (found)
                                 : juce::File (found).getFileNameWithoutExtension();

            if (! isOwnProduct (d))
                quickList.add (d);
        }
    }

    juce::XmlElement xml ("QUICKLIST");

    for (const auto& d : quickList)
        xml.addChildElement (d.createXml().release());

    xml.writeTo (quickListFile());
}

juce::Array<juce::PluginDescription> QuillfernProcessor::pluginCatalogue() const
{
    juce::Array<juce::PluginDescription> catalogue;

    for (const auto& d : knownPlugins.getTypes())
        if (! d.isInstrument && ! isOwnProduct (d))
            catalogue.add (d);

    for (const auto& d : quickList)
        if (knownPlugins.getTypeForFile (d.fileOrIdentifier) == nullptr)
            catalogue.add (d);

    struct ByName
    {
        static int compareElements (const juce::PluginDescription& a, const juce::PluginDescription& b)
        {
            return a.name.compareIgnoreCase (b.name);
        }
    } byName;

    catalogue.sort (byName);
    return catalogue;
}
