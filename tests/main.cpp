#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include "IsolatedHome.h"
#include "editor/UpdateCheck.h"

int main (int argc, char** argv)
{
    const auto home = qftest::isolateHome ("quillfern-test-home");

    // Without a standalone application instance JUCE would not install its X error handlers,
    // which makes windows under Xvfb fail on the first unknown atom.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };

    // Editors made by tests ask no server on the web; the update tests start one of their own.
    qf::setUpdateFeedBase ({});

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    return result;
}
