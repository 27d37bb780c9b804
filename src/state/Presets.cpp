#include "engine/PluginProcessor.h"

juce::File QuillfernProcessor::presetFolder() const { return dataFolder.getChildFile ("Presets"); }

juce::Array<juce::File> QuillfernProcessor::presetFiles() const
{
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

void QuillfernProcessor::loadPreset (const juce::File& file)
{
    juce::MemoryBlock data;

    if (file.loadFileAsData (data) && data.getSize() > 0)
        setStateInformation (data.getData(), (int) data.getSize());

    presetName = file.getFileNameWithoutExtension();
    sendChangeMessage();
}

bool QuillfernProcessor::savePreset (const juce::String& typedName)
{
    const auto name = juce::File::createLegalFileName (typedName.trim());

    if (name.isEmpty())
        return false;

    const auto previousName = presetName;
    presetName = name;

    juce::MemoryBlock data;
    getStateInformation (data);

    // Written beside the target and moved over it, so a failed write leaves the old file whole.
    const auto folder = presetFolder();
    const auto target = folder.getChildFile (name + presetExtension);

    if (folder.createDirectory() && target.getParentDirectory() == folder)
    {
        juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

        if (temp.getFile().replaceWithData (data.getData(), data.getSize()) && temp.overwriteTargetFileWithTemporary())
            return true;
    }

    presetName = previousName;
    return false;
}

void QuillfernProcessor::initState()
{
    for (int lane = 0; lane < qf::maxLanes; ++lane)
        unloadPlugin (lane);

    for (auto* param : getParameters())
        param->setValueNotifyingHost (param->getDefaultValue());

    for (auto& pattern : patterns)
        pattern.clear();

    numLanes.store (1);
    currentPattern.store (0);
    presetName = "Untitled";
    sendChangeMessage();
}
