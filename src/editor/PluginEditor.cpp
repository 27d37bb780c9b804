#include "editor/PluginEditor.h"

// Interim shell: only enough for the components built beside it.
const juce::StringArray QuillfernEditor::keyNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
const juce::StringArray QuillfernEditor::laneKnobNames { "IN", "ATTACK", "RELEASE", "OUT", "PAN", "MIX" };
const juce::StringArray QuillfernEditor::laneKnobTips { "Level into the plugin", "How fast a step fades in", "How fast a step fades out",
                                                        "Level out of the plugin", "Left / right", "How much of this lane's effect you hear" };

QuillfernEditor::QuillfernEditor (QuillfernProcessor& p) : AudioProcessorEditor (p), proc (p)
{
    darkMode = qf::readDarkModeChoice (proc.dataFolder);
    lookAndFeel.setTheme (darkMode ? qf::darkTheme : qf::lightTheme);
    setLookAndFeel (&lookAndFeel);
    addChildComponent (browser);
    setSize (1180, targetHeight());
}

QuillfernEditor::~QuillfernEditor() { setLookAndFeel (nullptr); }

int QuillfernEditor::targetHeight() const
{
    const int n = proc.numLanes.load();
    return n * laneRowHeight + (n < 16 ? 28 : 0) + 446;
}

void QuillfernEditor::mouseDown (const juce::MouseEvent&) {}
void QuillfernEditor::paint (juce::Graphics& g) { g.fillAll (theme().background); }
void QuillfernEditor::resized() { browser.setBounds (getLocalBounds()); }
void QuillfernEditor::timerCallback() {}
void QuillfernEditor::changeListenerCallback (juce::ChangeBroadcaster*) {}

void QuillfernEditor::showMenu (juce::PopupMenu& menu, juce::Component* target, std::function<void (int)> onResult)
{
    menu.setLookAndFeel (&lookAndFeel);
    auto options = juce::PopupMenu::Options();
    if (target != nullptr)
        options = options.withTargetComponent (target);
    juce::Component::SafePointer<QuillfernEditor> safe (this);
    menu.showMenuAsync (options, [safe, onResult] (int r)
                        { if (safe != nullptr && onResult) onResult (r); });
}

juce::AudioProcessorEditor* QuillfernProcessor::createEditor() { return new QuillfernEditor (*this); }
