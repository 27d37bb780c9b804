/*
 * Drives and reads a JACK server's transport through function pointers fetched from libjack at run
 * time. connect() sets `library` before it stores the handle in the atomic `client`, and the other
 * methods load and test `client` before they use `library`. position() turns one query into a
 * TimeReport and passes it through a RunningPosition that lives for that call alone, so nothing
 * carries over between blocks.
 */
#include "transport/JackTransport.h"

#include "transport/RunningPosition.h"

#include <jack/jack.h>
#include <jack/transport.h>

#include <dlfcn.h>

namespace qf
{
// The few libjack functions the transport needs, looked up once.
struct JackTransport::Library
{
    decltype (&jack_client_open) open = nullptr;
    decltype (&jack_client_close) close = nullptr;
    decltype (&jack_transport_query) query = nullptr;
    decltype (&jack_transport_start) start = nullptr;
    decltype (&jack_transport_stop) stop = nullptr;
    decltype (&jack_transport_locate) locate = nullptr;

    static const Library* find()
    {
        // The lookup runs once per process and its result is kept, a failed one included: libjack
        // installed later goes unnoticed until a restart.
        static const Library library = []
        {
            Library found;
            void* handle = dlopen ("libjack.so.0", RTLD_LAZY);

            if (handle == nullptr)
                handle = dlopen ("libjack.so", RTLD_LAZY);

            if (handle != nullptr)
            {
                found.open = reinterpret_cast<decltype (open)> (dlsym (handle, "jack_client_open"));
                found.close = reinterpret_cast<decltype (close)> (dlsym (handle, "jack_client_close"));
                found.query = reinterpret_cast<decltype (query)> (dlsym (handle, "jack_transport_query"));
                found.start = reinterpret_cast<decltype (start)> (dlsym (handle, "jack_transport_start"));
                found.stop = reinterpret_cast<decltype (stop)> (dlsym (handle, "jack_transport_stop"));
                found.locate = reinterpret_cast<decltype (locate)> (dlsym (handle, "jack_transport_locate"));
            }

            return found;
        }();

        // One missing symbol rejects the whole library, so whoever gets a non-null Library may
        // call each pointer untested.
        const bool complete = library.open && library.close && library.query && library.start && library.stop && library.locate;
        return complete ? &library : nullptr;
    }
};

JackTransport::~JackTransport()
{
    if (auto* c = client.exchange (nullptr))
        library->close (static_cast<jack_client_t*> (c));
}

bool JackTransport::connect()
{
    // A second open would overwrite the first handle, which could then no longer be closed.
    if (isConnected())
        return true;

    library = Library::find();

    if (library == nullptr)
        return false;

    jack_status_t status {};
    // Without a server this stores null, so a later call can try again; JackNoStartServer keeps
    // libjack from launching one.
    client.store (library->open ("Quillfern transport", JackNoStartServer, &status));
    return isConnected();
}

juce::Optional<juce::AudioPlayHead::PositionInfo> JackTransport::position (double ownTempo, bool& tempoFromServer) const
{
    tempoFromServer = false;

    auto* c = static_cast<const jack_client_t*> (client.load());

    if (c == nullptr)
        return {};

    jack_position_t pos {};
    const auto state = library->query (c, &pos);
    const double rate = pos.frame_rate > 0 ? (double) pos.frame_rate : 48000.0;

    TimeReport report;
    // JACK's Starting state, in which it waits for slow clients, counts as stopped here.
    report.speed = state == JackTransportRolling ? 1.0 : 0.0;
    report.frame = (juce::int64) pos.frame;

    if ((pos.valid & JackPositionBBT) != 0 && pos.ticks_per_beat > 0.0 && pos.beat_type > 0.0f)
    {
        // JACK counts bars and beats from 1, in beats of beat_type.
        report.bar = (juce::int64) pos.bar - 1;
        // Bar 3, beat 4, tick 960 of 1920 in 6/8 gives bar 2 and barBeat 3.5, so 2 * 6 + 3.5 =
        // 15.5 eighths, or 7.75 quarter notes.
        report.barBeat = (double) (pos.beat - 1) + (double) pos.tick / pos.ticks_per_beat;
        report.beatsPerBar = (double) pos.beats_per_bar;
        report.beatUnit = juce::roundToInt (pos.beat_type);
        report.beatsPerMinute = (double) pos.beats_per_minute;
        tempoFromServer = true;
    }
    else
    {
        report.beatsPerMinute = ownTempo;
    }

    RunningPosition running (rate);
    running.receive (report);
    return running.position();
}

void JackTransport::start() const
{
    if (auto* c = client.load())
        library->start (static_cast<jack_client_t*> (c));
}

void JackTransport::stop() const
{
    if (auto* c = client.load())
        library->stop (static_cast<jack_client_t*> (c));
}

void JackTransport::rewind() const
{
    if (auto* c = client.load())
        library->locate (static_cast<jack_client_t*> (c), 0);
}
} // namespace qf
