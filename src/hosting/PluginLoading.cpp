#include "engine/PluginProcessor.h"
#include "hosting/LinkableParameters.h"
#include "hosting/PluginListing.h"
#include "model/ListText.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wzero-as-null-pointer-constant")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <dlfcn.h>

namespace
{
const juce::String cannotOpen = " couldn't be opened. Check that it is installed and that it opens in your DAW.";

// A plugin that crashed or hung when it was examined is skipped by every load and scan until the
// user asks for a rescan; `failure` says what it did, when this session saw it.
juce::String skippedText (const juce::String& name, const juce::String& failure)
{
    return name + " couldn't be opened: it " + (failure.isEmpty() ? juce::String ("failed when it was checked before") : failure + " when it was checked") + ", so Quillfern skips it. To check it again, choose Rescan plugins... in the settings menu (the gear), then load it again.";
}

// Room for every channel the plugin processes, and at least the lane's stereo pair.
void sizeBufferFor (qf::Lane& lane, const juce::AudioPluginInstance& plugin, int blockSize)
{
    lane.pluginBuffer.setSize (juce::jmax (2, qf::channelsOf (plugin)), blockSize);
}

// Every bus back to its last enabled layout, so buses that start disabled (a sidechain
// input, typically) come on.
void enableLastLayouts (juce::AudioPluginInstance& plugin)
{
    auto layout = plugin.getBusesLayout();

    for (int i = 0; i < plugin.getBusCount (true); ++i)
        layout.inputBuses.getReference (i) = plugin.getBus (true, i)->getLastEnabledLayout();

    for (int i = 0; i < plugin.getBusCount (false); ++i)
        layout.outputBuses.getReference (i) = plugin.getBus (false, i)->getLastEnabledLayout();

    plugin.setBusesLayout (layout);
}

// The ids of the parameters a VST3 plugin flags as its program change. Setting such a
// parameter loads a program over the plugin's current settings.
juce::StringArray programChangeIds (const Steinberg::Vst::IEditController& controller)
{
    using namespace Steinberg;
    juce::StringArray ids;
    auto& readable = const_cast<Vst::IEditController&> (controller);

    for (int32 i = 0; i < readable.getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};

        if (readable.getParameterInfo (i, info) == kResultOk && (info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
            ids.add (juce::String (info.id));
    }

    return ids;
}

// A plugin whose component is also its controller answers directly. Most keep the controller
// apart, and the framework hands out only the component: a second controller of the same
// class, made by the module's own factory, describes the same parameters.
juce::StringArray programChangeIdsOf (Steinberg::Vst::IComponent& component)
{
    using namespace Steinberg;
    Vst::IEditController* controller = nullptr;

    if (component.queryInterface (Vst::IEditController::iid, (void**) &controller) == kResultOk && controller != nullptr)
    {
        auto ids = programChangeIds (*controller);
        controller->release();
        return ids;
    }

    TUID controllerClass {};
    Dl_info module {};

    // The module is found from the code of the component's first method, which it holds.
    const auto* methods = *reinterpret_cast<void* const* const*> (&component);

    if (component.getControllerClassId (controllerClass) != kResultOk || dladdr (methods[0], &module) == 0)
        return {};

    auto* handle = dlopen (module.dli_fname, RTLD_LAZY | RTLD_NOLOAD);

    if (handle == nullptr)
        return {};

    juce::StringArray ids;
    using GetFactory = IPluginFactory* (*) ();

    if (auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory")))
    {
        if (auto* factory = getFactory())
        {
            if (factory->createInstance (controllerClass, Vst::IEditController::iid, (void**) &controller) == kResultOk && controller != nullptr)
            {
                if (controller->initialize (nullptr) == kResultOk)
                {
                    ids = programChangeIds (*controller);
                    controller->terminate();
                }

                controller->release();
            }

            factory->release();
        }
    }

    dlclose (handle);
    return ids;
}

juce::StringArray programChangeIds (juce::AudioPluginInstance& plugin)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            if (auto* component = client.getIComponentPtr())
                ids = programChangeIdsOf (*component);
        }

        juce::StringArray ids;
    } visitor;

    plugin.getExtensions (visitor);
    return visitor.ids;
}

bool isProgramChange (juce::AudioProcessorParameter& param, const juce::StringArray& programIds)
{
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&param);
    return hosted != nullptr && programIds.contains (hosted->getParameterID());
}

