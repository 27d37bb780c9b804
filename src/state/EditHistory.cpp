#include "state/EditHistory.h"

#include "engine/PluginProcessor.h"

namespace qf
{
namespace
{
    // One pattern's contents as plain values.
    struct PatternData
    {
        std::array<juce::uint32, maxLanes> steps {}, starts {};
        std::array<std::array<float, numSteps>, maxLanes> curve {};

        bool operator== (const PatternData& o) const { return steps == o.steps && starts == o.starts && curve == o.curve; }
        bool operator!= (const PatternData& o) const { return ! operator== (o); }
    };

    PatternData read (const Pattern& p)
    {
        PatternData d;

        for (size_t l = 0; l < (size_t) maxLanes; ++l)
        {
            d.steps[l] = p.steps[l].load();
            d.starts[l] = p.starts[l].load();

            for (size_t k = 0; k < (size_t) numSteps; ++k)
                d.curve[l][k] = p.curve[l][k].load();
        }

        return d;
    }

    // Element by element, one atomic store each, as the editor's own pattern edits write.
    void write (const PatternData& d, Pattern& p)
    {
        for (size_t l = 0; l < (size_t) maxLanes; ++l)
        {
            p.steps[l].store (d.steps[l]);
            p.starts[l].store (d.starts[l]);

            for (size_t k = 0; k < (size_t) numSteps; ++k)
                p.curve[l][k].store (d.curve[l][k]);
        }
    }

    using LaneElements = std::vector<std::pair<int, std::unique_ptr<juce::XmlElement>>>;

    size_t sizeOf (const LaneElements& elements)
    {
        size_t bytes = 0;

        for (const auto& [lane, element] : elements)
            bytes += sizeof (juce::XmlElement) + element->toString (juce::XmlElement::TextFormat().singleLine()).getNumBytesAsUTF8();

        return bytes;
    }
} // namespace

// Everything an edit may change, taken whole when it begins and ends.
struct EditHistory::Snapshot
{
    std::vector<float> params;
    std::array<PatternData, numPatterns> patterns;
    std::array<std::array<int, knobsPerLane>, maxLanes> links {};
    int numLanes = 1;
    std::array<juce::uint32, maxLanes> colours {};
    LaneElements lanes;
    int currentPattern = 0;
    juce::String presetName;
    Baseline baseline;

    size_t size() const { return sizeof (Snapshot) + params.size() * sizeof (params[0]) + presetName.getNumBytesAsUTF8() + sizeOf (lanes); }
};

// One side of an action: what its edit changed, as it was before or after.
struct EditHistory::Side
{
    std::vector<std::pair<int, float>> params;
    std::vector<std::pair<int, PatternData>> patterns;
    std::vector<std::array<int, 3>> links; // lane, knob, hosted parameter
    int numLanes = 1;
    std::array<juce::uint32, maxLanes> colours {};
    LaneElements lanes;
    int currentPattern = 0;
    juce::String presetName;
    Baseline baseline;

    size_t size() const
    {
        return sizeof (Side) + params.size() * sizeof (params[0]) + patterns.size() * sizeof (patterns[0]) + links.size() * sizeof (links[0]) + presetName.getNumBytesAsUTF8() + sizeOf (lanes);
    }
};

struct EditHistory::Pending
{
    explicit Pending (EditInfo i) : info (std::move (i)) {}

    EditInfo info;
    Snapshot before;
};

namespace
{
    // The lanes whose plugins an edit records: a removed lane's before it goes.
    std::vector<int> lanesOf (const EditInfo& info)
    {
        std::vector<int> lanes;

        for (int l = 0; l < maxLanes; ++l)
            if (info.whole || l == info.removedLane || std::find (info.lanes.begin(), info.lanes.end(), l) != info.lanes.end())
                lanes.push_back (l);

        return lanes;
    }
} // namespace

// One undoable action. The edit has happened by the time it is recorded: only a redo repeats it.
class EditHistory::Action
{
public:
    Action (EditHistory& h, EditInfo i) : history (h), info (std::move (i)) {}

    void redo()
    {
        if (loadCalledOff)
            history.startLoad (*this);
        else
            history.apply (*this, true);
    }

    void undo()
    {
        if (loadBefore != nullptr)
        {
            if (loadStillInFlight())
            {
                // Nothing has arrived to undo: the plugin must not arrive afterwards either.
                ++history.proc.lanes[(size_t) loadLane].loadGeneration;
                loadCalledOff = true;
                return;
            }

            takeLoadResult();
        }

        history.apply (*this, false);
    }

    // What it holds; worked out again whenever that changes, which is rarely, as a plugin's
    // state is measured by writing it out.
    size_t sizeInBytes() const { return size; }
    void measure() { size = sizeof (Action) + before.size() + after.size() + (loadBefore != nullptr ? loadBefore->size() : 0); }

