#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Points HOME and the XDG folders at a temporary folder for the whole run, so that nothing a
// test does (catalogues, presets, settings) lands in the real user's folders.
juce::File isolateHome()
{
    char pattern[] = "/tmp/quillfern-test-home-XXXXXX";
    const char* made = mkdtemp (pattern);
    const juce::File home (made != nullptr ? juce::String (made) : juce::String ("/tmp/quillfern-test-home"));
    home.createDirectory();

    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    for (auto [variable, folder] : { std::pair { "XDG_CONFIG_HOME", ".config" },
                                     std::pair { "XDG_DATA_HOME", ".local/share" },
                                     std::pair { "XDG_CACHE_HOME", ".cache" } })
    {
        const auto dir = home.getChildFile (folder);
        dir.createDirectory();
        setenv (variable, dir.getFullPathName().toRawUTF8(), 1);
    }

    return home;
}
} // namespace

int main (int argc, char** argv)
{
    const auto home = isolateHome();

    // Without a standalone application instance JUCE would not install its X error handlers,
    // which makes windows under Xvfb fail on the first unknown atom.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    return result;
}