// The linkable parameters fill the knobs in order (a program change among them, the first block
// would write the knob into it and wipe the settings just restored). A stored link text then
// overrides them knob by knob, clamped to the plugin's parameter list.
std::array<int, qf::knobsPerLane> knobLinks (juce::AudioPluginInstance& plugin, const juce::String& map)
{
    std::array<int, qf::knobsPerLane> links;
    links.fill (-1);

    const auto& params = plugin.getParameters();
    const auto linkable = qf::linkableParameters (plugin);

    for (size_t k = 0; k < juce::jmin (links.size(), linkable.size()); ++k)
        links[k] = linkable[k];

    const auto items = qf::splitList (map);

    for (size_t k = 0; k < juce::jmin (links.size(), items.size()); ++k)
        if (! items[k].damaged)
            links[k] = juce::jlimit (-1, params.size() - 1, items[k].text.getIntValue());

    return links;
}

// The fields that stand in for a plugin the lane should have but has not: a successful load and
// every unload empty them.
void forgetKeptDescription (qf::Lane& lane)
{
    lane.pendingXml.reset();
    lane.description = {};
    lane.missingState.reset();
    lane.missingMap.clear();
}
} // namespace

std::vector<int> qf::linkableParameters (juce::AudioPluginInstance& plugin)
{
    std::vector<int> linkable;
    const auto& params = plugin.getParameters();
    const auto programIds = programChangeIds (plugin);

    for (int p = 0; p < params.size(); ++p)
        if (params[p]->isAutomatable() && ! isProgramChange (*params[p], programIds))
            linkable.push_back (p);

    return linkable;
}

class QuillfernProcessor::PluginWindow : public juce::DocumentWindow
{
public:
    using DocumentWindow::DocumentWindow;

    // Closing only hides the window; the lane keeps it until its plugin goes.
    void closeButtonPressed() override { setVisible (false); }
};

// Before a lane's plugin goes: reports from it stop counting, and its window closes.
void QuillfernProcessor::detachPlugin (Lane& lane)
{
    lane.pluginPtr.store (nullptr);
    lane.window.reset();

    if (lane.plugin != nullptr)
        lane.plugin->removeListener (this);
}

void QuillfernProcessor::preparePlugin (Lane& lane)
{
    auto& plugin = *lane.plugin;
    const int block = blockSize;
    plugin.prepareToPlay (sampleRate, block);
    sizeBufferFor (lane, plugin, block);
}

void QuillfernProcessor::loadPlugin (int laneIndex, const juce::PluginDescription& desc, const juce::MemoryBlock& state,
                                     const juce::String& map, bool restoring)
{
    auto& lane = lanes[(size_t) laneIndex];
    const auto generation = ++lane.loadGeneration;

    if (! restoring)
    {
        const qf::LaneLock::ScopedLockType sl (lane.lock);
        lane.pendingXml.reset();
    }

    const LoadRequest request { laneIndex, state, map, generation, restoring, desc.name, restoring ? restoreLoadTicket() : nullptr };

    if (restoring)
        restoreLoadUnderWay = request.restoreTicket;

    if (! qf::isUnexamined (desc))
    {
        createInstance (request, desc);
        return;
    }

    // A quick-listed plugin has never been examined: describe it fully first, in the scanner
    // process unless it failed there before. One that did not answer there is skipped for the
    // rest of the session, as a blacklisted one is for good.
    const bool blacklisted = knownPlugins.getBlacklistedFiles().contains (desc.fileOrIdentifier);

    if (! blacklisted && pluginScanner.failureOf (desc.fileOrIdentifier).isNotEmpty())
    {
        loadExamined (request, desc, {});
        return;
    }

    if (pluginScanner.isAvailable() && ! blacklisted)
    {
        examineThenLoad (request, desc);
        return;
    }

    examineHere (request, desc);
}

void QuillfernProcessor::examineHere (const LoadRequest& request, const juce::PluginDescription& desc)
{
    // Without the scanner, in this process, as the list's custom scanner does on this thread.
    juce::OwnedArray<juce::PluginDescription> found;

    for (auto* format : formatManager.getFormats())
        if (format->getName() == desc.pluginFormatName)
            knownPlugins.scanAndAddFile (desc.fileOrIdentifier, true, found, *format);

    qf::removeRepeats (knownPlugins); // the list keeps an entry under another id beside the new one

    juce::Array<juce::PluginDescription> types;

    for (const auto* f : found)
        types.add (*f);

    loadExamined (request, desc, types);
}

