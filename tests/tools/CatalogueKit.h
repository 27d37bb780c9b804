#pragma once

#include "hosting/PluginScanner.h"

#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

#include <functional>

// Helpers shared by the catalogue and crash-guard tests: the folders a processor reads and
// writes under the test process's temporary HOME, fake plugin bundles, and the plugins the
// machine has installed.
namespace qftest
{
inline juce::File homeFolder() { return juce::File ("~"); }

// The first folder of the VST3 default search path on Linux.
inline juce::File userVst3Folder() { return homeFolder().getChildFile (".vst3"); }

inline juce::File expectedDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Application Support/Quillfern");
}

inline juce::File systemVst3Folder() { return juce::File ("/usr/lib/vst3"); }

// The zam effects' VST3 bundles, which every machine running the tests has (Debian's zam-plugins).
inline juce::Array<juce::File> zamVst3Bundles() { return systemVst3Folder().findChildFiles (juce::File::findDirectories, false, "Za*.vst3"); }

// What the machine has where the processor's formats look for plugins: the framework's default
// folders, which no test can redirect. Beside zam-plugins a musician's machine holds plugins
// of other makers there (a DAW's own, other packages'), so expectations about the whole
// catalogue come from here, never from a fixed count.
struct InstalledPlugins
{
    juce::Array<juce::File> vst3Bundles;             // every *.vst3, vendors' subfolders included
    juce::Array<juce::PluginDescription> lv2Effects; // every LV2 plugin but the instruments, as the framework describes it

    int size() const { return vst3Bundles.size() + lv2Effects.size(); }
};

inline bool isOwnProductName (const juce::String& name) { return name.containsIgnoreCase ("quillfern"); }

// Every *.vst3 in the VST3 default folders, vendors' subfolders included.
inline juce::Array<juce::File> installedVst3Bundles()
{
    juce::Array<juce::File> bundles;

    // A *.vst3 entry is a bundle (or a plugin file); any other folder is searched on.
    const std::function<void (const juce::File&)> searchVst3 = [&] (const juce::File& folder)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        {
            const auto file = entry.getFile();

            if (! file.hasFileExtension ("vst3"))
            {
                if (file.isDirectory())
                    searchVst3 (file);
            }
            else if (! isOwnProductName (file.getFileNameWithoutExtension()))
            {
                bundles.add (file);
            }
        }
    };

    const auto vst3Folders = juce::VST3PluginFormat().getDefaultLocationsToSearch();

    for (int i = 0; i < vst3Folders.getNumPaths(); ++i)
        searchVst3 (vst3Folders[i]);

    return bundles;
}

inline InstalledPlugins installedPlugins()
{
    InstalledPlugins installed;
    installed.vst3Bundles = installedVst3Bundles();

    // Made as Quillfern makes it, so that a scan running meanwhile on its thread never loads
    // lilv's bundles at the same moment.
    const auto lv2 = qf::PluginScanner::makeFormat ("LV2");

    for (const auto& uri : lv2->searchPathsForPlugins (lv2->getDefaultLocationsToSearch(), true, true))
    {
        juce::OwnedArray<juce::PluginDescription> types;
        lv2->findAllTypesForFile (types, uri);

        for (const auto* d : types)
            if (! d->isInstrument && ! isOwnProductName (d->name))
                installed.lv2Effects.add (*d);
    }

    return installed;
}

// Copies fixture bundles into the user's VST3 folder, where the scans look.
inline juce::Array<juce::File> installFixtures (const juce::StringArray& bundles)
{
    juce::Array<juce::File> installed;
    EXPECT_TRUE (userVst3Folder().createDirectory());

    for (const auto& path : bundles)
    {
        const juce::File fixture (path);
        const auto copy = userVst3Folder().getChildFile (fixture.getFileName());
        EXPECT_TRUE (fixture.copyDirectoryTo (copy)) << path;
        installed.add (copy);
    }

    return installed;
}

// How many plugins a full scan of the machine examines: every VST3 bundle and every LV2 plugin,
// instruments included.
inline int pluginsToExamine()
{
    const auto lv2 = qf::PluginScanner::makeFormat ("LV2");
    return installedVst3Bundles().size() + lv2->searchPathsForPlugins (lv2->getDefaultLocationsToSearch(), true, true).size();
}

// The time a full scan of the machine may take. Each plugin is examined in a process of its own
// (an LV2 one reads every installed bundle's description there), so the time grows with what is
// installed: a fixed allowance, and a second per plugin, about three times what a sanitizer
// build beside other tests needs.
inline int fullScanTimeLimitMs (int fixedMs = 60000) { return fixedMs + 1000 * pluginsToExamine(); }

// Every test in a run shares the temporary HOME, so each one starts and ends without a data
// folder or a user plugin folder.
struct CleanCatalogueFolders
{
    CleanCatalogueFolders() { wipe(); }
    ~CleanCatalogueFolders() { wipe(); }

    static void wipe()
    {
        // Never anything outside the temporary HOME.
        if (! expectedDataFolder().isAChildOf (homeFolder()) || ! homeFolder().getFullPathName().startsWith ("/tmp/"))
        {
            ADD_FAILURE() << "HOME is not a temporary folder: " << homeFolder().getFullPathName();
            return;
        }

        expectedDataFolder().deleteRecursively();
        userVst3Folder().deleteRecursively();
    }
};

// Pumps the message loop until the condition holds or the time is up.
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

// A folder named like a VST3 bundle with nothing in it: enough for a search, not for a host.
inline juce::File makeFakeBundle (const juce::File& parent, const juce::String& name)
{
    auto bundle = parent.getChildFile (name + ".vst3");
    EXPECT_TRUE (bundle.createDirectory()) << bundle.getFullPathName();
    return bundle;
}

inline juce::StringArray namesOf (const juce::Array<juce::PluginDescription>& list)
{
    juce::StringArray names;

    for (const auto& d : list)
        names.add (d.name);

    return names;
}

inline juce::Array<juce::PluginDescription> entriesForFile (const juce::Array<juce::PluginDescription>& list, const juce::File& file)
{
    juce::Array<juce::PluginDescription> found;

    for (const auto& d : list)
        if (d.fileOrIdentifier == file.getFullPathName())
            found.add (d);

    return found;
}

inline std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file) { return juce::XmlDocument::parse (file); }

// The `attribute` of every `tag` element of a saved known-plugin list.
inline juce::StringArray attributesIn (const juce::File& list, const char* tag, const char* attribute)
{
    juce::StringArray values;

    if (auto xml = parseFile (list))
        for (auto* e : xml->getChildWithTagNameIterator (tag))
            values.add (e->getStringAttribute (attribute));

    return values;
}

// The "id" of every BLACKLISTED element, and the "file" of every PLUGIN element.
inline juce::StringArray blacklistedIn (const juce::File& list) { return attributesIn (list, "BLACKLISTED", "id"); }
inline juce::StringArray pluginFilesIn (const juce::File& list) { return attributesIn (list, "PLUGIN", "file"); }
} // namespace qftest
