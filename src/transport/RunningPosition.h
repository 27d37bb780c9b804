#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qf
{
// What a transport source says at one moment, in the terms LV2 hosts use: musical time is
// counted in beats of `beatUnit` (4: quarter notes) from bar 0, and the tempo in those beats per
// minute. Any field may be missing; a missing one keeps what was said before.
struct TimeReport
{
    juce::Optional<double> speed;      // 1 rolling, 0 stopped; other values play faster or slower
    juce::Optional<juce::int64> frame; // the transport's position in samples
    juce::Optional<double> beat;       // beats from the start of the timeline
    juce::Optional<juce::int64> bar;   // bars from the start, the first being 0
    juce::Optional<double> barBeat;    // beats into that bar
    juce::Optional<double> beatsPerBar;
    juce::Optional<int> beatUnit;
    juce::Optional<double> beatsPerMinute;
};

// A transport position its source reports only now and then (when it starts, stops, locates or
// changes tempo), carried forward between reports by every block the transport plays, at the
// reported speed and tempo. Without `beat`, the position is worked out from the bar and the beat
// within it; without either, from the frame at the reported tempo.
class RunningPosition
{
public:
    using PositionInfo = juce::AudioPlayHead::PositionInfo;

    explicit RunningPosition (double sampleRate);

    // A report describing the transport `framesIntoBlock` samples after the current block starts.
    void receive (const TimeReport& report, int framesIntoBlock = 0);

    // The transport plays `frames` samples: the next block starts that much later.
    void advance (int frames);

    // Where the transport stands at the current block's start; nothing before the first report.
    juce::Optional<PositionInfo> position() const;

    bool isRolling() const noexcept { return known && speed != 0.0; }

private:
    double quartersPerSample() const noexcept { return tempo / (60.0 * sampleRate); }
    double beatsToQuarters (double beats) const noexcept { return beats * 4.0 / beatUnit; }
    void readMeter (const TimeReport& report);
    void readPosition (const TimeReport& report);
    double currentFrame() const noexcept { return frame + framesSinceReport * speed; }
    double currentQuarters() const noexcept { return *quarters + framesSinceReport * speed * quartersPerSample(); }

    double sampleRate;
    bool known = false;
    double speed = 0.0;
    double frame = 0.0;             // at the last report
    double framesSinceReport = 0.0; // samples played since it
    double tempo = 120.0;           // quarter notes per minute
    bool tempoKnown = false;
    double beatsPerBar = 4.0;
    int beatUnit = 4;
    bool meterKnown = false;

    juce::Optional<double> quarters; // the musical position at the last report
    double firstBarStart = 0.0;      // where bar 0 would begin at the current meter, in quarter notes
};
} // namespace qf
