/*
 * Passes play clicks and tempo edits to the transport, and shows the transport's state in the same
 * controls. Commands go out through the onClick and onValueChange callbacks; refresh brings the
 * state back and sets the controls without notification, so showing a value does not send it as a
 * command. Taps become a tempo by setting the tempo field with notification, and so take the same
 * route as a typed or dragged value.
 */
#include "editor/TransportBar.h"

#include <cmath>

namespace
{
constexpr double tapPause = 2000.0; // milliseconds between taps that start a new count
} // namespace

TransportBar::TransportBar (qf::Transport& t) : transport (t)
{
    addAndMakeVisible (playButton);
    addAndMakeVisible (tempoField);
    addAndMakeVisible (tapButton);
    addAndMakeVisible (positionLabel);

    // A click just asks the transport to toggle; the button's lit state is set in refresh from
    // isPlaying.
    playButton.setClickingTogglesState (false);
    playButton.setTitle ("Play");
    playButton.onClick = [this]
    { transport.togglePlaying(); };

    // Dragged up or down, or clicked and typed.
    tempoField.setSliderStyle (juce::Slider::LinearBarVertical);
    tempoField.setRange (qf::Transport::minTempo, qf::Transport::maxTempo, 0.1);
    tempoField.setMouseDragSensitivity (2000); // half a beat per minute for each pixel
    tempoField.setVelocityBasedMode (false);
    tempoField.setSliderSnapsToMousePosition (false); // a drag moves the tempo from where it was
    tempoField.setTextBoxIsEditable (true);
    tempoField.setNumDecimalPlacesToDisplay (1);
    tempoField.setDoubleClickReturnValue (true, qf::Transport::defaultTempo);
    // The range and this first value are set before onValueChange is assigned, so building the bar
    // does not write a tempo to the transport.
    tempoField.setValue (transport.ownTempo(), juce::dontSendNotification);
    tempoField.setTitle ("Tempo");
    tempoField.onValueChange = [this]
    { transport.setTempo (tempoField.getValue()); };

    tapButton.setTitle ("Tap tempo");
    tapButton.setTooltip ("Tap four times in time to set the tempo");
    tapButton.onClick = [this]
    { tap (juce::Time::getMillisecondCounterHiRes()); };

    positionLabel.setJustificationType (juce::Justification::centred);
    positionLabel.setFont (juce::Font (13.0f, juce::Font::bold));
    positionLabel.setTitle ("Position");

    // The tooltips are still empty here, which makes this first call fill them in even when the
    // source equals the initial shownSource.
    refresh();
}

void TransportBar::resized()
{
    // The fixed parts and gaps take 146 pixels, which leaves the position label 44 of the bar's
    // width of 190.
    auto row = getLocalBounds();
    playButton.setBounds (row.removeFromLeft (28));
    row.removeFromLeft (4);
    tempoField.setBounds (row.removeFromLeft (64));
    row.removeFromLeft (4);
    tapButton.setBounds (row.removeFromLeft (40));
    row.removeFromLeft (6);
    positionLabel.setBounds (row);
}

void TransportBar::tap (double milliseconds)
{
    // The pause is measured from the latest tap, not the first, so a long run of slow taps still
    // counts as one.
    if (numTaps > 0 && milliseconds - taps[(size_t) numTaps - 1] > tapPause)
        numTaps = 0;

    if (numTaps == (int) taps.size())
    {
        // Once five taps are held, the oldest moves to the end and is overwritten below, so the
        // tempo follows the latest four spacings.
        std::rotate (taps.begin(), taps.begin() + 1, taps.end());
        --numTaps;
    }

    taps[(size_t) numTaps++] = milliseconds;

    // The tempo of the spacing from the first tap to the last.
    if (numTaps >= 2 && ! transport.tempoComesFromSource())
    {
        // Taps at 0, 500, 1010 and 1500 give 1500 / 3 = 500 ms, or 120 beats per minute; the
        // uneven middle taps cancel out.
        const double spacing = (taps[(size_t) numTaps - 1] - taps[0]) / (numTaps - 1);

        // Two taps at the same time would divide by zero. The tempo is rounded to tenths: a
        // spacing of 470 ms gives 1276.6, rounded to 1277, so 127.7. The synchronous notification
        // hands it to the transport before a later refresh compares the two.
        if (spacing > 0.0)
            tempoField.setValue (juce::jlimit (qf::Transport::minTempo, qf::Transport::maxTempo, std::round (600000.0 / spacing) / 10.0),
                                 juce::sendNotificationSync);
    }
}

juce::String TransportBar::sourceText() const
{
    switch (transport.source())
    {
        case qf::Transport::Source::jack:
            return "JACK transport";
        case qf::Transport::Source::midiClock:
            return "MIDI clock";
        case qf::Transport::Source::internal:
            break;
    }

    return "Quillfern's own clock";
}

void TransportBar::refresh()
{
    const bool playing = transport.isPlaying();

    if (playButton.getToggleState() != playing)
    {
        // The title names what the next click does, so it changes together with the state.
        playButton.setToggleState (playing, juce::dontSendNotification);
        playButton.setTitle (playing ? "Stop" : "Play");
    }

    const auto source = transport.source();
    const bool following = transport.tempoComesFromSource();

    if (source != shownSource || following != shownFollowing || playButton.getTooltip().isEmpty())
    {
        shownSource = source;
        shownFollowing = following;
        // Under the MIDI clock the play button is disabled, while the tempo controls depend on
        // tempoComesFromSource instead.
        const bool byClock = source == qf::Transport::Source::midiClock;
        playButton.setEnabled (! byClock);
        playButton.setTooltip (byClock ? "The MIDI clock plays and stops the steps"
                                       : "Play or stop the steps (Space). Stop again to go back to the start. Clock: " + sourceText() + ".");
        tempoField.setEnabled (! following);
        tapButton.setEnabled (! following);
        tempoField.setTooltip (following ? "Tempo of the " + sourceText()
                                         : "Tempo in beats per minute: drag up or down, or click and type");
        positionLabel.setTooltip ("Bar and beat. Clock: " + sourceText() + " (the Options menu chooses it)");
    }

    // The tempo the steps play at; the field is left alone while it is typed into or dragged.
    const double tempo = following ? transport.tempo() : transport.ownTempo();

    // Half of the field's 0.1 step is the threshold: a tempo of 120.04 shows as 120.0, and without
    // the tolerance it would be set again on every refresh.
    if (! tempoField.isMouseButtonDown() && std::abs (tempoField.getValue() - tempo) >= 0.05)
        tempoField.setValue (tempo, juce::dontSendNotification);

    const int bar = transport.bar(), beat = transport.beat();

    if (bar != shownBar || beat != shownBeat)
    {
        shownBar = bar;
        shownBeat = beat;
        positionLabel.setText (juce::String (bar) + "." + juce::String (beat), juce::dontSendNotification);
    }
}
