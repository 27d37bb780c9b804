#include "engine/PluginProcessor.h"
#include "model/ListText.h"
#include "state/StoredNumber.h"
#include "state/StoredXml.h"

#include <optional>
#include <string>

namespace
{
const juce::Identifier stateType { "Quillfern" };
const juce::Identifier paramType { "PARAM" }, idKey { "id" }, valueKey { "value" };

const juce::XmlElement* firstChildNamed (const juce::XmlElement& parent, const juce::String& tag)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;

    return nullptr;
}

void removeChildrenNamed (juce::XmlElement& parent, const juce::String& tag)
{
    for (auto* child = parent.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();

        if (child->getTagName().equalsIgnoreCase (tag))
            parent.removeChildElement (child, true);

        child = next;
    }
}

juce::String joinColours (const std::array<juce::uint32, qf::maxLanes>& colours)
{
    juce::StringArray items;

    for (auto colour : colours)
        items.add (juce::String::toHexString ((int) colour));

    return items.joinIntoString (",");
}

std::unique_ptr<juce::XmlElement> writePattern (const qf::Pattern& pattern)
{
    auto p = std::make_unique<juce::XmlElement> ("P");
    juce::StringArray steps, starts;

    for (int lane = 0; lane < qf::maxLanes; ++lane)
    {
        juce::StringArray values;

        for (const auto& value : pattern.curve[(size_t) lane])
            values.add (juce::String (value.load(), 3));

        p->setAttribute ("c" + juce::String (lane), values.joinIntoString (","));
        steps.add (juce::String (pattern.steps[(size_t) lane].load()));
        starts.add (juce::String (pattern.starts[(size_t) lane].load()));
    }

    p->setAttribute ("steps", steps.joinIntoString (","));
    p->setAttribute ("starts", starts.joinIntoString (","));
    return p;
}

// A mask item read with atoll; a missing one reads as 0, a damaged one leaves the mask as it was.
void readMask (const std::vector<qf::ListItem>& items, size_t index, std::atomic<juce::uint32>& mask)
{
    if (index >= items.size())
        mask.store (0);
    else if (! items[index].damaged)
        mask.store ((juce::uint32) std::atoll (items[index].text.toRawUTF8()));
}

// Curve values are levels from 0 to 1: out-of-range ones are clamped; damaged and non-finite
// ones are skipped, since a NaN would poison the modulation that follows the curve.
void readCurve (const std::vector<qf::ListItem>& items, std::array<std::atomic<float>, qf::numSteps>& curve)
{
    for (size_t s = 0; s < juce::jmin (curve.size(), items.size()); ++s)
    {
        const auto value = qf::readStoredNumber (items[s].text);

        if (! items[s].damaged && std::isfinite (value) && std::abs (value) <= std::numeric_limits<float>::max())
            curve[s].store (juce::jlimit (0.0f, 1.0f, (float) value));
    }
}

void readPattern (const juce::XmlElement& p, qf::Pattern& pattern)
{
    const auto steps = qf::splitList (p.getStringAttribute ("steps"));
    const auto starts = qf::splitList (p.getStringAttribute ("starts"));

    for (size_t lane = 0; lane < qf::maxLanes; ++lane)
    {
        readMask (steps, lane, pattern.steps[lane]);
        readMask (starts, lane, pattern.starts[lane]);
        readCurve (qf::splitList (p.getStringAttribute ("c" + juce::String ((int) lane))), pattern.curve[lane]);
    }
}

// The size a plugin state may claim; far beyond any real one, and it bounds what a damaged
// count can make us allocate.
constexpr juce::int64 maxPluginStateBytes = 256 * 1024 * 1024;

// The framework's decoder allocates whatever the count before the "." claims, and throws on a
// negative one. The count must be plain digits and fit in the characters that follow;
// otherwise the state is dropped and the plugin starts from its defaults.
juce::MemoryBlock decodePluginState (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');
    const auto count = text.substring (0, dot);

    if (dot <= 0 || dot > 10 || ! count.containsOnly ("0123456789"))
        return {};

    const auto claimed = count.getLargeIntValue();
    const auto available = (juce::int64) (text.length() - dot - 1) * 6 / 8;

    if (claimed > juce::jmin (available, maxPluginStateBytes))
        return {};

    juce::MemoryBlock block;
    block.fromBase64Encoding (text);
    return block;
}
} // namespace

