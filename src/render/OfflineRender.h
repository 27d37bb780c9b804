#pragma once

#include "render/RenderOptions.h"
#include "render/RenderTransport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>

class QuillfernProcessor;

namespace qf
{
class RenderGuard;

// The exit statuses of quillfern-render.
namespace renderExit
{
    constexpr int done = 0;
    constexpr int failed = 1;   // a plugin did not load, the output could not be written
    constexpr int badInput = 2; // options, files, state, sidechain or tempo
} // namespace renderExit

// Plays an audio file through a Quillfern processor restored from a saved state, as a host's
// offline bounce does, and writes the result as a 32-bit float WAV. Runs on the message thread
// of an initialised JUCE (plugins load through its message loop), checks the guard's stop
// request between blocks and while plugins load, and arms the guard while plugins load and run.
class OfflineRender
{
public:
    struct Outcome
    {
        int exitCode = renderExit::done;
        juce::String message; // one line saying what went wrong; empty when the render finished
        bool stopped = false; // ended by stopRequested, with nothing written
    };

    // Called before the first block and after every block: samples processed, samples to
    // process, and the sample rate they are at.
    using Progress = std::function<void (juce::int64 processed, juce::int64 total, double sampleRate)>;

    OfflineRender (RenderOptions options, RenderGuard& guard);
    ~OfflineRender();

    Outcome run (const Progress& progress = {});

    // Where the output is written until it is complete: a hidden file in the output's folder,
    // named after this process so that parallel renders never share one.
    static juce::File temporaryFileFor (const juce::File& output);

    // With --time-direct, the CPU time spent in the processor's processBlock and in the direct
    // chain of the same plugins, each over the whole input, in seconds; else -1.
    double processingSeconds = -1.0;
    double directSeconds = -1.0;

private:
    Outcome openInputs();
    Outcome checkOutput();
    Outcome restoreState();
    Outcome examinePlugins();
    Outcome waitForPlugins();
    void prepareForRender();
    Outcome render (const Progress& progress);
    Outcome stoppedOutcome() const;
    void readInput (juce::AudioBuffer<float>& into, juce::int64 position, int n);
    void readHostBlock (juce::AudioBuffer<float>& host, juce::int64 position, int n);
    void timeAgainstDirectChain (juce::int64 total);

    RenderOptions options;
    RenderGuard& guard;
    const std::atomic<bool>& stop;
    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatReader> input, sidechain;
    juce::AudioBuffer<float> fromInput, fromSidechain; // one block as the readers give it
    juce::StringArray loadWarnings;                    // what the processor reported while plugins loaded
    std::unique_ptr<QuillfernProcessor> processor;
    std::unique_ptr<RenderTransport> transport;
};
} // namespace qf
