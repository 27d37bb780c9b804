#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace qf
{
// The transport of a running JACK server, read through a client of Quillfern's own that has no
// ports. libjack is opened at run time, as the framework's JACK device opens it, so the program
// starts on a machine without it.
class JackTransport
{
public:
    JackTransport() = default;
    ~JackTransport();

    // Message thread: opens the client once a server runs; true while it is open.
    bool connect();
    bool isConnected() const noexcept { return client.load() != nullptr; }

    // Audio thread, through JACK's real-time-safe query. The musical position comes from the
    // server's bar, beat and tick when a timebase master gives them (then `tempoFromServer` is
    // set); otherwise it follows from the frame at `ownTempo`.
    juce::Optional<juce::AudioPlayHead::PositionInfo> position (double ownTempo, bool& tempoFromServer) const;

    // Message thread: starts, stops or rewinds the server's transport, for every client that
    // follows it.
    void start() const;
    void stop() const;
    void rewind() const;

private:
    struct Library;
    const Library* library = nullptr;
    std::atomic<void*> client { nullptr };

    JUCE_DECLARE_NON_COPYABLE (JackTransport)
};
} // namespace qf