std::unique_ptr<juce::XmlElement> QuillfernProcessor::writeLane (int index)
{
    auto& lane = lanes[(size_t) index];
    const qf::LaneLock::ScopedLockType sl (lane.lock);

    // A lane whose restore has not run yet is written exactly as it was restored.
    if (lane.pendingXml != nullptr)
    {
        auto copy = std::make_unique<juce::XmlElement> (*lane.pendingXml);
        copy->setAttribute ("index", index);
        return copy;
    }

    auto xml = std::make_unique<juce::XmlElement> ("LANE");
    xml->setAttribute ("index", index);

    if (lane.plugin != nullptr)
    {
        juce::PluginDescription description;
        lane.plugin->fillInPluginDescription (description);

        // The framework stamps a VST3 description with the time of asking, so the same state
        // would save differently every time: the plugin file's own time stands in, which only
        // changes with the plugin.
        description.lastInfoUpdateTime = description.lastFileModTime;
        xml->addChildElement (description.createXml().release());

        juce::MemoryBlock state;
        lane.plugin->getStateInformation (state);
        xml->setAttribute ("state", state.toBase64Encoding());

        juce::StringArray links;
        for (int link : lane.knobParam)
            links.add (juce::String (link));
        xml->setAttribute ("map", links.joinIntoString (","));
    }
    else if (lane.description.name.isNotEmpty())
    {
        // Missing or still loading: the stored data is written again unchanged.
        xml->addChildElement (lane.description.createXml().release());
        xml->setAttribute ("state", lane.missingState.toBase64Encoding());
        xml->setAttribute ("map", lane.missingMap);
    }

    return xml;
}

void QuillfernProcessor::restoreLane (const juce::XmlElement& laneXml, const std::array<juce::uint64, qf::maxLanes>& generations)
{
    if (! laneXml.hasAttribute ("index"))
        return;

    const int index = laneXml.getIntAttribute ("index");

    if (! juce::isPositiveAndBelow (index, qf::maxLanes))
        return;

    juce::PluginDescription description;
    juce::MemoryBlock state;
    bool hasPlugin = false;

    if (auto* pluginXml = firstChildNamed (laneXml, "PLUGIN"))
    {
        hasPlugin = description.loadFromXml (*pluginXml);

        if (hasPlugin)
            state = decodePluginState (laneXml.getStringAttribute ("state"));
        else
            description = {};
    }

    const auto map = laneXml.getStringAttribute ("map");
    auto& lane = lanes[(size_t) index];

    {
        const qf::LaneLock::ScopedLockType sl (lane.lock);
        lane.pendingXml = std::make_unique<juce::XmlElement> (laneXml);
        lane.description = description;
        lane.missingState.replaceAll (state.getData(), state.getSize()); // plain assignment memcpys from null when empty
        lane.missingMap = map;
    }

    // The plugin itself is reloaded later, on the message thread, in the lane's turn.
    juce::WeakReference<QuillfernProcessor> weakThis (this);
    LaneRestore task { index, generations[(size_t) index], description, state, map, hasPlugin, nullptr, hasPlugin ? restoreLoadTicket() : nullptr };

    juce::MessageManager::callAsync ([weakThis, task]
                                     {
                                         if (weakThis != nullptr)
                                             weakThis->queueLaneRestore (task); });
}

// The lane passes its dry signal from here until its plugin is back: its old plugin leaves the
// audio path at once (cheap), and its deletion waits for the lane's turn, as does the reload.
void QuillfernProcessor::queueLaneRestore (LaneRestore task)
{
    auto& lane = lanes[(size_t) task.lane];

    // A newer load, an unload, a lane move or another restore has taken the lane over.
    if (lane.loadGeneration.load() != task.generation)
        return;

    task.replaced = takePlugin (lane);
    task.generation = lane.loadGeneration.load();

    if (task.hasPlugin)
    {
        const qf::LaneLock::ScopedLockType sl (lane.lock);
        lane.description = task.description;
        lane.missingState.replaceAll (task.state.getData(), task.state.getSize()); // plain assignment memcpys from null when empty
        lane.missingMap = task.map;
    }

    sendChangeMessage();

    if (task.replaced == nullptr && ! task.hasPlugin)
        return; // an empty lane that stays empty: done

    laneRestores.push_back (std::move (task));
    postRestoreTurn (this, restoreTurnPosted);
}

