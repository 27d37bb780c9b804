// The standalone app: the framework's standalone window around Quillfern, with the clock the
// steps play from among its options, and an input that passes at once unless it could feed back.

#include "engine/PluginProcessor.h"
#include "standalone/InputFeedback.h"
#include "standalone/WindowPlacement.h"

// The standalone window's header expects the device and player classes declared before it.
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
using Source = qf::Transport::Source;

constexpr const char* clockSetting = "clockSource";
constexpr const char* muteChosenSetting = "inputMuteChosen"; // the musician has set the input's mute themselves

const juce::StringArray sourceIds { "internal", "jack", "midiClock" };

class QuillfernWindow : public juce::StandaloneFilterWindow,
                        private juce::ChangeListener,
                        private juce::Value::Listener
{
public:
    explicit QuillfernWindow (juce::PropertySet* settings)
        : StandaloneFilterWindow ("Quillfern",
                                  juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                  settings, false)
    {
        getDeviceManager().addChangeListener (this);
        pluginHolder->getMuteInputValue().addListener (this);
        followDevice();
    }

    ~QuillfernWindow() override
    {
        pluginHolder->getMuteInputValue().removeListener (this);
        getDeviceManager().removeChangeListener (this);
    }

    // The window is first centred at the size the editor has before it knows its screen; shown,
    // the editor zooms down and shortens to fit, and a window centred taller than the screen
    // would keep its title bar above it. Whenever its size changes it comes back inside.
    void resized() override
    {
        StandaloneFilterWindow::resized();
        qf::keepWindowOnScreen (*this);
    }

private:
    juce::PropertySet& settings() { return *pluginHolder->settings; }

    qf::Transport* transport()
    {
        auto* quillfern = dynamic_cast<QuillfernProcessor*> (getAudioProcessor());
        return quillfern != nullptr ? &quillfern->transport : nullptr;
    }

    // The window's Options menu, with the clock the steps play from.
    void buttonClicked (juce::Button*) override
    {
        auto* t = transport();
        const auto current = t != nullptr ? t->source() : Source::internal;
        const bool jackRuns = t != nullptr && t->canUseJack();

        juce::PopupMenu clock;
        clock.addItem (internalItem, "Quillfern's own", true, current == Source::internal);
        clock.addItem (jackItem, jackRuns ? "JACK transport" : "JACK transport (no JACK server running)", jackRuns,
                       current == Source::jack);
        clock.addItem (midiClockItem, "MIDI clock from the MIDI input", true, current == Source::midiClock);

        juce::PopupMenu menu;
        menu.addItem (1, "Audio/MIDI Settings...");
        menu.addSubMenu ("Clock", clock);
        menu.addSeparator();
        menu.addItem (2, "Save current state...");
        menu.addItem (3, "Load a saved state...");
        menu.addSeparator();
        menu.addItem (4, "Reset to default state");

        menu.showMenuAsync (juce::PopupMenu::Options(),
                            [safe = juce::Component::SafePointer<QuillfernWindow> (this)] (int result)
                            {
                                if (safe == nullptr || result == 0)
                                    return;

                                if (result >= internalItem)
                                    safe->chooseClock ((Source) (result - internalItem));
                                else
                                    safe->handleMenuResult (result);
                            });
    }

    void chooseClock (Source source)
    {
        settings().setValue (clockSetting, sourceIds[(int) source]);
        applyClock();

        // A MIDI clock needs an input to come through: the settings show where to switch one on.
        if (source == Source::midiClock && ! anyMidiInputOn())
            pluginHolder->showAudioSettingsDialog();
    }

    // The remembered clock, as far as it can be had: JACK only while a server runs.
    void applyClock()
    {
        if (auto* t = transport())
        {
            const int index = sourceIds.indexOf (settings().getValue (clockSetting, sourceIds[0]));

            if (! t->setSource ((Source) juce::jmax (0, index)))
                t->setSource (Source::internal);
        }
    }

    bool anyMidiInputOn()
    {
        for (const auto& input : juce::MidiInput::getAvailableDevices())
            if (getDeviceManager().isMidiInputDeviceEnabled (input.identifier))
                return true;

        return false;
    }

    // A new audio device: the clock may now be had, and the input may pass or need muting,
    // unless the musician has set its mute themselves.
    void changeListenerCallback (juce::ChangeBroadcaster*) override { followDevice(); }

    void followDevice()
    {
        applyClock();

        if (settings().getBoolValue (muteChosenSetting, false))
            return;

        const auto setup = getDeviceManager().getAudioDeviceSetup();
        auto* device = getDeviceManager().getCurrentAudioDevice();
        const auto type = device != nullptr ? device->getTypeName() : juce::String();
        const bool mute = qf::inputMayFeedBack (type, setup.inputDeviceName, setup.outputDeviceName, qf::captureCards());

        decidedMute = mute;
        pluginHolder->getMuteInputValue() = mute;
    }

    // Told after the change, so a mute that differs from the one decided here is the musician's.
    void valueChanged (juce::Value& mute) override
    {
        if ((bool) mute.getValue() != decidedMute)
            settings().setValue (muteChosenSetting, true);
    }

    static constexpr int internalItem = 100, jackItem = 101, midiClockItem = 102;
    bool decidedMute = true;
};

class QuillfernApp : public juce::JUCEApplication
{
public:
    QuillfernApp()
    {
        // The same settings file as the framework's own standalone app keeps.
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        properties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        window = std::make_unique<QuillfernWindow> (properties.getUserSettings());
        window->setVisible (true);
        qf::keepWindowOnScreen (*window);
    }

    void shutdown() override
    {
        window = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay (100, []
                                         {
                                             if (auto* app = JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit(); });
        else
            quit();
    }

private:
    juce::ApplicationProperties properties;
    std::unique_ptr<QuillfernWindow> window;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication() { return new QuillfernApp(); }
