#pragma once

#include "TestKit.h"
#include "editor/PluginEditor.h"

namespace qftest
{
// Where the editor tests leave the images they paint, for a person to look at.
inline juce::File artefactFolder()
{
    const juce::File folder (QUILLFERN_TEST_ARTEFACTS);
    folder.createDirectory();
    return folder;
}

// Paints a component (and its children) into an image and writes it as a PNG artefact.
inline juce::Image snapshot (juce::Component& c, const juce::String& name)
{
    auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    auto file = artefactFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return image;
}
} // namespace qftest
