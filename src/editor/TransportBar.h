#pragma once

#include "editor/IconButton.h"
#include "transport/Transport.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The standalone app's transport in the header: play and stop, the tempo (typed, dragged or
// tapped) and where the transport stands, in bars and beats. It shows what the audio thread
// last played, read by `refresh` on the editor's timer.
class TransportBar : public juce::Component
{
public:
    explicit TransportBar (qf::Transport&);

    static constexpr int width = 190;

    void resized() override;
    void refresh(); // cheap unless something changed

    // Taps at these times (milliseconds) set the tempo from their spacing; a pause of two
    // seconds starts a new count.
    void tap (double milliseconds);

    IconButton playButton { IconButton::play };
    juce::Slider tempoField;
    juce::TextButton tapButton { "TAP" };
    juce::Label positionLabel;

private:
    juce::String sourceText() const;

    qf::Transport& transport;
    std::array<double, 5> taps {};
    int numTaps = 0;
    int shownBar = 0, shownBeat = 0;
    qf::Transport::Source shownSource = qf::Transport::Source::internal;
    bool shownFollowing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransportBar)
};
