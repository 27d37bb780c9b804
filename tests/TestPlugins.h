#pragma once

#include "TestKit.h"

#include <array>
#include <vector>

namespace qftest
{
// A hosted plugin that logs every processBlock call a lane makes (length, play-head position,
// the MIDI it got) and lays the audio it received out on a tape at host time, then renders
// its output. Everything is reserved up front, so the audio thread's rule holds here too.
class RecordingPlugin : public FakeInstance
{
public:
    struct Call
    {
        int numSamples = 0;
        int numChannels = 0;
        int offset = -1;           // the OffsetPlayHead's offset, -1 without one
        juce::int64 hostTime = -1; // the play head's sample time, -1 without one
        double ppq = -1.0;
        int firstEvent = 0; // index of its first entry in `events`
        int numEvents = 0;
    };

    struct Event
    {
        int call = 0;
        int time = 0;
        int numBytes = 0;
        std::array<juce::uint8, 3> bytes {};

        juce::MidiMessage message() const { return juce::MidiMessage (bytes.data(), numBytes); }
    };

    static constexpr int tapeLength = 1 << 18;

    explicit RecordingPlugin (int inputs = 2, int outputs = 2, int latency = 0, juce::String nameToUse = "Recorder")
        : FakeInstance (std::move (nameToUse), inputs, outputs, latency),
          tape (juce::jmax (1, inputs, outputs), tapeLength),
          ran ((size_t) tapeLength, 0)
    {
        tape.clear();
        calls.reserve (1 << 14);
        events.reserve (1 << 14);
    }

    using FakeInstance::processBlock;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        Call call;
        call.numSamples = buffer.getNumSamples();
        call.numChannels = buffer.getNumChannels();
        call.firstEvent = (int) events.size();

        if (auto* head = getPlayHead())
        {
            if (auto* offsetHead = dynamic_cast<const qf::OffsetPlayHead*> (head))
                call.offset = offsetHead->offset;

            if (const auto position = head->getPosition())
            {
                call.hostTime = position->getTimeInSamples().orFallback (-1);
                call.ppq = position->getPpqPosition().orFallback (-1.0);
            }
        }

        for (const auto event : midi)
        {
            if (events.size() == events.capacity())
                break;

            Event e;
            e.call = (int) calls.size();
            e.time = event.samplePosition;
            e.numBytes = juce::jmin (3, event.numBytes);
            std::copy (event.data, event.data + e.numBytes, e.bytes.begin());
            events.push_back (e);
        }

        call.numEvents = (int) events.size() - call.firstEvent;

        if (calls.size() < calls.capacity())
            calls.push_back (call);

        if (call.hostTime >= 0 && call.hostTime + call.numSamples <= tapeLength)
        {
            const auto start = (int) call.hostTime;

            for (int ch = 0; ch < juce::jmin (call.numChannels, tape.getNumChannels()); ++ch)
                tape.copyFrom (ch, start, buffer, ch, 0, call.numSamples);

            std::fill (ran.begin() + start, ran.begin() + start + call.numSamples, (char) 1);
        }

        render (buffer);
    }

    // The events of one call.
    std::vector<Event> eventsOf (size_t callIndex) const
    {
        const auto& c = calls[callIndex];
        return { events.begin() + c.firstEvent, events.begin() + c.firstEvent + c.numEvents };
    }

    std::vector<Call> calls;
    std::vector<Event> events;
    juce::AudioBuffer<float> tape; // input received, at host sample time
    std::vector<char> ran;         // 1 where the plugin processed that host sample

protected:
    // Turns the received input (in place) into the plugin's output; identity by default.
    virtual void render (juce::AudioBuffer<float>&) {}
};

// Delays every channel by `delay` samples, scales by `gain`, and reports the delay as latency.
class DelayPlugin : public RecordingPlugin
{
public:
    explicit DelayPlugin (int delay, float gainToUse = 1.0f, int inputs = 2, int outputs = 2)
        : RecordingPlugin (inputs, outputs, delay, "Delay " + juce::String (delay)),
          gain (gainToUse), length (delay), ring (juce::jmax (inputs, outputs), juce::jmax (1, delay))
    {
        ring.clear();
    }

protected:
    void render (juce::AudioBuffer<float>& buffer) override
    {
        const int channels = juce::jmin (buffer.getNumChannels(), ring.getNumChannels());
        int pos = position;

        for (int ch = 0; ch < channels; ++ch)
        {
            float* data = buffer.getWritePointer (ch);
            float* stored = ring.getWritePointer (ch);
            pos = position;

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float in = data[i];

                if (length == 0)
                {
                    data[i] = gain * in;
                    continue;
                }

                data[i] = gain * stored[pos];
                stored[pos] = in;
                pos = (pos + 1) % length;
            }
        }