    bool loadStillInFlight() const
    {
        const auto& lane = history.proc.lanes[(size_t) loadLane];
        return lane.loadGeneration.load() == loadGeneration && lane.pluginPtr.load() == pluginBeforeLoad;
    }

    // Keeps what differs between the two snapshots, on both sides. A lane move or removal is
    // undone and redone by moving lanes first, which changes what sits where: its sides keep
    // every parameter and pattern, so they are right whatever the move left in place.
    void takeDifference (Snapshot& from, Snapshot& to)
    {
        const bool everything = info.moveFrom >= 0 || info.removedLane >= 0;

        for (size_t i = 0; i < from.params.size(); ++i)
        {
            if (everything || from.params[i] != to.params[i])
            {
                before.params.emplace_back ((int) i, from.params[i]);
                after.params.emplace_back ((int) i, to.params[i]);
            }
        }

        for (size_t p = 0; p < from.patterns.size(); ++p)
        {
            if (everything || from.patterns[p] != to.patterns[p])
            {
                before.patterns.emplace_back ((int) p, from.patterns[p]);
                after.patterns.emplace_back ((int) p, to.patterns[p]);
            }
        }

        for (int l = 0; l < maxLanes; ++l)
        {
            for (int k = 0; k < knobsPerLane; ++k)
            {
                const int a = from.links[(size_t) l][(size_t) k], b = to.links[(size_t) l][(size_t) k];

                if (everything || a != b)
                {
                    before.links.push_back ({ l, k, a });
                    after.links.push_back ({ l, k, b });
                }
            }
        }

        before.numLanes = from.numLanes;
        after.numLanes = to.numLanes;
        before.colours = from.colours;
        after.colours = to.colours;

        // A lane whose plugin, state and links came out the same is not reloaded either way.
        for (auto& [lane, element] : from.lanes)
        {
            auto match = std::find_if (to.lanes.begin(), to.lanes.end(), [l = lane] (const auto& e)
                                       { return e.first == l; });

            if (match != to.lanes.end() && match->second->isEquivalentTo (element.get(), false))
                continue;

            before.lanes.emplace_back (lane, std::move (element));

            if (match != to.lanes.end())
                after.lanes.emplace_back (lane, std::move (match->second));
        }

        before.currentPattern = from.currentPattern;
        after.currentPattern = to.currentPattern;
        before.presetName = from.presetName;
        after.presetName = to.presetName;
        before.baseline = from.baseline;
        after.baseline = to.baseline;
    }

    bool changesNothing() const
    {
        return before.params.empty() && before.patterns.empty() && before.links.empty() && before.lanes.empty() && before.numLanes == after.numLanes && before.colours == after.colours && (! info.whole || (before.currentPattern == after.currentPattern && before.presetName == after.presetName));
    }

    // A plugin load is recorded when it is asked for; what it left is taken at the first undo,
    // after every later edit has been undone.
    void takeLoadResult()
    {
        Snapshot now;
        history.capture (now, info);
        takeDifference (*loadBefore, now);
        loadBefore.reset();
        measure();
    }

    EditHistory& history;
    EditInfo info;
    Side before, after;
    size_t size = 0;

