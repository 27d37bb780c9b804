// Prints the resident memory one prepared Quillfern instance takes: sixteen empty lanes, no
// hosted plugin, 48 kHz and 512-sample blocks. It measures two instances in turn; the first
// also pays for what every later instance shares (code pages, JUCE's singletons, the VST3
// format), so the second one is the cost of one more instance in the same host process.

#include "BenchKit.h"
#include "engine/PluginProcessor.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace
{
constexpr int block = 512;

struct Memory
{
    long rssKb = 0; // VmRSS: resident now
    long hwmKb = 0; // VmHWM: the most that was ever resident
};

Memory readMemory()
{
    Memory m;
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
    {
        if (line.rfind ("VmRSS:", 0) == 0)
            m.rssKb = std::stol (line.substr (6));
        else if (line.rfind ("VmHWM:", 0) == 0)
            m.hwmKb = std::stol (line.substr (6));
    }

    return m;
}

double mib (long kb) { return (double) kb / 1024.0; }

void report (const char* stage, const Memory& before)
{
    const auto now = readMemory();
    std::printf ("  %-36s VmRSS %8.1f MiB  VmHWM %8.1f MiB  RSS growth %+8.1f MiB\n", stage, mib (now.rssKb),
                 mib (now.hwmKb), mib (now.rssKb - before.rssKb));
}

// Plays `seconds` of noise through the processor with the transport running.
void play (QuillfernProcessor& processor, qfbench::Transport& transport, double seconds)
{
    juce::AudioBuffer<float> buffer (4, block);
    juce::MidiBuffer midi;
    juce::Random random (1);
    buffer.clear();

    for (int done = 0; done < seconds * qfbench::sampleRate; done += block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, 0.5f * (random.nextFloat() - 0.5f));

        processor.processBlock (buffer, midi);
        transport.samples += block;
    }
}

// Creates, prepares and plays one instance, reporting after each stage; returns it so that
// the next instance is measured with this one still alive.
std::unique_ptr<QuillfernProcessor> probeInstance (const char* title, qfbench::Transport& transport)
{
    std::printf ("%s\n", title);
    const auto before = readMemory();
    report ("before", before);

    auto processor = std::make_unique<QuillfernProcessor>();
    report ("created", before);

    processor->numLanes.store (qf::maxLanes);
    processor->setPlayHead (&transport);
    processor->setRateAndBufferSizeDetails (qfbench::sampleRate, block);
    processor->prepareToPlay (qfbench::sampleRate, block);
    report ("prepared (48 kHz, 512, 16 lanes)", before);
    const auto prepared = readMemory();

    // Playing touches the working buffers, so pages that were only reserved become resident.
    // The alignment delay lines are written one sample further on every sample, so they fill
    // in over the first seconds of play rather than at once.
    play (*processor, transport, 1.0);
    report ("after playing 1 s", before);

    play (*processor, transport, 3.0);
    report ("after playing 4 s", before);
    const auto played = readMemory();

    // A parallel group runs each member's own alignment delays as well.
    for (int lane = 1; lane < qf::maxLanes; ++lane)
        processor->setParam (qf::lid (lane, "parallel"), 1.0f);

    play (*processor, transport, 4.0);
    report ("after 4 s more as one parallel group", before);
    const auto grouped = readMemory();

    // Hosts prepare again when the sample rate or block size changes; clearing buffers that
    // were written to touches every page of them.
    processor->prepareToPlay (qfbench::sampleRate, block);
    report ("prepared again", before);
    const auto reprepared = readMemory();

    std::printf ("  resident memory of one prepared instance: %.1f MiB once prepared, %.1f MiB after playing,\n"
                 "  %.1f MiB after playing a parallel group, %.1f MiB after preparing again\n\n",
                 mib (prepared.rssKb - before.rssKb), mib (played.rssKb - before.rssKb), mib (grouped.rssKb - before.rssKb),
                 mib (reprepared.rssKb - before.rssKb));
    return processor;
}
} // namespace

int main()
{
    const auto home = qftest::isolateHome ("quillfern-bench-home");
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };

    {
        const juce::ScopedJuceInitialiser_GUI gui;
        qfbench::Transport transport;

        std::printf ("sizeof (QuillfernProcessor) = %.1f KiB\n\n", (double) sizeof (QuillfernProcessor) / 1024.0);

        auto first = probeInstance ("First instance (includes what later instances share)", transport);
        auto second = probeInstance ("Second instance (the cost of one more)", transport);

        second->setPlayHead (nullptr);
        first->setPlayHead (nullptr);
    }

    home.deleteRecursively();
    return 0;
}