        position = pos;
    }

private:
    float gain;
    int length;
    int position = 0;
    juce::AudioBuffer<float> ring;
};

// A feedback echo: y[t] = x[t] + feedback * y[t - delay]. Reports no latency; its output keeps
// ringing after its input has gone silent.
class EchoPlugin : public RecordingPlugin
{
public:
    EchoPlugin (int delayToUse, float feedbackToUse)
        : RecordingPlugin (2, 2, 0, "Echo"), delay (delayToUse), feedback (feedbackToUse), ring (2, delayToUse)
    {
        ring.clear();
    }

    double getTailLengthSeconds() const override { return 1.0; }

protected:
    void render (juce::AudioBuffer<float>& buffer) override
    {
        int pos = position;

        for (int ch = 0; ch < 2; ++ch)
        {
            float* data = buffer.getWritePointer (ch);
            float* stored = ring.getWritePointer (ch);
            pos = position;

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                data[i] += feedback * stored[pos];
                stored[pos] = data[i];
                pos = (pos + 1) % delay;
            }
        }

        position = pos;
    }

private:
    int delay;
    float feedback;
    int position = 0;
    juce::AudioBuffer<float> ring;
};

// Ignores its input and outputs a fixed level per channel (channel c gets levels[c]).
class ConstantPlugin : public RecordingPlugin
{
public:
    ConstantPlugin (std::vector<float> levelsToUse, int inputs = 2)
        : RecordingPlugin (inputs, (int) levelsToUse.size(), 0, "Constant"), levels (std::move (levelsToUse))
    {
    }

protected:
    void render (juce::AudioBuffer<float>& buffer) override
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), ch < (int) levels.size() ? levels[(size_t) ch] : 0.0f,
                                               buffer.getNumSamples());
    }

private:
    std::vector<float> levels;
};

// A plugin parameter that counts how often its value is written.
class CountingParameter : public juce::AudioPluginInstance::HostedParameter
{
public:
    explicit CountingParameter (juce::String nameToUse, float initial = 0.0f) : name (std::move (nameToUse)), value (initial) {}

    juce::String getParameterID() const override { return name; }

    float getValue() const override { return value; }

    void setValue (float newValue) override
    {
        value = newValue;
        ++writes;
    }

    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int maximumLength) const override { return name.substring (0, maximumLength); }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }

    juce::String name;
    float value;
    int writes = 0;
};

// An identity plugin with `count` counting parameters.
class ParameterPlugin : public RecordingPlugin
{
public:
    explicit ParameterPlugin (int count = 2) : RecordingPlugin (2, 2, 0, "Parameters")
    {
        for (int i = 0; i < count; ++i)
        {
            auto param = std::make_unique<CountingParameter> ("Param " + juce::String (i + 1));
            params.push_back (param.get());
            addHostedParameter (std::move (param));
        }
    }

    std::vector<CountingParameter*> params; // owned by the processor
};

// A processor whose steps play from its own transport, as in the standalone app, with lane 0
// hosting a plugin that outputs a constant 0.5 over a silent input: what comes out is the gate.
struct OwnTransportProcessor
{
    explicit OwnTransportProcessor (juce::uint32 laneSteps, double sampleRate = 48000.0, int blockSize = 512)
        : p (sampleRate, blockSize)
    {
        p->transport.setEnabled (true);
        installPlugin (*p, 0, std::make_unique<ConstantPlugin> (std::vector<float> { 0.5f, 0.5f }));
        p->patterns[0].steps[0] = laneSteps;
    }

    // The left output of `blocks` blocks of silence.
    std::vector<float> play (int blocks)
    {
        const int n = p->blockSize.load();
        std::vector<float> out;

        for (int b = 0; b < blocks; ++b)
        {
            auto buffer = makeBuffer (n, [] (int, int)
                                      { return 0.0f; });
            p.process (buffer);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        }

        return out;
    }

    PreparedProcessor p;
};

// Puts any plugin into a lane the way a finished load leaves it and returns it typed.
template <typename PluginType>
PluginType* install (QuillfernProcessor& processor, int lane, std::unique_ptr<PluginType> plugin)
{
    auto* raw = plugin.get();
    installPlugin (processor, lane, std::move (plugin));
    return raw;
}
} // namespace qftest
