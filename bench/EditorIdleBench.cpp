// How much of one core the message thread spends while Quillfern's window is open and idle:
// 16 lanes in use with a plugin each, the transport playing, steps running and meters moving.
// The window is a real one on the display (run under Xvfb: xvfb-run -a quillfern_editor_idle),
// so every repaint the editor asks for is really painted. The same is measured with the
// window closed, which leaves the processor's own timer and the audio thread's wake-ups, and
// with the mouse resting over the window, when its tooltips watch the mouse.
//
// Then the window's glide to its full height after a state restore: the time from restoring a
// 16-lane state into an editor showing one lane until the window is 926 high, the number of
// height steps it took, and the longest wait and the most message-thread time between two steps
// (what one tick of the glide costs, its painting included). Once with a plugin in every lane,
// so the restore also reloads them, and once with empty lanes.
//
//   quillfern_editor_idle [--seconds=S] [--glides=N] [--glide]    (--glide: only the glide)

#include "BenchKit.h"
#include "editor/PluginEditor.h"
#include "editor/UpdateCheck.h"
#include "engine/PluginProcessor.h"
#include "render/ThreadClock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace juce
{
// The framework's own wait for the next message, which its blocking loop uses; it is not
// declared in the framework's headers.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
#ifdef QF_FIXTURE_GAIN
const juce::String pluginPath = QF_FIXTURE_GAIN;
#else
const juce::String pluginPath = "/usr/lib/vst3/ZamComp.vst3";
#endif

constexpr int blockSize = 512;

void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

// The audio thread at the pace of a real device: one block every 512 samples' worth of time.
class PacedAudio
{
public:
    explicit PacedAudio (QuillfernProcessor& p) : processor (p)
    {
        processor.setPlayHead (&transport);
        thread = std::thread ([this]
                              {
            juce::AudioBuffer<float> buffer (4, blockSize);
            juce::MidiBuffer midi;
            const double blockMs = 1000.0 * blockSize / qfbench::sampleRate;
            double next = juce::Time::getMillisecondCounterHiRes();
            juce::Random random (1);

            while (running.load())
            {
                for (int ch = 0; ch < 4; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (ch, i, 0.4f * std::sin (0.03f * (float) (transport.samples + i)) + 0.05f * random.nextFloat());

                processor.processBlock (buffer, midi);
                transport.samples += blockSize;
                next += blockMs;

                if (const double wait = next - juce::Time::getMillisecondCounterHiRes(); wait > 0.0)
                    std::this_thread::sleep_for (std::chrono::microseconds ((juce::int64) (wait * 1000.0)));
            } });
    }

    ~PacedAudio()
    {
        running = false;
        thread.join();
        processor.setPlayHead (nullptr);
    }

private:
    QuillfernProcessor& processor;
    qfbench::Transport transport;
    std::atomic<bool> running { true };
    std::thread thread;
};

// Percent of one core the message thread used over `seconds` of running its loop. The loop
// waits for messages as a host's does, instead of polling as runDispatchLoopUntil does.
double measure (double seconds)
{
    const double cpuBefore = qf::threadCpuSeconds();
    const double wallBefore = juce::Time::getMillisecondCounterHiRes();
    const double end = wallBefore + seconds * 1000.0;

    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::dispatchNextMessageOnSystemQueue (false);

    const double wall = (juce::Time::getMillisecondCounterHiRes() - wallBefore) / 1000.0;
    return 100.0 * (qf::threadCpuSeconds() - cpuBefore) / wall;
}

// Every lane gates on and off with the steps, so meters and the playing step move.
void gateEveryLane (QuillfernProcessor& processor)
{
    for (auto& pattern : processor.patterns)
        for (auto& steps : pattern.steps)
            steps = 0x33333333u;
}

// Runs the message loop as a host does until `done` or `limitMs` have passed.
template <typename Done>
void dispatchUntil (Done done, double limitMs)
{
    const double end = juce::Time::getMillisecondCounterHiRes() + limitMs;

    while (! done() && juce::Time::getMillisecondCounterHiRes() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

// Each change of the window's height: when it came, and the message thread's CPU time by then.
struct HeightSteps : juce::ComponentListener
{
    void componentMovedOrResized (juce::Component& c, bool, bool wasResized) override
    {
        if (wasResized)
            steps.push_back ({ juce::Time::getMillisecondCounterHiRes(), qf::threadCpuSeconds() * 1000.0, c.getHeight() });
    }

    struct Step
    {
        double ms, cpuMs;
        int height;
    };

    std::vector<Step> steps;
};

struct Glide
{
    double ms = 0.0;         // from the restore to the full height
    int steps = 0;           // height changes on the way
    double cpuMs = 0.0;      // message-thread time from the restore's return to the full height
    double worstGapMs = 0.0; // longest wait between two steps
    double worstCpuMs = 0.0; // most message-thread time between two steps
};

// Restores `from` and lets the window settle, then restores `to` and follows the glide.
Glide glide (QuillfernProcessor& processor, QuillfernEditor& editor, const juce::MemoryBlock& from, const juce::MemoryBlock& to)
{
    auto settled = [&]
    { return editor.getHeight() == editor.targetHeight(); };

    processor.setStateInformation (from.getData(), (int) from.getSize());
    pump (100);
    dispatchUntil (settled, 5000.0);
    pump (500);

    HeightSteps log;
    editor.addComponentListener (&log);
    const double start = juce::Time::getMillisecondCounterHiRes();
    processor.setStateInformation (to.getData(), (int) to.getSize());
    double last = juce::Time::getMillisecondCounterHiRes(), before = qf::threadCpuSeconds() * 1000.0;
    dispatchUntil (settled, 5000.0);
    editor.removeComponentListener (&log);

    Glide g;
    g.steps = (int) log.steps.size();

    if (g.steps == 0)
        return g;

    g.ms = log.steps.back().ms - start;
    g.cpuMs = log.steps.back().cpuMs - before;

    for (const auto& step : log.steps)
    {
        g.worstGapMs = std::max (g.worstGapMs, step.ms - last);
        g.worstCpuMs = std::max (g.worstCpuMs, step.cpuMs - before);
        last = step.ms;
        before = step.cpuMs;
    }

    return g;
}

void printGlides (const char* what, QuillfernProcessor& processor, QuillfernEditor& editor, const juce::MemoryBlock& oneLane,
                  const juce::MemoryBlock& sixteenLanes, int runs)
{
    std::vector<Glide> glides;

    for (int i = 0; i < runs; ++i)
        glides.push_back (glide (processor, editor, oneLane, sixteenLanes));

    std::sort (glides.begin(), glides.end(), [] (const Glide& a, const Glide& b)
               { return a.ms < b.ms; });
    const auto& median = glides[glides.size() / 2];
    double worstCpu = 0.0, worstGap = 0.0;

    for (const auto& g : glides)
    {
        worstCpu = std::max (worstCpu, g.worstCpuMs);
        worstGap = std::max (worstGap, g.worstGapMs);
    }

    std::printf ("glide 504 -> %d after a restore, %s, %d runs:\n", editor.getHeight(), what, runs);
    std::printf ("  to full height:     median %6.1f ms in %d steps, slowest %6.1f ms\n", median.ms, median.steps, glides.back().ms);
    std::printf ("  message thread:     %6.2f ms a step in the median glide, at most %6.2f ms between two steps\n",
                 median.cpuMs / juce::jmax (1, median.steps), worstCpu);
    std::printf ("  longest wait between two steps: %6.1f ms (16 when every tick keeps up)\n", worstGap);
}
} // namespace

int main (int argc, char** argv)
{
    const auto home = qftest::isolateHome ("quillfern-editor-idle");
    double seconds = 5.0;
    int glides = 5;
    bool glideOnly = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const auto value = arg.fromFirstOccurrenceOf ("=", false, false);

        if (arg.startsWith ("--seconds="))
            seconds = juce::jmax (0.5, value.getDoubleValue());
        else if (arg.startsWith ("--glides="))
            glides = juce::jmax (1, value.getIntValue());
        else if (arg == "--glide")
            glideOnly = true;
    }

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::fprintf (stderr, "needs a display: run it under xvfb-run -a\n");
        return 2;
    }

    // Without an application instance JUCE would not install its X error handlers.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };
    int result = 0;
    qf::setUpdateFeedBase ({}); // the measurement leaves the network alone

    {
        const juce::ScopedJuceInitialiser_GUI gui;
        QuillfernProcessor processor;
        processor.setRateAndBufferSizeDetails (qfbench::sampleRate, blockSize);
        processor.prepareToPlay (qfbench::sampleRate, blockSize);
        processor.numLanes = qf::maxLanes;

        gateEveryLane (processor);

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, pluginPath);

        if (types.isEmpty())
        {
            std::fprintf (stderr, "cannot describe %s\n", pluginPath.toRawUTF8());
            result = 1;
        }
        else
        {
            for (int lane = 0; lane < qf::maxLanes; ++lane)
                processor.loadPlugin (lane, *types[0], {}, {}, false);

            for (int waited = 0; waited < 20000; waited += 20)
            {
                bool all = true;

                for (const auto& lane : processor.lanes)
                    all = all && lane.plugin != nullptr;

                if (all)
                    break;

                pump (20);
            }

            PacedAudio audio (processor);
            pump (500);
            std::printf ("plugin: %s, 16 lanes, transport playing\n", types[0]->name.toRawUTF8());

            // The mouse is elsewhere, as while the user works in the DAW.
            juce::Desktop::setMousePosition ({ 0, 0 });

            auto openWindow = [&processor]
            {
                std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
                editor->setTopLeftPosition ({ 200, 150 });
                editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
                editor->setVisible (true);
                pump (1500); // the window glides to its height and settles
                return editor;
            };

            if (! glideOnly)
            {
                const double closed = measure (seconds);
                auto editor = openWindow();
                const double open = measure (seconds);

                // The mouse resting over the window: its tooltips then watch the mouse.
                auto& quillfern = dynamic_cast<QuillfernEditor&> (*editor);
                const auto centre = quillfern.getLocalBounds().getCentre().toFloat();
                quillfern.tooltipWindow.mouseEnter (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                                                      &quillfern, &quillfern, juce::Time::getCurrentTime(), centre, juce::Time::getCurrentTime(), 0, false));
                pump (200);
                const double hovered = measure (seconds);
                editor.reset();

                std::printf ("%.1f s each\n", seconds);
                std::printf ("message thread, window closed:            %6.2f %% of one core\n", closed);
                std::printf ("message thread, window open, mouse away:  %6.2f %% of one core\n", open);
                std::printf ("message thread, window open, mouse on it: %6.2f %% of one core\n", hovered);
                std::printf ("the open window's own share (mouse away): %6.2f %% of one core\n", open - closed);
            }

            // The glide: the same 16-lane state saved with one lane and with sixteen in use.
            juce::MemoryBlock oneLane, sixteenLanes, emptyOneLane, emptySixteenLanes;
            processor.getStateInformation (sixteenLanes);
            processor.numLanes = 1;
            processor.getStateInformation (oneLane);

            {
                QuillfernProcessor empty;
                gateEveryLane (empty);
                empty.numLanes = 1;
                empty.getStateInformation (emptyOneLane);
                empty.numLanes = qf::maxLanes;
                empty.getStateInformation (emptySixteenLanes);
            }

            auto editor = openWindow();
            auto& quillfern = dynamic_cast<QuillfernEditor&> (*editor);
            const auto withPlugins = "a plugin in every lane (reloaded by the restore)";
            printGlides (withPlugins, processor, quillfern, oneLane, sixteenLanes, glides);
            printGlides ("empty lanes", processor, quillfern, emptyOneLane, emptySixteenLanes, glides);
            editor.reset();
        }
    }

    home.deleteRecursively();
    return result;
}
