#include "editor/PluginBrowser.h"
#include "editor/PluginEditor.h"

// Placeholder: the browser's overlay is built separately.
PluginBrowser::PluginBrowser (QuillfernEditor& owner) : editor (owner) {}
PluginBrowser::~PluginBrowser() { stopTimer(); }
void PluginBrowser::open (int lane)
{
    targetLane = lane;
    setVisible (true);
}
void PluginBrowser::refresh() {}
void PluginBrowser::choose (int) {}
bool PluginBrowser::nextScanner() { return false; }
void PluginBrowser::close()
{
    stopTimer();
    scanner.reset();
    setVisible (false);
}
void PluginBrowser::mouseDown (const juce::MouseEvent&) {}
void PluginBrowser::paint (juce::Graphics&) {}
void PluginBrowser::paintOverChildren (juce::Graphics&) {}
bool PluginBrowser::keyPressed (const juce::KeyPress&) { return false; }
void PluginBrowser::resized() {}
int PluginBrowser::getNumRows() { return rows.size(); }
void PluginBrowser::paintListBoxItem (int, juce::Graphics&, int, int, bool) {}
void PluginBrowser::listBoxItemClicked (int, const juce::MouseEvent&) {}
void PluginBrowser::returnKeyPressed (int) {}
void PluginBrowser::timerCallback() {}
