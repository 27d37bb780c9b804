#include "engine/PluginProcessor.h"

juce::AudioProcessor::BusesProperties QuillfernProcessor::makeBuses()
{
    const auto stereo = juce::AudioChannelSet::stereo();
    return BusesProperties()
        .withInput ("Input", stereo, true)
        .withOutput ("Output", stereo, true)
        .withInput ("Sidechain", stereo, true);
}

QuillfernProcessor::QuillfernProcessor()
    : AudioProcessor (makeBuses()),
      apvts (*this, nullptr, "Quillfern", createLayout())
{
    paramValues.follow (apvts);

    showWarning = [this] (const juce::String& message)
    {
        // The latest few, each once: a restore with many missing plugins says so in one go.
        constexpr int kept = 8;
        warnings.addIfNotAlreadyThere (message);
        warnings.removeRange (0, warnings.size() - kept);
        sendChangeMessage();
    };

    // Every new instance starts with each palette colour once, in a random order.
    std::copy (qf::palette.begin(), qf::palette.end(), colours.begin());
    juce::Random random;
    random.setSeedRandomly();

    for (int i = qf::maxLanes - 1; i > 0; --i)
        std::swap (colours[(size_t) i], colours[(size_t) random.nextInt (i + 1)]);

    // Only the standalone app plays the steps from a transport of its own; a plugin follows its host.
    transport.setEnabled (wrapperType == wrapperType_Standalone);

    initialiseCatalogue();
    startTimer (200);
}

QuillfernProcessor::~QuillfernProcessor()
{
    {
        // Hosts may delete a plugin from a thread other than the plugin's message thread (the
        // LV2 and VST3 clients on Linux run one of their own). Holding its lock waits for a
        // timer or queued request that is running now; the ones after it find this gone.
        const juce::MessageManagerLock messageThread;
        stopTimer();

        // The parameter tree's own timer too: it is a member, destroyed after this body and so
        // after the lock goes, when its callback could be running on the message thread. Its
        // timer is a private base, reached by the one cast that may name it.
        ((juce::Timer&) apvts).stopTimer();

        // A scan or an examination in flight kills its scanner process and ends.
        fullScan.reset();
        examinations.removeAllJobs (true, 10000);

        // What the scan found last is saved now: the list's change message would go with the
        // listener.
        knownPlugins.dispatchPendingMessages();
        knownPlugins.removeChangeListener (this);
        masterReference.clear();
    }

    for (auto& lane : lanes)
    {
        lane.window.reset();
        lane.pluginPtr.store (nullptr);

        if (lane.plugin != nullptr)
            lane.plugin->removeListener (this);

        lane.plugin.reset();
    }

    laneRestores.clear(); // the plugins restored lanes had, still waiting for their lanes' turns
}

juce::AudioProcessorValueTreeState::ParameterLayout QuillfernProcessor::createLayout()
{
    return qf::createParameterLayout();
}

//==============================================================================
bool QuillfernProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto stereo = juce::AudioChannelSet::stereo();

    if (layout.getMainInputChannelSet() != stereo || layout.getMainOutputChannelSet() != stereo)
        return false;

    if (layout.inputBuses.size() < 2)
        return true;

    const auto& sidechain = layout.inputBuses.getReference (1);
    return sidechain.isDisabled() || sidechain == stereo;
}

juce::StringArray QuillfernProcessor::takeWarnings()
{
    auto taken = warnings;
    warnings.clear();
    return taken;
}

void QuillfernProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    // Every per-sample rate and step position divides by the sample rate: a host's zero,
    // negative or non-numeric one gives way to a usual rate.
    sampleRate = std::isfinite (newSampleRate) && newSampleRate >= 1.0 ? newSampleRate : defaultSampleRate;
    const int block = juce::jmax (1, maximumExpectedSamplesPerBlock);
    blockSize = block;
    const int fade = qf::AlignDelay::fadeLengthFor (sampleRate);

    for (auto& lane : lanes)
    {
        lane.dryBuffer.setSize (2, block);
        lane.riseRate = {};
        lane.fallRate = {};

        for (auto* delay : lane.alignmentDelays())
            delay->prepare (block, fade);

        lane.needsPrepare.store (true);
    }

    prepareWaitingPlugins();

    laneScratch.setSize (qf::maxPluginChannels - 1, block);
    groupMean.setSize (1, block);
    groupSum.setSize (2, block);
    dryOut.setSize (2, block);
    dryOutDelay.prepare (block, fade);

    stepAt.assign ((size_t) block, -1);
    samplesInStep.assign ((size_t) block, 0);
    gateAt.assign ((size_t) block, 0.0f);
    fadeInGate.assign ((size_t) block, 0.0f);
    stepRunStarts.assign ((size_t) block + 1, 0);
    segments.assign ((size_t) block, {});

    // Room for the MIDI slices, so that filling them never allocates on the audio thread.
    subBlockMidi.ensureSize (65536);
    laneMidi.ensureSize (65536);
}

void QuillfernProcessor::releaseResources()
{
    // Released only where it cannot wait for anything (see prepareWaitingPlugins); a plugin left
    // active elsewhere is prepared anew before it plays again.
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();

    for (auto& lane : lanes)
    {
        lane.needsPrepare.store (true);

        if (onMessageThread && lane.plugin != nullptr)
        {
            const qf::LaneLock::ScopedLockType sl (lane.lock);
            lane.plugin->releaseResources();
        }
    }
}

// A hosted VST3 plugin's preparation waits for the message thread, and hosts may prepare this
// processor from their audio thread while holding a lock that the message thread in turn waits
// for when this processor reports a new latency (Ardour re-activating it as a load completes):
// the plugins are therefore prepared on the message thread only, at once when the host prepares
// from there, else as soon as the message thread comes round to it. Until then their lanes pass
// their aligned input.
void QuillfernProcessor::prepareWaitingPlugins()
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        juce::MessageManager::callAsync ([weak = juce::WeakReference<QuillfernProcessor> (this)]
                                         {
                                             if (weak != nullptr)
                                                 weak->prepareWaitingPlugins(); });
        return;
    }

    for (auto& lane : lanes)
    {
        if (! lane.needsPrepare.load())
            continue;

        const qf::LaneLock::ScopedLockType sl (lane.lock);

        if (lane.needsPrepare.exchange (false) && lane.plugin != nullptr)
            preparePlugin (lane);
    }
}

//==============================================================================
void QuillfernProcessor::timerCallback()
{
    double longestTail = 0.0;
    prepareWaitingPlugins();

    for (int l = 0; l < qf::maxLanes; ++l)
    {
        auto& lane = lanes[(size_t) l];

        if (lane.plugin == nullptr)
            continue;

        runRelays (l);
        longestTail = juce::jmax (longestTail, lane.plugin->getTailLengthSeconds());
    }

    maxTail.store (longestTail);
    updateLatencies();

    for (auto& lane : lanes)
        for (auto* delay : lane.alignmentDelays())
            delay->releaseRetired();

    dryOutDelay.releaseRetired();
}

//==============================================================================
juce::AudioProcessorParameter* QuillfernProcessor::getBypassParameter() const
{
    return apvts.getParameter (qf::ids::bypass);
}

void QuillfernProcessor::forEachLaneParam (int lane, const std::function<void (juce::RangedAudioParameter&, int)>& fn)
{
    for (int p = 0; p < qf::paramsPerLane; ++p)
    {
        const auto id = p < qf::firstKnob ? qf::lid (lane, qf::laneParamIds[(size_t) p])
                                          : qf::kid (lane, p - qf::firstKnob);

        if (auto* param = apvts.getParameter (id))
            fn (*param, p);
    }
}

void QuillfernProcessor::setParam (const juce::String& id, float value)
{
    if (auto* param = apvts.getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (value));
}
