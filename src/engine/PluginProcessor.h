#pragma once

#include "engine/OffsetPlayHead.h"
#include "engine/StepClock.h"
#include "hosting/FullScan.h"
#include "hosting/PluginScanner.h"
#include "model/Lane.h"
#include "model/ParameterValues.h"
#include "model/Parameters.h"
#include "model/Pattern.h"
#include "state/EditHistory.h"
#include "transport/Transport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <limits>
#include <unordered_set>
#include <vector>

// The processor the host creates: owns the parameters, the sixteen lanes with their hosted
// plugins, the twelve patterns and the lane colours, and runs the step-gated chain.
class QuillfernProcessor : public juce::AudioProcessor,
                           public juce::ChangeBroadcaster,
                           private juce::Timer,
                           private juce::ChangeListener,
                           private juce::AudioProcessorListener
{
public:
    using Lane = qf::Lane;
    using Pattern = qf::Pattern;
    using OffsetPlayHead = qf::OffsetPlayHead;

    QuillfernProcessor();
    ~QuillfernProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    //==============================================================================
    const juce::String getName() const override { return "Quillfern"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    double getTailLengthSeconds() const override { return maxTail.load(); }

    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioProcessorParameter* getBypassParameter() const override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // One program; hosts list it in their program menus, where an empty name shows as a blank
    // entry, and VST3 conformance checks reject it.
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool restoreState (const void* data, int sizeInBytes); // false, with nothing changed, for bytes that are not a state

    //==============================================================================
    // Parameters
    void forEachLaneParam (int lane, const std::function<void (juce::RangedAudioParameter&, int)>& fn);
    void setParam (const juce::String& id, float value);

    // Lane operations (message thread)
    void swapLanes (int a, int b);
    void moveLane (int from, int to);
    void removeLane (int lane);

    // Hosted plugins (message thread)
    void loadPlugin (int lane, const juce::PluginDescription& desc, const juce::MemoryBlock& state,
                     const juce::String& map, bool restoring);
    // True while plugin loads that a restored state or preset started have not all finished,
    // whether they end in a plugin, a failure or a newer request taking the lane over.
    bool restoreLoadsPending() const noexcept { return restoreLoadsInFlight->load() > 0; }
    void unloadPlugin (int lane);
    juce::String laneName (int lane) const;
    void showPluginWindow (int lane);

    // Everything a load's completion needs, captured when the load is requested.
    struct LoadRequest
    {
        int lane = 0;
        juce::MemoryBlock state;
        juce::String map;
        juce::uint64 generation = 0;
        bool restoring = false;
        juce::String pluginName;
        std::shared_ptr<void> restoreTicket; // held while a load a restore started is under way
    };

    // Installs a created instance into its lane unless a newer request has taken the lane over.
    void completeLoad (const LoadRequest& request, std::unique_ptr<juce::AudioPluginInstance> instance,
                       const juce::String& error);

    // Tells the user of a load failure; tests and the render tool replace it to read the message.
    // By default the message waits for the editor, which shows it when it is open: the processor
    // opens no windows, so a host running without a display (an export) never meets one.
    std::function<void (const juce::String& message)> showWarning;
    bool hasWarnings() const noexcept { return ! warnings.isEmpty(); }
    juce::StringArray takeWarnings(); // the waiting messages, oldest first; none wait afterwards

    // Knob links and learning (message thread)
    void hostedParamMoved (int lane, int index, float value);
    void mapKnob (int lane, int knob, int index);

    // The plugin catalogue (message thread)
    void quickScan();
    void startFullScan();      // starts over; keeps running when the browser or the editor closes
    void forgetScanFailures(); // the user asks for a rescan: plugins that failed are examined again
    juce::Array<juce::PluginDescription> pluginCatalogue() const;
    juce::File pluginListFile() const { return dataFolder.getChildFile ("PluginList.xml"); }
    juce::File quickListFile() const { return dataFolder.getChildFile ("QuickList.xml"); }
    juce::File deadMansPedalFile() const { return dataFolder.getChildFile ("DeadMansPedal.txt"); }

    // Presets: saved states in files of their own (message thread)
    static constexpr const char* presetExtension = ".quillfern";
    juce::File presetFolder() const;
    juce::Array<juce::File> presetFiles() const;
    bool loadPreset (const juce::File& file);                       // false, with nothing changed, for a file that is not a saved state
    bool savePreset (const juce::String& name);                     // false when nothing could be written
    static juce::String presetNameFrom (const juce::String& typed); // the name a typed text saves under
    void initState();
    // Whether the state is what the preset it is named after holds on disk; false without one.
    bool matchesNamedPreset();
    // True from a host's restore until a preset is loaded or saved or everything is cleared: the
    // state then came from a project, which may differ from the preset it names.
    bool stateRestoredByHost = false;

    // The processor timer's work: knob relays, re-preparation, tail and latency bookkeeping.
    void timerCallback() override;
    void updateLatencies();

    //==============================================================================
    juce::AudioProcessorValueTreeState apvts;

    qf::PluginScanner pluginScanner; // before the list, whose custom scanner uses it
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;
    juce::Array<juce::PluginDescription> quickList;
    juce::File dataFolder;
    std::unique_ptr<qf::FullScan> fullScan;

    std::array<Pattern, qf::numPatterns> patterns;
    std::array<Lane, qf::maxLanes> lanes;
    std::atomic<int> numLanes { 1 };
    std::atomic<int> currentPattern { 0 };
    std::array<juce::uint32, qf::maxLanes> colours {};
    std::atomic<bool> laneMoveInProgress { false };

    juce::String presetName { "Untitled" };
    juce::StringArray warnings; // waiting for an editor to show them (message thread)
    std::atomic<int> learnLane { -1 };
    std::atomic<int> learnKnob { -1 };
    std::atomic<int> currentStep { -1 };
    std::atomic<int> meterViewers { 0 }; // open editors, which read the lanes' peaks: without one, a lane need not measure
    bool metersShown() const noexcept { return meterViewers.load (std::memory_order_relaxed) > 0; }
    std::atomic<int> totalLatency { 0 };
    std::atomic<int> stateVersion { 0 };
    std::atomic<double> maxTail { 0.0 };

    // The standalone app's own transport; switched off in the plugin builds, which follow the host.
    qf::Transport transport;

    static constexpr double defaultSampleRate = 44100.0;
    // Written by prepareToPlay, which a host may call from any thread, while a plugin load
    // completing on the message thread reads them.
    std::atomic<double> sampleRate { defaultSampleRate };
    std::atomic<int> blockSize { 512 };

    // Working state of the audio thread, sized by prepareToPlay.
    static constexpr juce::int64 stoppedStep = std::numeric_limits<juce::int64>::min();
    juce::MidiBuffer subBlockMidi;
    juce::MidiBuffer laneMidi;
    int loopFirst = 0, loopLast = qf::numSteps - 1;
    juce::int64 lastSampleStep = stoppedStep; // unwrapped, so a one-step loop still starts anew each pass
    int samplesInStepCount = 0;
    std::vector<int> stepAt;
    std::vector<int> samplesInStep;
    std::vector<float> gateAt;
    std::vector<float> fadeInGate;   // the gate a lane whose plugin runs again blends with, its fade-in applied
    juce::uint32 subBlockNumber = 0; // counts sub-blocks, so that what missed some can tell
    std::vector<int> stepRunStarts;  // where each step's stretch begins in the sub-block, then n
    int numStepRuns = 0;

    struct Segment
    {
        int start, end;
    };
    std::vector<Segment> segments; // where the lane being processed runs its plugin
    int numSegments = 0;

    // The audio the lane being processed gives its plugin and takes back. The lanes run one after
    // another and all share it, so that it stays in the cache between them, where buffers of
    // their own would each be cold by the time their lane comes round again.
    juce::AudioBuffer<float> laneScratch;
    juce::AudioBuffer<float> groupMean; // (L + R) / 2 of a parallel group's input, from sample 0 to groupMeanLength
    int groupMeanLength = 0;
    juce::AudioBuffer<float> groupSum, dryOut;
    qf::AlignDelay dryOutDelay;
    qf::StepClock stepClock;                                         // the sub-block's step mapping (rate, swing, loop)
    juce::Optional<juce::AudioPlayHead::PositionInfo> hostPosition;  // the host's, at the start of its block
    juce::Optional<juce::AudioPlayHead::PositionInfo> movedPosition; // hostPosition moved on to movedPositionOffset
    int movedPositionOffset = -1;

    // Current parameter values without a lookup by id: for the audio thread and the editor's refresh.
    float globalValue (qf::GlobalParam p) const noexcept { return paramValues.global (p); }
    float laneValue (int lane, int p) const noexcept { return paramValues.lane (lane, p); }
    bool laneFlag (int lane, int p) const noexcept { return laneValue (lane, p) > 0.5f; }

private:
    //==============================================================================
    static BusesProperties makeBuses();
    class PluginWindow;

    void initialiseCatalogue();
    void setAsideUnreadable (const juce::File& file, const juce::String& what); // renames it out of the way and says so
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void saveKnownPlugins(); // merged with what other instances saved meanwhile
    void noteStoredPlugins (const juce::KnownPluginList& list);
    std::unordered_set<juce::String> storedPlugins; // listing keys of the plugin list as last read or written
    juce::StringArray storedBlacklist;
    void audioProcessorParameterChanged (juce::AudioProcessor* plugin, int index, float value) override;
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override {}
    void runRelays (int lane);
    void followSharedControls (int lane);

    void writeState (juce::MemoryBlock& destData);
    bool readState (const void* data, int sizeInBytes);
    std::unique_ptr<juce::XmlElement> writeLane (int lane);
    void restoreLane (const juce::XmlElement& laneXml, const std::array<juce::uint64, qf::maxLanes>& generations);

    // A restored lane waiting for its turn to reload (message thread only). The restore's lanes
    // reload one per message-thread callback, each after the one before has finished loading, so
    // the editor's timer and the host's events run between any two of them.
    struct LaneRestore
    {
        int lane = 0;
        juce::uint64 generation = 0;
        juce::PluginDescription description;
        juce::MemoryBlock state;
        juce::String map;
        bool hasPlugin = false;
        std::shared_ptr<juce::AudioPluginInstance> replaced; // the lane's plugin before, deleted on its turn
        std::shared_ptr<void> ticket;
    };

    void queueLaneRestore (LaneRestore task);
    void restoreNextLane();
    std::deque<LaneRestore> laneRestores;
    // The load the last turn started, and whether a turn is waiting (at most one is).
    std::weak_ptr<void> restoreLoadUnderWay;
    std::shared_ptr<std::atomic<bool>> restoreTurnPosted = std::make_shared<std::atomic<bool>> (false);
    static void postRestoreTurn (juce::WeakReference<QuillfernProcessor> processor, const std::shared_ptr<std::atomic<bool>>& posted);

    struct SubBlock
    {
        int start = 0; // offset within the host block
        int length = 0;
        double startPosition = 0.0; // quarter notes at the first sample
        double stepLength = 0.25;   // quarter notes per step
        double quartersPerSample = 0.0;
        bool live = false;
        juce::uint32 number = 0; // subBlockNumber
    };

    void processSubBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int pos, int n);
    void sliceMidi (const juce::MidiBuffer& midi, int pos, int n);
    void selectPatternFromMidi();
    SubBlock computeSteps (int pos, int n);
    void alignDryPath (const juce::AudioBuffer<float>& main, int n, const SubBlock& sb);
    int groupEnd (int first, int lanesInUse) const noexcept;
    void runLanes (juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>& sidechain, const SubBlock& sb);
    void runParallelGroup (int first, int end, juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>& sidechain,
                           const SubBlock& sb);
    void applyGlobalBlend (juce::AudioBuffer<float>& main, int n);

    using Stereo = std::array<const float*, 2>;

    // Where a lane reads its input and puts its result. A member of a parallel group puts only
    // what it adds to the group: its result minus its aligned input.
    struct LaneIO
    {
        Stereo in;
        std::array<float*, 2> out;
        bool difference = false; // out takes the lane's difference from its aligned input
        bool addToOut = false;   // with difference: out has it added to what it holds
        bool sameSides = false;  // in holds the same samples on both sides (after a mono plugin)
        bool groupInput = false; // in is a parallel group's input, which all its members read
    };

    // Returns true when what the lane put out holds the same samples on both sides.
    bool processLane (int lane, const LaneIO& io, const juce::AudioBuffer<float>& sidechain, const SubBlock& sb);

    // A lane's gains for one sub-block: into its plugin, and from the plugin and the aligned
    // input into what it puts out.
    struct LaneGains
    {
        float input;            // the plugin's input (send mode: with the gate when it holds still)
        const float* inputGate; // the moving gate the input is scaled by in send mode, else nullptr
        float dry;              // the aligned input's gain with the gate open (send mode: always)
        float wet[2];           // the plugin's left and right output, before the gate
        bool stereoOut;         // right from the plugin's second output, else from its first
        float constantGate;     // the gate all through the sub-block, 1 in send mode; -1 when it moves
        const float* blendGate; // with constantGate -1: the gate the blend follows, sample by sample
    };

    // The pieces of processLane, in the order it runs them.
    Stereo alignLaneInput (Lane& lane, const LaneIO& io, int n, const SubBlock& sb); // the input as the plugin's output lines up with it
    bool passAlignedInput (const LaneIO& io, const Stereo& dry, int n);
    void sendKnobValues (int lane, juce::AudioPluginInstance& plugin, double startPosition, double stepLength);
    bool sendKnobs (int lane, juce::AudioPluginInstance& plugin, int source, double startPosition, double stepLength);
    bool shapeGate (int lane); // fills gateAt over the sub-block; true, with only gateAt[0] filled, when the gate held one value all through
    void findPluginSegments (int lane, int n, float gateBefore, bool gateIsConstant, double startPosition, double quartersPerSample);
    void findSwitchedSegments (int lane, float gateBefore, bool gateIsConstant, double startPosition, double quartersPerSample);
    LaneGains laneGains (int lane, const juce::AudioPluginInstance& plugin, bool sendMode, bool gateIsConstant);
    bool runFadingIn (int lane, const LaneIO& io, const Stereo& dry, const juce::AudioBuffer<float>& sidechain,
                      const SubBlock& sb, int channels, LaneGains gains, bool gateIsConstant, bool sendMode);
    bool canRunInPlace (const LaneIO& io, const Stereo& dry, int n, const LaneGains& gains) const;
    bool runPluginInPlace (int lane, const LaneIO& io, const juce::AudioBuffer<float>& sidechain, int n, int channels,
                           const LaneGains& gains, int subBlockStart);
    void runPlugin (int lane, const LaneIO& io, const juce::AudioBuffer<float>& sidechain, int n, int channels,
                    const LaneGains& gains, bool gateIsConstant, int subBlockStart);
    void fillPluginInput (Lane& lane, const LaneIO& io, float* const* audio, int a, int b, int channels, float gain,
                          const float* gate);
    const float* groupInputMean (const LaneIO& io, int end);
    void routeSidechain (Lane& lane, const juce::AudioBuffer<float>& sidechain, float* const* audio, int a, int b, int channels);
    void runPluginSegment (Lane& lane, float* const* audio, int a, int b, int channels, int subBlockStart);
    void addPendingReleases (Lane& lane);
    void addMidiSlice (int a, int b);
    void holdIdleSegmentMidi (Lane& lane, int a, int b);
    const juce::Optional<juce::AudioPlayHead::PositionInfo>& positionAt (int offset);
    void blendLaneOutput (Lane& lane, const LaneIO& io, const Stereo& dry, int n, const LaneGains& gains);

    bool stepIsOn (juce::uint32 steps, int step) const noexcept { return step >= 0 && ((steps >> step) & 1u) != 0; }
    bool onStepWithinLatency (int lane, double position, double quartersPerSample) const noexcept;

    // The steps of a load after the request: examining a plugin only listed so far, then
    // creating the instance.
    void examineThenLoad (const LoadRequest& request, const juce::PluginDescription& desc);
    void examineHere (const LoadRequest& request, const juce::PluginDescription& desc);
    void examined (const LoadRequest& request, const juce::PluginDescription& desc, const qf::PluginScanner::Result& result);
    void loadExamined (const LoadRequest& request, const juce::PluginDescription& desc,
                       const juce::Array<juce::PluginDescription>& found);
    void createInstance (const LoadRequest& request, const juce::PluginDescription& desc);
    juce::Array<juce::PluginDescription> describeListed (juce::AudioPluginFormat& format, const juce::StringArray& ids);

    // Examines quick-listed plugins for loads, one at a time, off the message thread.
    juce::ThreadPool examinations { 1 };

    // Prepares the lane's plugin and sizes its buffer; the caller holds the lane's lock.
    void preparePlugin (Lane& lane);
    void prepareWaitingPlugins(); // on the message thread, every lane whose plugin needs preparing
    void detachPlugin (Lane& lane);
    std::unique_ptr<juce::AudioPluginInstance> takePlugin (Lane& lane); // out of the audio path; the caller deletes it

    // Counts one restore load from now until the last copy of the ticket goes. The count is
    // shared, so a ticket outliving the processor in a queued callback still has it to count down.
    std::shared_ptr<void> restoreLoadTicket();
    std::shared_ptr<std::atomic<int>> restoreLoadsInFlight = std::make_shared<std::atomic<int>> (0);

    //==============================================================================
    qf::ParameterValues paramValues; // what laneValue and globalValue read

public:
    // The user's edits, undoable; after everything it records, and gone before it.
    qf::EditHistory history { *this };

private:
    friend class qf::EditHistory; // reads and restores lanes the way the saved state does

    JUCE_DECLARE_WEAK_REFERENCEABLE (QuillfernProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillfernProcessor)
};