void QuillfernProcessor::postRestoreTurn (juce::WeakReference<QuillfernProcessor> processor, const std::shared_ptr<std::atomic<bool>>& posted)
{
    if (posted->exchange (true))
        return;

    juce::MessageManager::callAsync ([processor, posted]
                                     {
                                         posted->store (false);

                                         if (auto* p = processor.get())
                                             p->restoreNextLane(); });
}

// One lane's turn: its old plugin is deleted and its reload starts. Turns wait while the load of
// the one before is under way; its end posts the next turn. Lanes whose turn has nothing left to
// do (taken over meanwhile, nothing to delete) are passed over in the same turn.
void QuillfernProcessor::restoreNextLane()
{
    if (! restoreLoadUnderWay.expired())
        return;

    while (! laneRestores.empty())
    {
        auto task = std::move (laneRestores.front());
        laneRestores.pop_front();

        const bool deleted = task.replaced != nullptr;
        task.replaced.reset();

        if (task.hasPlugin && lanes[(size_t) task.lane].loadGeneration.load() == task.generation)
        {
            loadPlugin (task.lane, task.description, task.state, task.map, true);
            return;
        }

        if (deleted)
        {
            postRestoreTurn (this, restoreTurnPosted);
            return;
        }
    }
}

namespace
{
// The framework's binary wrapper (a magic number, the text's length, the text), unwrapped as
// the framework does, with the text made valid UTF-8 first.
std::unique_ptr<juce::XmlElement> parseState (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 xmlMagic = 0x21324356;

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != xmlMagic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length <= 0)
        return {};

    return qf::parseStoredXml (static_cast<const char*> (data) + 8, (size_t) juce::jmin (sizeInBytes - 8, length));
}
} // namespace

// Hosts call these two with no protection of their own: whatever a hosted plugin or the
// framework throws stops here rather than taking the host down.
//
// A host may save from a thread of its own (LV2 hosts always do) while the message thread runs
// the timers and the plugin loads a restore started. The message thread is held for the whole
// save, before any lane's lock, so none of its work runs beside the save or is found half done:
// describing a hosted VST3 plugin hands its module's factory a new host context, releasing the one
// an instance being created on the message thread was given, and a lane between a restore's
// unload and its reload would save as empty. The audio thread only try-locks the lanes.
void QuillfernProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    std::optional<juce::MessageManagerLock> messageThread;

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        messageThread.emplace();

    try
    {
        writeState (destData);
    }
    catch (...)
    {
        destData.reset();
    }
}

// The host's own restore (a project, its undo, its presets): what the editor's history would
// undo to no longer exists.
void QuillfernProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (restoreState (data, sizeInBytes))
    {
        history.clear();
        stateRestoredByHost = true;
    }
}

bool QuillfernProcessor::restoreState (const void* data, int sizeInBytes)
{
    try
    {
        return readState (data, sizeInBytes);
    }
    catch (...)
    {
        // What was applied before the failure stays; the rest keeps its current values.
        return true;
    }
}

void QuillfernProcessor::writeState (juce::MemoryBlock& destData)
{
    auto tree = apvts.copyState();

    // The framework's copy can hold a stale value: a lane move exchanges the values the audio
    // thread reads before it sets the parameters, and the framework then sees no change to copy
    // into its tree. Every value is written as the parameter holds it.
    for (auto param : tree)
        if (auto* current = apvts.getParameter (param.getProperty (idKey).toString()))
            if (const auto value = current->convertFrom0to1 (current->getValue()); (float) (double) param.getProperty (valueKey) != value)
                param.setProperty (valueKey, value, nullptr);

    auto xml = tree.createXml();

    if (xml == nullptr)
        return;

    xml->setAttribute ("numLanes", numLanes.load());
    xml->setAttribute ("pattern", currentPattern.load());
    xml->setAttribute ("preset", presetName);
    xml->setAttribute ("colours", joinColours (colours));

    auto* lanesXml = xml->createNewChildElement ("LANES");

    for (int i = 0; i < qf::maxLanes; ++i)
        lanesXml->addChildElement (writeLane (i).release());

    auto* patternsXml = xml->createNewChildElement ("PATTERNS");

    for (const auto& pattern : patterns)
        patternsXml->addChildElement (writePattern (pattern).release());

    copyXmlToBinary (*xml, destData);
}

