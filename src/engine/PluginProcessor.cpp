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

    showWarning = [] (const juce::String& message)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Quillfern", message);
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

        // A scan or an examination in flight kills its scanner process and ends.
        fullScan.reset();
        examinations.removeAllJobs (true, 10000);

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

void QuillfernProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    // Every per-sample rate and step position divides by the sample rate: a host's zero,
    // negative or non-numeric one gives way to a usual rate.
    sampleRate = std::isfinite (newSampleRate) && newSampleRate >= 1.0 ? newSampleRate : defaultSampleRate;
    const int block = juce::jmax (1, maximumExpectedSamplesPerBlock);
    blockSize = block;

    for (auto& lane : lanes)
    {
        lane.dryBuffer.setSize (2, block);
        lane.riseRate = {};
        lane.fallRate = {};

        for (auto* delay : lane.alignmentDelays())
            delay->prepare (block);

        const qf::LaneLock::ScopedLockType sl (lane.lock);

        if (lane.plugin != nullptr)
            preparePlugin (lane);
    }

    laneScratch.setSize (qf::maxPluginChannels - 1, block);
    groupMean.setSize (1, block);
    groupSum.setSize (2, block);
    dryOut.setSize (2, block);
    dryOutDelay.prepare (block);

    stepAt.assign ((size_t) block, -1);
    samplesInStep.assign ((size_t) block, 0);
    gateAt.assign ((size_t) block, 0.0f);
    stepRunStarts.assign ((size_t) block + 1, 0);
    segments.assign ((size_t) block, {});

    // Room for the MIDI slices, so that filling them never allocates on the audio thread.
    subBlockMidi.ensureSize (65536);
    laneMidi.ensureSize (65536);
}

void QuillfernProcessor::releaseResources()
{
    for (auto& lane : lanes)
    {
        const qf::LaneLock::ScopedLockType sl (lane.lock);

        if (lane.plugin != nullptr)
            lane.plugin->releaseResources();
    }
}

//==============================================================================
void QuillfernProcessor::timerCallback()
{
    double longestTail = 0.0;

    for (int l = 0; l < qf::maxLanes; ++l)
    {
        auto& lane = lanes[(size_t) l];

        if (lane.plugin == nullptr)
            continue;

        runRelays (l);

        if (lane.needsPrepare.exchange (false))
        {
            const qf::LaneLock::ScopedLockType sl (lane.lock);
            preparePlugin (lane);
        }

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
