/*
 * Moves the sample, second and quarter-note times of a host position on by an offset, leaving
 * absent ones absent.
 */
#include "engine/OffsetPlayHead.h"

namespace qf
{
juce::Optional<juce::AudioPlayHead::PositionInfo> OffsetPlayHead::moved (juce::Optional<PositionInfo> position, int offset,
                                                                         double sampleRate)
{
    if (! position.hasValue() || offset == 0)
        return position;

    const double seconds = offset / sampleRate;

    if (auto samples = position->getTimeInSamples())
        position->setTimeInSamples (*samples + offset);

    if (auto time = position->getTimeInSeconds())
        position->setTimeInSeconds (*time + seconds);

    // At 120 bpm and 44100 Hz, an offset of 22050 samples is 0.5 s and adds 1.0 quarter note.
    if (auto ppq = position->getPpqPosition())
        position->setPpqPosition (*ppq + seconds * position->getBpm().orFallback (120.0) / 60.0);

    return position;
}
} // namespace qf