bool QuillfernProcessor::readState (const void* data, int sizeInBytes)
{
    auto xml = parseState (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType.toString()))
        return false;

    numLanes.store (juce::jlimit (1, qf::maxLanes, xml->getIntAttribute ("numLanes", 1)));

    if (xml->hasAttribute ("preset"))
        presetName = xml->getStringAttribute ("preset");

    const auto colourItems = qf::splitList (xml->getStringAttribute ("colours"));

    for (size_t i = 0; i < juce::jmin (colours.size(), colourItems.size()); ++i)
        if (! colourItems[i].damaged)
            colours[i] = (juce::uint32) colourItems[i].text.getHexValue32();

    currentPattern.store (juce::jlimit (0, qf::numPatterns - 1, xml->getIntAttribute ("pattern", 0)));

    if (auto* patternsXml = firstChildNamed (*xml, "PATTERNS"))
    {
        int index = 0;

        for (auto* p : patternsXml->getChildIterator())
        {
            if (index >= qf::numPatterns)
                break;

            readPattern (*p, patterns[(size_t) index++]);
        }
    }

    // Every load in flight, and every request of an earlier restore, is dropped from here on.
    std::array<juce::uint64, qf::maxLanes> generations {};

    for (size_t i = 0; i < lanes.size(); ++i)
        generations[i] = ++lanes[i].loadGeneration;

    if (auto* lanesXml = firstChildNamed (*xml, "LANES"))
        for (auto* laneXml : lanesXml->getChildIterator())
            restoreLane (*laneXml, generations);

    removeChildrenNamed (*xml, "LANES");
    removeChildrenNamed (*xml, "PATTERNS");

    auto tree = juce::ValueTree::fromXml (*xml);

    // A value that is not a number would reach the audio thread as NaN gains: skipped, so the
    // parameter keeps its current value.
    for (auto param : tree)
    {
        // The framework reads these texts as numbers here and again as it restores the tree.
        if (const auto text = param.getProperty (valueKey); text.isString())
            if (const auto bounded = qf::boundedNumberText (text.toString()); bounded != text.toString())
                param.setProperty (valueKey, bounded, nullptr);

        const auto value = param.getProperty (valueKey);

        if (value.isVoid() || std::isfinite ((double) value))
            continue;

        if (auto* current = apvts.getParameter (param.getProperty (idKey).toString()))
            param.setProperty (valueKey, current->convertFrom0to1 (current->getValue()), nullptr);
    }

    // Which parameters the document names, by index: one lookup per entry, where searching the
    // tree per parameter would cost hundreds of thousands of comparisons for 408 of them.
    const auto& parameters = getParameters();
    std::vector<bool> present ((size_t) parameters.size(), false);

    for (const auto& param : tree)
        if (auto* known = apvts.getParameter (param.getProperty (idKey).toString()))
            present[(size_t) known->getParameterIndex()] = true;

    auto addIfMissing = [&tree, &present] (const juce::RangedAudioParameter& param, float value)
    {
        if (present[(size_t) param.getParameterIndex()])
            return;

        present[(size_t) param.getParameterIndex()] = true;
        juce::ValueTree entry (paramType);
        entry.setProperty (idKey, param.getParameterID(), nullptr);
        entry.setProperty (valueKey, value, nullptr);
        tree.appendChild (entry, nullptr);
    };

    // States saved before the steps-switch parameter existed restore with it off.
    for (int lane = 0; lane < qf::maxLanes; ++lane)
        if (auto* gate = apvts.getParameter (qf::lid (lane, qf::laneParamIds[qf::pPluginGate])))
            addIfMissing (*gate, 0.0f);

    // The framework resets parameters missing from a restored tree to their defaults; they keep
    // their current values instead.
    for (auto* param : parameters)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            addIfMissing (*ranged, ranged->convertFrom0to1 (ranged->getValue()));

    apvts.replaceState (tree);
    ++stateVersion;
    sendChangeMessage();
    return true;
}