    // A load not undone yet: the state before it, and what tells whether it has arrived.
    std::unique_ptr<Snapshot> loadBefore;
    int loadLane = -1;
    juce::PluginDescription loadDescription;
    juce::uint64 loadGeneration = 0;
    const juce::AudioPluginInstance* pluginBeforeLoad = nullptr;
    bool loadCalledOff = false;
};

//==============================================================================
EditHistory::EditHistory (QuillfernProcessor& p) : proc (p)
{
    proc.addListener (this);
}

EditHistory::~EditHistory() { proc.removeListener (this); }

void EditHistory::capture (Snapshot& s, const EditInfo& info) const
{
    const auto& params = proc.getParameters();
    s.params.resize ((size_t) params.size());

    for (int i = 0; i < params.size(); ++i)
        s.params[(size_t) i] = params[i]->getValue();

    for (size_t p = 0; p < s.patterns.size(); ++p)
        s.patterns[p] = read (proc.patterns[p]);

    for (size_t l = 0; l < (size_t) maxLanes; ++l)
        s.links[l] = proc.lanes[l].knobParam;

    s.numLanes = proc.numLanes.load();
    s.colours = proc.colours;
    s.lanes.clear();

    for (int lane : lanesOf (info))
        s.lanes.emplace_back (lane, proc.writeLane (lane));

    s.currentPattern = proc.currentPattern.load();
    s.presetName = proc.presetName;
    s.baseline = baseline;
}

void EditHistory::begin (EditInfo info)
{
    jassert (juce::MessageManager::existsAndIsCurrentThread());
    clearIfRequested();

    if (depth++ > 0 || applying)
        return;

    // A gesture still open (a knob held while a key edits) is an edit of its own.
    if (gestures > 0)
    {
        gestures = 0;
        gestureParameters.clear();
        close();
    }

    open (std::move (info));
}

void EditHistory::end()
{
    if (depth > 0 && --depth == 0)
        close();
}

void EditHistory::open (EditInfo info)
{
    pending = std::make_unique<Pending> (std::move (info));
    capture (pending->before, pending->info);
}

void EditHistory::close()
{
    clearIfRequested();

    if (pending == nullptr)
        return;

    auto done = std::move (pending);

    // A removed lane's plugin goes with the removal, which a redo repeats: only what it was is kept.
    auto afterInfo = done->info;

    if (afterInfo.removedLane >= 0)
    {
        afterInfo.lanes.clear();
        afterInfo.removedLane = -1;
    }

    Snapshot now;
    capture (now, afterInfo);

    auto action = std::make_unique<Action> (*this, done->info);
    action->takeDifference (done->before, now);

    if (action->changesNothing())
        return;

    add (std::move (action));
}

void EditHistory::add (std::unique_ptr<Action> action)
{
    action->measure();
    actions.erase (actions.begin() + (std::ptrdiff_t) nextAction, actions.end()); // what could be redone
    actions.push_back (std::move (action));
    nextAction = actions.size();
    keepWithinBudget();
}

void EditHistory::keepWithinBudget()
{
    auto total = sizeInBytes();

    while (nextAction > 1 && total > budgetBytes)
    {
        total -= actions.front()->sizeInBytes();
        actions.erase (actions.begin());
        --nextAction;
    }
}

size_t EditHistory::sizeInBytes() const
{
    size_t total = 0;

    for (const auto& a : actions)
        total += a->sizeInBytes();

    return total;
}

void EditHistory::setMemoryBudget (int bytes)
{
    budgetBytes = (size_t) juce::jmax (1, bytes);
    keepWithinBudget();
}

void EditHistory::load (int lane, const juce::PluginDescription& desc, const juce::String& name)
{
    clearIfRequested();

    if (applying)
    {
        proc.loadPlugin (lane, desc, {}, {}, false);
        return;
    }

    const EditInfo info (name, { lane });
    auto action = std::make_unique<Action> (*this, info);
    action->loadBefore = std::make_unique<Snapshot>();
    capture (*action->loadBefore, info);
    action->loadLane = lane;
    action->loadDescription = desc;
    startLoad (*action);
    add (std::move (action));
}

void EditHistory::startLoad (Action& action)
{
    const auto& lane = proc.lanes[(size_t) action.loadLane];
    action.pluginBeforeLoad = lane.pluginPtr.load();
    action.loadCalledOff = false;
    proc.loadPlugin (action.loadLane, action.loadDescription, {}, {}, false);
    action.loadGeneration = lane.loadGeneration.load();
}

bool EditHistory::undo()
{
    clearIfRequested();

    if (editInProgress() || applying || ! canUndo())
        return false;

    auto& action = *actions[--nextAction];
    action.undo();
    action.measure();
    keepWithinBudget();
    return true;
}

bool EditHistory::redo()
{
    clearIfRequested();

    if (editInProgress() || applying || ! canRedo())
        return false;

    actions[nextAction++]->redo();
    return true;
}

juce::String EditHistory::undoName() const { return canUndo() ? actions[nextAction - 1]->info.name : juce::String(); }
juce::String EditHistory::redoName() const { return canRedo() ? actions[nextAction]->info.name : juce::String(); }

juce::StringArray EditHistory::undoNames() const
{
    juce::StringArray names;

    for (auto i = nextAction; i > 0; --i)
        names.add (actions[i - 1]->info.name);

    return names;
}

void EditHistory::clear()
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        clearRequested = true;
        return;
    }

    clearRequested = false;
    pending.reset(); // an edit open across the restore would record the restore with it
    actions.clear();
    nextAction = 0;
}

void EditHistory::clearIfRequested()
{
    if (clearRequested.exchange (false))
        clear();
}

//==============================================================================
void EditHistory::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    // Gestures come from Quillfern's own controls; a host moving a parameter sends none.
    if (applying || depth > 0 || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    gestureParameters.push_back (index);

    if (gestures++ == 0)
        open ({ "Change " + changeName (index) });
}

