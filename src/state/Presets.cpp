#include "engine/PluginProcessor.h"
#include "state/StoredFile.h"

juce::File QuillfernProcessor::presetFolder() const { return dataFolder.getChildFile ("Presets"); }

juce::Array<juce::File> QuillfernProcessor::presetFiles() const
{
    // Hidden files are the temporary files of saves in progress.
    auto files = presetFolder().findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false, "*" + juce::String (presetExtension));

    struct ByPath
    {
        static int compareElements (const juce::File& a, const juce::File& b)
        {
            return a.getFullPathName().compareIgnoreCase (b.getFullPathName());
        }
    } byPath;

    files.sort (byPath);
    return files;
}

bool QuillfernProcessor::loadPreset (const juce::File& file)
{
    juce::MemoryBlock data;

    // A damaged, empty or foreign file changes nothing, not even the preset name, so the state
    // stays exactly what the user had.
    if (qf::readStoredFile (file, qf::maxPresetBytes, data) != qf::StoredRead::read || ! restoreState (data.getData(), (int) data.getSize()))
        return false;

    presetName = file.getFileNameWithoutExtension();
    stateRestoredByHost = false;
    sendChangeMessage();
    return true;
}

namespace
{
// A saved document as two saves of the same state give it: without the times a rescan gives a
// hosted plugin's description.
std::unique_ptr<juce::XmlElement> comparableState (const juce::MemoryBlock& state)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());

    if (xml != nullptr)
        if (auto* lanes = xml->getChildByName ("LANES"))
            for (auto* lane : lanes->getChildIterator())
                if (auto* plugin = lane->getChildByName ("PLUGIN"))
                    for (auto* attribute : { "fileTime", "infoUpdateTime" })
                        plugin->removeAttribute (attribute);

    return xml;
}
} // namespace

bool QuillfernProcessor::matchesNamedPreset()
{
    constexpr size_t largestCompared = 64 * 1024 * 1024; // far beyond any state sixteen lanes save
    const auto file = presetFolder().getChildFile (presetName + presetExtension);
    juce::MemoryBlock stored, current;

    if (qf::readStoredFile (file, largestCompared, stored) != qf::StoredRead::read)
        return false;

    getStateInformation (current);
    const auto onDisk = comparableState (stored), now = comparableState (current);
    return onDisk != nullptr && now != nullptr && onDisk->isEquivalentTo (now.get(), false);
}

juce::String QuillfernProcessor::presetNameFrom (const juce::String& typed)
{
    // Separators are removed, and leading dots too: a hidden file would never be listed.
    return juce::File::createLegalFileName (typed.trim()).trimCharactersAtStart (".").trim();
}

bool QuillfernProcessor::savePreset (const juce::String& typedName)
{
    const auto name = presetNameFrom (typedName);

    if (name.isEmpty())
        return false;

    const auto previousName = presetName;
    presetName = name;

    juce::MemoryBlock data;
    getStateInformation (data);

    const auto folder = presetFolder();
    const auto target = folder.getChildFile (name + presetExtension);

    if (folder.createDirectory() && target.getParentDirectory() == folder)
    {
        // Written and synced beside the target, then moved over it: a full disk or a crash
        // mid-write leaves the old preset whole.
        juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
        bool written = false;
        {
            juce::FileOutputStream out (temp.getFile());
            written = out.openedOk() && out.write (data.getData(), data.getSize());
            out.flush();
            written = written && out.getStatus().wasOk();
        }

        if (written && temp.overwriteTargetFileWithTemporary())
        {
            stateRestoredByHost = false;
            return true;
        }
    }

    presetName = previousName;
    return false;
}

void QuillfernProcessor::initState()
{
    for (int lane = 0; lane < qf::maxLanes; ++lane)
        unloadPlugin (lane);

    for (auto* param : getParameters())
        qf::setAsEdit (*param, param->getDefaultValue());

    for (auto& pattern : patterns)
        pattern.clear();

    numLanes.store (1);
    currentPattern.store (0);
    presetName = "Untitled";
    stateRestoredByHost = false;
    sendChangeMessage();
}