void QuillfernProcessor::examineThenLoad (const LoadRequest& request, const juce::PluginDescription& desc)
{
    // The processor stops and waits for this job before it goes, so the job may use it; the
    // answer arrives later on the message thread, where it checks the processor is still there.
    juce::WeakReference<QuillfernProcessor> weakThis (this);

    examinations.addJob ([this, weakThis, request, desc]
                         {
                             const auto result = pluginScanner.examine (desc.pluginFormatName, desc.fileOrIdentifier, []
                                                                        {
                                                                            auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
                                                                            return job != nullptr && job->shouldExit(); });

                             juce::MessageManager::callAsync ([weakThis, request, desc, result]
                                                              {
                                                                  if (weakThis != nullptr)
                                                                      weakThis->examined (request, desc, result);
                                                              }); });
}

// What the scanner process found goes into the list (on this thread, where the list is
// changed), a plugin that crashed in it is blacklisted, and the load goes on.
void QuillfernProcessor::examined (const LoadRequest& request, const juce::PluginDescription& desc,
                                   const qf::PluginScanner::Result& result)
{
    using Outcome = qf::PluginScanner::Outcome;

    if (result.outcome == Outcome::cannotStart)
    {
        examineHere (request, desc);
        return;
    }

    if (pluginScanner.noteFailure (desc.fileOrIdentifier, result.outcome))
        knownPlugins.addToBlacklist (desc.fileOrIdentifier);

    qf::addKnownTypes (knownPlugins, result.types);
    loadExamined (request, desc, result.types);
}

void QuillfernProcessor::loadExamined (const LoadRequest& request, const juce::PluginDescription& desc,
                                       const juce::Array<juce::PluginDescription>& found)
{
    // A newer load, an unload, a lane move or a restore has taken over the lane meanwhile.
    if (lanes[(size_t) request.lane].loadGeneration.load() != request.generation)
        return;

    if (found.isEmpty())
    {
        const auto failure = pluginScanner.failureOf (desc.fileOrIdentifier);
        const bool skipped = failure.isNotEmpty() || knownPlugins.getBlacklistedFiles().contains (desc.fileOrIdentifier);
        showWarning (skipped ? skippedText (desc.name, failure) : desc.name + cannotOpen);
        return;
    }

    // The plugin of the requested name when the file holds several.
    auto toLoad = found.getFirst();

    for (const auto& f : found)
        if (f.name == desc.name)
            toLoad = f;

    createInstance (request, toLoad);
}

void QuillfernProcessor::createInstance (const LoadRequest& request, const juce::PluginDescription& desc)
{
    auto withName = request;
    withName.pluginName = desc.name;
    juce::WeakReference<QuillfernProcessor> weakThis (this);

    formatManager.createPluginInstanceAsync (desc, sampleRate, blockSize,
                                             [weakThis, withName] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
                                             {
                                                 // With the processor gone the instance is simply deleted.
                                                 if (weakThis != nullptr)
                                                     weakThis->completeLoad (withName, std::move (instance), error);
                                             });
}

// A restore's next lane takes its turn when a restore load ends, however it ends: installed,
// failed, or dropped for a newer request. The ticket may go on any thread (an examination's
// worker); the turn runs on the message thread.
std::shared_ptr<void> QuillfernProcessor::restoreLoadTicket()
{
    auto count = restoreLoadsInFlight;
    ++*count;
    return std::shared_ptr<void> (nullptr, [count, weakThis = juce::WeakReference<QuillfernProcessor> (this), posted = restoreTurnPosted] (void*)
                                  {
                                      --*count;
                                      postRestoreTurn (weakThis, posted); });
}

