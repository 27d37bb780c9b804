// How much of one core the message thread spends while Quillfern's window is open and idle:
// 16 lanes in use with a plugin each, the transport playing, steps running and meters moving.
// The window is a real one on the display (run under Xvfb: xvfb-run -a quillfern_editor_idle),
// so every repaint the editor asks for is really painted. The same is measured with the
// window closed, which leaves the processor's own timer and the audio thread's wake-ups, and
// with the mouse resting over the window, when its tooltips watch the mouse.
//
//   quillfern_editor_idle [--seconds=S]

#include "BenchKit.h"
#include "editor/PluginEditor.h"
#include "editor/UpdateCheck.h"
#include "engine/PluginProcessor.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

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

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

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
    const double cpuBefore = threadSeconds();
    const double wallBefore = juce::Time::getMillisecondCounterHiRes();
    const double end = wallBefore + seconds * 1000.0;

    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::dispatchNextMessageOnSystemQueue (false);

    const double wall = (juce::Time::getMillisecondCounterHiRes() - wallBefore) / 1000.0;
    return 100.0 * (threadSeconds() - cpuBefore) / wall;
}
} // namespace

int main (int argc, char** argv)
{
    const auto home = qftest::isolateHome ("quillfern-editor-idle");
    double seconds = 5.0;

    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]).startsWith ("--seconds="))
            seconds = juce::jmax (0.5, juce::String (argv[i]).fromFirstOccurrenceOf ("=", false, false).getDoubleValue());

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

        // Every lane gates on and off with the steps, so meters and the playing step move.
        for (auto& pattern : processor.patterns)
            for (auto& steps : pattern.steps)
                steps = 0x33333333u;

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
            const double closed = measure (seconds);

            // The mouse is elsewhere, as while the user works in the DAW.
            juce::Desktop::setMousePosition ({ 0, 0 });
            std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
            editor->setTopLeftPosition ({ 200, 150 });
            editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            editor->setVisible (true);
            pump (1500); // the window glides to its height and settles

            const double open = measure (seconds);

            // The mouse resting over the window: its tooltips then watch the mouse.
            auto& quillfern = dynamic_cast<QuillfernEditor&> (*editor);
            const auto centre = quillfern.getLocalBounds().getCentre().toFloat();
            quillfern.tooltipWindow.mouseEnter (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                                                  &quillfern, &quillfern, juce::Time::getCurrentTime(), centre, juce::Time::getCurrentTime(), 0, false));
            pump (200);
            const double hovered = measure (seconds);
            editor.reset();

            std::printf ("plugin: %s, 16 lanes, transport playing, %.1f s each\n", types[0]->name.toRawUTF8(), seconds);
            std::printf ("message thread, window closed:            %6.2f %% of one core\n", closed);
            std::printf ("message thread, window open, mouse away:  %6.2f %% of one core\n", open);
            std::printf ("message thread, window open, mouse on it: %6.2f %% of one core\n", hovered);
            std::printf ("the open window's own share (mouse away): %6.2f %% of one core\n", open - closed);
        }
    }

    home.deleteRecursively();
    return result;
}
