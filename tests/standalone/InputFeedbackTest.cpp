/*
 * Runs a table of audio setups through qf::inputMayFeedBack, which gets the device type, the input
 * and output names and the list of sound cards, and compares its answer with the one each row
 * expects.
 */
#include "standalone/InputFeedback.h"

#include <gtest/gtest.h>

// Whether the standalone app starts with its input muted: only where the computer's own
// microphone could hear its own speakers.

TEST (InputFeedback, MutesOnlyALaptopsOwnMicrophoneAndSpeakers)
{
    const juce::StringArray laptop { "HDA-Intel - HDA Intel PCH" };
    // Differs from the laptop list only by the USB card, so the two "Default ALSA" rows, alike in
    // type and names, show that this extra card alone turns the answer from true to false.
    const juce::StringArray withInterface { "HDA-Intel - HDA Intel PCH", "USB-Audio - Scarlett 2i2 USB" };
    // Device names begin with the part of the card entry after " - ", here "HDA Intel PCH".
    const juce::String builtIn = "HDA Intel PCH, ALC257 Analog";
    const juce::String interface = "Scarlett 2i2 USB, USB Audio";

    struct Case
    {
        const char* what;
        const char* type;
        juce::String input, output;
        juce::StringArray cards;
        bool muted;
    } cases[] {
        { "the desktop's default device on a laptop", "ALSA", "Default ALSA Input", "Default ALSA Output", laptop, true },
        { "PulseAudio on a laptop", "ALSA", "Pulseaudio input", "Pulseaudio output", laptop, true },
        { "the desktop's default with an interface plugged in", "ALSA", "Default ALSA Input", "Default ALSA Output", withInterface, false },
        { "the built-in card, both ways", "ALSA", builtIn, builtIn, laptop, true },
        { "an audio interface, both ways", "ALSA", interface, interface, withInterface, false },
        { "the interface's input into the laptop's speakers", "ALSA", interface, builtIn, withInterface, false },
        { "JACK, where the musician connects the ports", "JACK", "system", "system", laptop, false },
        { "no input at all", "ALSA", "", builtIn, laptop, false },
    };

    // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed text tells which
    // row failed.
    for (const auto& c : cases)
        EXPECT_EQ (qf::inputMayFeedBack (c.type, c.input, c.output, c.cards), c.muted) << c.what;
}