// What a parameter's change is called in the undo menu: a lane's parameters by the lane and the
// plugin it holds ("Lane 7 (ZamComp) Mix"), where the host's short name only says "L7 Mix".
juce::String EditHistory::changeName (int index) const
{
    const auto& params = proc.getParameters();
    auto* param = juce::isPositiveAndBelow (index, params.size()) ? dynamic_cast<juce::RangedAudioParameter*> (params[index]) : nullptr;

    if (param == nullptr)
        return {};

    const auto id = param->getParameterID(), name = param->getName (64);
    const int lane = id.startsWithChar ('l') ? id.substring (1).getIntValue() : -1;

    if (! id.containsChar ('_') || ! juce::isPositiveAndBelow (lane, qf::maxLanes) || ! name.startsWith ("L" + juce::String (lane + 1) + " "))
        return name;

    const auto* plugin = proc.lanes[(size_t) lane].plugin.get();
    return "Lane " + juce::String (lane + 1) + (plugin != nullptr ? " (" + plugin->getName() + ")" : juce::String()) + " " + name.fromFirstOccurrenceOf (" ", false, false);
}

void EditHistory::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (applying || depth > 0 || gestures == 0 || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    if (auto at = std::find (gestureParameters.begin(), gestureParameters.end(), index); at != gestureParameters.end())
        gestureParameters.erase (at);

    if (--gestures == 0)
    {
        gestureParameters.clear();
        close();
    }
}

void EditHistory::endOpenGestures()
{
    const auto open = gestureParameters;
    const auto& params = proc.getParameters();

    for (const int index : open)
        if (juce::isPositiveAndBelow (index, params.size()))
            params[index]->endChangeGesture();

    // Whatever was not ended that way (a gesture of a parameter that is gone) ends here.
    if (gestures > 0)
    {
        gestures = 0;
        gestureParameters.clear();
        close();
    }
}

//==============================================================================
void EditHistory::restoreLane (int index, const juce::XmlElement& element)
{
    auto& lane = proc.lanes[(size_t) index];
    const auto current = proc.writeLane (index);

    if (current->isEquivalentTo (&element, false))
    {
        // The lane is as it should be. A restore waiting to run still brings its plugin; a plugin
        // asked for since (a load in flight) no longer comes.
        if (lane.pendingXml != nullptr)
            return;

        if (lane.plugin != nullptr || lane.description.name.isEmpty())
        {
            ++lane.loadGeneration;
            return;
        }
    }

    // The same road as a restored state: the plugin comes back with its own state and links.
    std::array<juce::uint64, maxLanes> generations {};
    generations[(size_t) index] = ++lane.loadGeneration;
    juce::XmlElement copy (element);
    copy.setAttribute ("index", index);
    proc.restoreLane (copy, generations);
}

void EditHistory::apply (Action& action, bool redoing)
{
    const auto& info = action.info;
    const auto& side = redoing ? action.after : action.before;
    const juce::ScopedValueSetter<bool> writing (applying, true);

    if (! redoing && info.moveFrom >= 0)
        proc.moveLane (info.moveTo, info.moveFrom);

    if (! redoing && info.removedLane >= 0)
    {
        proc.numLanes.store (side.numLanes);
        proc.moveLane (side.numLanes - 1, info.removedLane);
    }

    for (const auto& [lane, element] : side.lanes)
        restoreLane (lane, *element);

    if (redoing && info.moveFrom >= 0)
        proc.moveLane (info.moveFrom, info.moveTo);

    if (redoing && info.removedLane >= 0)
        proc.removeLane (info.removedLane);

    // Links of a lane whose plugin is being reloaded come with it.
    for (const auto& [lane, knob, index] : side.links)
    {
        const bool reloaded = std::any_of (side.lanes.begin(), side.lanes.end(), [l = lane] (const auto& e)
                                           { return e.first == l; });
        const auto& l = proc.lanes[(size_t) lane];

        if (reloaded || l.plugin == nullptr || l.knobParam[(size_t) knob] == index)
            continue;

        // A new link takes the plugin's value; a link given back keeps the knob's, which is
        // part of what is being restored.
        auto* value = proc.apvts.getParameter (kid (lane, knob));
        const float kept = value->getValue();
        proc.mapKnob (lane, knob, index);

        if (value->getValue() != kept)
            setAsEdit (*value, kept);
    }

    const auto& params = proc.getParameters();

    for (const auto& [index, value] : side.params)
        if (params[index]->getValue() != value)
            setAsEdit (*params[index], value);

    for (const auto& [index, data] : side.patterns)
        write (data, proc.patterns[(size_t) index]);

    proc.numLanes.store (side.numLanes);
    proc.colours = side.colours;

    if (info.whole)
    {
        proc.currentPattern.store (side.currentPattern);
        proc.presetName = side.presetName;
        baseline = side.baseline;
        ++baselineVersion;
    }

    proc.sendChangeMessage();
}
} // namespace qf
