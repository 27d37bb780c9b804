#include "TestKit.h"
#include "state/StateSeeds.h"

#include <algorithm>

using namespace qftest;

namespace
{
// One mutation of a saved document: byte flips, cut-offs, and attribute values replaced by
// extreme or malformed numbers, the kinds of damage a broken project file shows.
juce::String mutate (const juce::String& text, juce::Random& random)
{
    auto chars = text;

    switch (random.nextInt (4))
    {
        case 0:
        {
            juce::String out;
            for (auto c : chars)
                out << (random.nextInt (200) == 0 ? (juce::juce_wchar) (32 + random.nextInt (95)) : c);
            return out;
        }
        case 1: return chars.substring (0, random.nextInt (chars.length() + 1));
        default:
        {
            static const char* const values[] = { "-1", "0", "40", "99999999999999999999", "-2147483648", "nan", "1e39",
                                                  "", ",,,", "ffffffff,zz", "1.5", "abc", "-0.0001", "0x10",
                                                  "-2.x", "-2147483648.AAAA", "2000000000.x", "inf,-inf,nan" };
            const int quote = chars.indexOfChar (random.nextInt (juce::jmax (1, chars.length())), '"');
            if (quote < 0)
                return chars;
            const int end = chars.indexOfChar (quote + 1, '"');
            if (end < 0)
                return chars;
            return chars.substring (0, quote + 1) + values[random.nextInt ((int) std::size (values))] + chars.substring (end);
        }
    }
}

void checkInvariants (QuillfernProcessor& p)
{
    ASSERT_GE (p.numLanes.load(), 1);
    ASSERT_LE (p.numLanes.load(), qf::maxLanes);
    ASSERT_GE (p.currentPattern.load(), 0);
    ASSERT_LT (p.currentPattern.load(), qf::numPatterns);

    for (auto* param : p.getParameters())
    {
        ASSERT_GE (param->getValue(), 0.0f);
        ASSERT_LE (param->getValue(), 1.0f);
    }

    for (const auto& pattern : p.patterns)
        for (const auto& lane : pattern.curve)
            for (const auto& value : lane)
                ASSERT_TRUE (value.load() >= 0.0f && value.load() <= 1.0f) << value.load();
}

// What the audio thread produced: finite output, and finite parameters in every hosted plugin.
void checkRunning (QuillfernProcessor& p, const juce::AudioBuffer<float>& output)
{
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (output.getSample (ch, i)));

    for (auto& lane : p.lanes)
    {
        if (lane.plugin == nullptr)
            continue;

        for (auto* param : lane.plugin->getParameters())
            ASSERT_TRUE (std::isfinite (param->getValue())) << lane.plugin->getName();
    }
}

// ThreadSanitizer slows parsing twentyfold; it is here for the threads, so a tenth of the run.
#if defined(__SANITIZE_THREAD__)
constexpr int mutationsPerSeed = 20;
#else
constexpr int mutationsPerSeed = 200;
#endif
} // namespace

// A bounded, deterministic run of the state fuzzer: damaged states never crash, never leave
// the processor outside its ranges, and the state written afterwards loads again.
TEST (StateFuzz, DamagedStatesAreClampedOrIgnored)
{
    PreparedProcessor p (48000.0, 128);
    p->showWarning = [] (const juce::String&) {};
    p.playHead.set (120.0, 0.0, true);

    juce::Random random (1234);
    const auto input = makeBuffer (128, testSignal);
    auto buffer = input;
    const auto seeds = stateSeeds();
    int runs = 0, runsWithAPlugin = 0;

    for (const auto& seed : seeds)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (seed.getData(), (int) seed.getSize());
        ASSERT_NE (xml, nullptr);
        const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());

        for (int i = 0; i < mutationsPerSeed; ++i, ++runs)
        {
            const auto damaged = mutate (text, random);
            juce::MemoryBlock block;

            if (random.nextBool())
            {
                // Inside the framework's binary wrapper, as a host stores it.
                const auto utf8 = damaged.toUTF8();
                const auto length = (int) std::strlen (utf8);
                juce::MemoryOutputStream out (block, false);
                out.writeInt (0x21324356);
                out.writeInt (length);
                out.write (utf8, (size_t) length);
                out.writeByte (0);
            }
            else
                block.append (damaged.toRawUTF8(), damaged.getNumBytesAsUTF8());

            p->setStateInformation (block.getData(), (int) block.getSize());
            checkInvariants (*p);

            if (i % (mutationsPerSeed / 5) == 0)
                runMessageLoop (50); // lets the lane restore requests run and their plugins load

            buffer.makeCopyOf (input);
            p.process (buffer);
            checkRunning (*p, buffer);
            runsWithAPlugin += std::any_of (p->lanes.begin(), p->lanes.end(), [] (auto& l)
                                            { return l.plugin != nullptr; })
                                   ? 1
                                   : 0;

            juce::MemoryBlock saved;
            p->getStateInformation (saved);
            ASSERT_NE (juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()), nullptr);
        }
    }

    EXPECT_EQ (runs, mutationsPerSeed * (int) seeds.size());
#ifdef QF_FIXTURE_GAIN
    EXPECT_GT (runsWithAPlugin, 0); // the hosted-plugin checks did run
#endif
}
