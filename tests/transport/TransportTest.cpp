#include "TestKit.h"
#include "TestPlugins.h"

#include "transport/Transport.h"

// The standalone app's own transport: Quillfern's clock played and stopped from the window, the
// steps following it in the audio, and the plugin builds left to their host.

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Every other step on, with the quickest release, so that each off step's gate closes at once.
struct OwnTransport : qftest::OwnTransportProcessor
{
    OwnTransport() : OwnTransportProcessor (0x55555555u, rate, blockSize) { p->setParam ("l0_release", 0.0f); }
};

bool gateOpenAt (const std::vector<float>& out, size_t i) { return out[i] > 0.25f; }
} // namespace

TEST (Transport, TheStepsPlayOnlyWhileItsOwnClockPlays)
{
    OwnTransport t;

    // A host's play head that rolls is not what the standalone app follows.
    t.p.playHead.set (120.0, 0.0, true);
    auto out = t.play (40);
    EXPECT_TRUE (std::none_of (out.begin(), out.end(), [] (float x)
                               { return x != 0.0f; }))
        << "stopped: every gate closed";
    EXPECT_EQ (t.p->currentStep.load(), -1);

    // Played at 150 bpm: a sixteenth lasts 4800 samples; even steps open, odd ones close.
    t.p->transport.setTempo (150.0);
    t.p->transport.play();
    out = t.play (60);
    EXPECT_TRUE (t.p->transport.isPlaying());

    // Looked at past the quickest attack and release the gate has.
    for (size_t i = 200; i < out.size(); i += 1200)
    {
        const bool evenStep = ((i / 4800) % 2) == 0;
        ASSERT_EQ (gateOpenAt (out, i), evenStep) << "sample " << i;
    }

    EXPECT_NEAR (t.p->transport.position(), 59.0 * blockSize * 2.5 / rate, 1.0e-9);
    EXPECT_GE (t.p->currentStep.load(), 0);

    // Stopped: the gates close where it stopped...
    t.p->transport.stop();
    out = t.play (4);
    EXPECT_FALSE (t.p->transport.isPlaying());
    EXPECT_EQ (out.back(), 0.0f);
    const double stoppedAt = t.p->transport.position();
    EXPECT_GT (stoppedAt, 1.0);

    // ...and a second stop goes back to the start, from where it plays again.
    t.p->transport.stop();
    t.play (1);
    EXPECT_DOUBLE_EQ (t.p->transport.position(), 0.0);
    EXPECT_EQ (t.p->transport.bar(), 1);
    EXPECT_EQ (t.p->transport.beat(), 1);
    t.p->transport.togglePlaying();
    out = t.play (2);
    EXPECT_TRUE (gateOpenAt (out, 200)) << "step 1 is on";
}

TEST (Transport, KeepsItsTempoInRangeAndCountsBarsAndBeats)
{
    qf::Transport transport;
    transport.setEnabled (true);

    using Ask = std::pair<double, double>; // asked, kept

    for (const auto& [asked, kept] : { Ask { 5.0, 20.0 }, Ask { 1500.0, 999.0 }, Ask { 97.5, 97.5 }, Ask { std::nan (""), 97.5 } })
    {
        transport.setTempo (asked);
        EXPECT_DOUBLE_EQ (transport.ownTempo(), kept) << asked;
    }

    // 120 bpm: 7.5 quarter notes are bar 2, beat 4.
    transport.setTempo (120.0);
    transport.play();
    juce::MidiBuffer none;
    transport.nextBlock (none, 180000, rate);
    transport.nextBlock (none, 1, rate);
    EXPECT_EQ (transport.bar(), 2);
    EXPECT_EQ (transport.beat(), 4);
    EXPECT_FALSE (transport.tempoComesFromSource());

    // Play and stop belong to a MIDI clock's sender: asked meanwhile, they do not wait to set
    // Quillfern's own clock going when it is chosen again.
    transport.stop();
    transport.nextBlock (none, 1, rate);
    ASSERT_TRUE (transport.setSource (qf::Transport::Source::midiClock));
    transport.play();
    transport.nextBlock (none, 512, rate);
    ASSERT_TRUE (transport.setSource (qf::Transport::Source::internal));
    transport.nextBlock (none, 512, rate);
    EXPECT_FALSE (transport.isPlaying());
}

TEST (Transport, APluginFollowsItsHostAndNotItsOwnTransport)
{
    qftest::PreparedProcessor p;
    EXPECT_FALSE (p->transport.isEnabled()) << "a processor made for a host";

    p->patterns[0].steps[0] = 0xffffffffu;
    p.playHead.set (120.0, 3.0, true);
    auto buffer = qftest::makeBuffer (blockSize, [] (int, int)
                                      { return 0.0f; });
    p.process (buffer);
    EXPECT_EQ (p->currentStep.load(), 12) << "quarter note 3 at 1/16";
}