void QuillfernProcessor::completeLoad (const LoadRequest& request, std::unique_ptr<juce::AudioPluginInstance> instance,
                                       const juce::String& error)
{
    auto& lane = lanes[(size_t) request.lane];

    // A newer load, an unload, a lane move or a restore has taken over the lane.
    if (lane.loadGeneration.load() != request.generation)
        return;

    if (instance == nullptr)
    {
        showWarning (request.pluginName + cannotOpen + "\n\n" + error);
        return;
    }

    enableLastLayouts (*instance);

    if (request.state.getSize() > 0)
        instance->setStateInformation (request.state.getData(), (int) request.state.getSize());

    const double preparedRate = sampleRate;
    const int preparedBlock = blockSize;
    instance->prepareToPlay (preparedRate, preparedBlock);

    const auto links = knobLinks (*instance, request.map);

    // A freshly chosen plugin shows its own settings on the knobs; a restored one keeps the
    // stored knob values.
    if (! request.restoring)
    {
        const auto& params = instance->getParameters();

        for (int k = 0; k < qf::knobsPerLane; ++k)
            if (links[(size_t) k] >= 0)
                if (auto* knob = apvts.getParameter (qf::kid (request.lane, k)))
                    knob->setValueNotifyingHost (params[links[(size_t) k]]->getValue());
    }

    detachPlugin (lane);
    std::unique_ptr<juce::AudioPluginInstance> old;

    {
        const qf::LaneLock::ScopedLockType sl (lane.lock);

        // A host preparing again meanwhile (from any thread) has prepared only the plugins
        // already in place; this one must match the new block length before it can play.
        const double rate = sampleRate;
        const int block = blockSize;

        if (rate != preparedRate || block != preparedBlock)
            instance->prepareToPlay (rate, block);

        sizeBufferFor (lane, *instance, block);
        old = std::move (lane.plugin);
        lane.plugin = std::move (instance);

        for (int k = 0; k < qf::knobsPerLane; ++k)
            lane.linkKnob (k, links[(size_t) k]);

        lane.touchedParam.store (-1);
        lane.suppressEcho.store (request.restoring);

        for (auto& notes : lane.pendingNoteOff)
            notes.fill (false);

        lane.pendingAllNotesOff.fill (false);
        lane.pendingSustainOff.fill (false);
        lane.anyPendingRelease = false;
        lane.gate = 0.0f;

        forgetKeptDescription (lane);
    }

    lane.pluginPtr.store (lane.plugin.get());
    lane.plugin->addListener (this);

    timerCallback();
    old.reset();
    sendChangeMessage();
}

std::unique_ptr<juce::AudioPluginInstance> QuillfernProcessor::takePlugin (Lane& lane)
{
    ++lane.loadGeneration;
    detachPlugin (lane);
    std::unique_ptr<juce::AudioPluginInstance> old;

    {
        const qf::LaneLock::ScopedLockType sl (lane.lock);
        old = std::move (lane.plugin);
        for (int k = 0; k < qf::knobsPerLane; ++k)
            lane.linkKnob (k, -1);

        forgetKeptDescription (lane);
    }

    return old;
}

void QuillfernProcessor::unloadPlugin (int laneIndex)
{
    auto old = takePlugin (lanes[(size_t) laneIndex]);
    old.reset();
    sendChangeMessage();
}

juce::String QuillfernProcessor::laneName (int laneIndex) const
{
    const auto& lane = lanes[(size_t) laneIndex];

    if (lane.plugin != nullptr)
        return lane.plugin->getName() + (qf::channelsOf (*lane.plugin) >= qf::maxPluginChannels ? " (dry: 32+ channels unsupported)" : "");

    if (lane.description.name.isNotEmpty())
        return "missing: " + lane.description.name;

    return "+ Load Plugin...";
}

void QuillfernProcessor::showPluginWindow (int laneIndex)
{
    auto& lane = lanes[(size_t) laneIndex];

    if (lane.plugin == nullptr)
        return;

    if (lane.window == nullptr)
    {
        auto* editor = lane.plugin->createEditorIfNeeded();

        if (editor == nullptr)
            editor = new juce::GenericAudioProcessorEditor (*lane.plugin);

        const auto title = "L" + juce::String (laneIndex + 1) + " - " + lane.plugin->getName();
        auto window = std::make_unique<PluginWindow> (title, juce::Colours::darkgrey, juce::DocumentWindow::closeButton, true);
        window->setUsingNativeTitleBar (true);
        window->setContentOwned (editor, true);
        window->setResizable (editor->isResizable(), false);
        window->setAlwaysOnTop (true);
        window->centreWithSize (window->getWidth(), window->getHeight());
        lane.window = std::move (window);
    }

    lane.window->setVisible (true);
    lane.window->toFront (true);
}
