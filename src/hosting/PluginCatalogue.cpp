#include "engine/PluginProcessor.h"
#include "state/StoredXml.h"

namespace
{
bool isOwnProduct (const juce::PluginDescription& d) { return d.name.containsIgnoreCase ("Quillfern"); }

// What the quick listing knows of one plugin file or identifier. An LV2 plugin describes itself
// in text files, so it is described fully without running any of its code; instruments are
// left out. Other formats are only named, and are examined the first time they are loaded.
juce::Array<juce::PluginDescription> quickEntries (juce::AudioPluginFormat& format, const juce::String& found)
{
    juce::Array<juce::PluginDescription> entries;

    if (format.getName() == "LV2")
    {
        juce::OwnedArray<juce::PluginDescription> described;
        format.findAllTypesForFile (described, found);

        for (const auto* d : described)
            if (! d->isInstrument)
                entries.add (*d);

        return entries;
    }

    juce::PluginDescription d;
    d.fileOrIdentifier = found;
    d.pluginFormatName = format.getName();
    d.name = format.getName() == "AudioUnit" ? format.getNameOfPluginFromIdentifier (found)
                                             : juce::File (found).getFileNameWithoutExtension();
    entries.add (d);
    return entries;
}
} // namespace

void QuillfernProcessor::initialiseCatalogue()
{
#if JUCE_PLUGINHOST_AU && (JUCE_MAC || JUCE_IOS)
    formatManager.addFormat (new juce::AudioUnitPluginFormat());
#endif
    formatManager.addFormat (new juce::VST3PluginFormat());
    formatManager.addFormat (new juce::LV2PluginFormat());

    dataFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                     .getChildFile ("Application Support/Quillfern");
    dataFolder.createDirectory();

    // Listening first: a KnownPluginList without listeners drops its change messages. The
    // messages of reading the list and applying the crash guard below are delivered later, so
    // the list, with any new blacklisting, is saved once after start-up.
    knownPlugins.addChangeListener (this);

    if (auto xml = qf::parseStoredXml (pluginListFile()))
        knownPlugins.recreateFromXml (*xml);

    // A plugin that took the process down during the last full scan is not examined again.
    juce::PluginDirectoryScanner::applyBlacklistingsFromDeadMansPedal (knownPlugins, deadMansPedalFile());

    if (auto xml = qf::parseStoredXml (quickListFile()))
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
        const auto formatName = format->getName();

        for (const auto& found : format->searchPathsForPlugins (format->getDefaultLocationsToSearch(), true, true))
        {
            // Only effects and music effects among the Audio Units.
            if (formatName == "AudioUnit" && ! (found.contains ("/aufx,") || found.contains ("/aumf,")))
                continue;

            for (const auto& d : quickEntries (*format, found))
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

    // By name; an effect installed in two formats lists its VST3 first, then its LV2.
    struct ByName
    {
        static int formatRank (const juce::PluginDescription& d) { return d.pluginFormatName == "LV2" ? 1 : 0; }

        static int compareElements (const juce::PluginDescription& a, const juce::PluginDescription& b)
        {
            if (const int byName = a.name.compareIgnoreCase (b.name); byName != 0)
                return byName;

            return formatRank (a) - formatRank (b);
        }
    } byName;

    catalogue.sort (byName, true);
    return catalogue;
}
