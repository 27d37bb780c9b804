#pragma once

#include "model/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class QuillfernProcessor;

namespace qf
{
// The state hashes the editor takes as unmodified (see ChangeTracker::stateHash).
struct Baseline
{
    juce::uint64 a = 0, b = 0;
};

// What one edit may change beyond the cheap state (parameters, patterns, knob links, lane
// count and colours), which every edit records.
struct EditInfo
{
    EditInfo (juce::String n, std::vector<int> l = {}) : name (std::move (n)), lanes (std::move (l)) {}

    static EditInfo wholeState (juce::String n)
    {
        EditInfo info (std::move (n));
        info.whole = true;
        return info;
    }

    static EditInfo move (juce::String n, int from, int to)
    {
        EditInfo info (std::move (n));
        info.moveFrom = from;
        info.moveTo = to;
        return info;
    }

    static EditInfo removal (juce::String n, int lane)
    {
        EditInfo info (std::move (n));
        info.removedLane = lane;
        return info;
    }

    juce::String name;
    std::vector<int> lanes;         // lanes whose plugin, with its own state and links, the edit may replace
    bool whole = false;             // every lane's plugin, the playing pattern, the preset name and the baseline too
    int moveFrom = -1, moveTo = -1; // a lane move: undone by the opposite move, so no plugin is reloaded
    int removedLane = -1;           // a lane removal: undone by moving the emptied lane back and reloading its plugin
};

// The user's edits, each one undoable action with a short name, owned by the processor so that
// it outlives the editor. An edit is recorded as the state before and after it, limited to what
// it changed; undo and redo write that state back through the same operations and atomic stores
// as the edits themselves, on the message thread, so the audio thread never waits for them.
//
// Edits are marked by the code that makes them (begin/end, or a Scope). A parameter gesture
// outside any marked edit (a knob drag, a button, a menu choice through an attachment) is an
// edit of its own. Changes the host makes send no gestures and are not recorded; a state the
// host restores clears the history.
class EditHistory : private juce::AudioProcessorListener
{
public:
    explicit EditHistory (QuillfernProcessor&);
    ~EditHistory() override;

    // The bytes the actions may hold together; the oldest go first. An action bigger than the
    // budget by itself is kept as the only one.
    static constexpr int memoryBudgetBytes = 64 * 1024 * 1024;

    void begin (EditInfo info);
    void end();

    struct Scope
    {
        Scope (EditHistory& h, EditInfo info) : history (h) { history.begin (std::move (info)); }
        ~Scope() { history.end(); }

        EditHistory& history;
        JUCE_DECLARE_NON_COPYABLE (Scope)
    };

    // Loads a plugin chosen for a lane as one action. The plugin arrives later: what it leaves is
    // taken when the load is first undone; undone before it arrives, the load is called off, and
    // a redo asks for it again.
    void load (int lane, const juce::PluginDescription&, const juce::String& name);

    // Ends every parameter gesture Quillfern's controls began and did not end (a knob held while
    // the editor closes), so the host hears the end and the change becomes an action of its own.
    void endOpenGestures();

    bool undo();
    bool redo();
    bool canUndo() const { return ! clearRequested && nextAction > 0; }
    bool canRedo() const { return ! clearRequested && nextAction < actions.size(); }
    juce::String undoName() const;
    juce::String redoName() const;
    // What the undo menu calls a change of that parameter of the processor's.
    juce::String changeName (int parameterIndex) const;
    // The actions that can be undone, the newest first.
    juce::StringArray undoNames() const;
    void setMemoryBudget (int bytes);
    bool editInProgress() const noexcept { return depth > 0 || gestures > 0; }
    int numActions() const { return clearRequested ? 0 : (int) actions.size(); }
    // What the actions hold, in bytes: their plugin states, parameters, patterns and links.
    size_t sizeInBytes() const;

    // Forgets every action; safe from any thread (a host restores state where it likes): from
    // another thread the actions go at the next use on the message thread, and none is offered
    // meanwhile. Nothing is posted, so a plugin unloaded right after leaves no message behind.
    void clear();

    // The unmodified state as the editor last took it; whole edits carry it with them, and
    // undoing or redoing one hands it back (the editor follows `baselineVersion`).
    Baseline baseline;
    std::atomic<int> baselineVersion { 0 };

    struct Snapshot;
    struct Side;
    class Action;

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    void open (EditInfo info);
    void close();
    void add (std::unique_ptr<Action>);
    void keepWithinBudget();
    void startLoad (Action&);
    void capture (Snapshot&, const EditInfo&) const;
    void clearIfRequested();
    void apply (Action&, bool redoing);
    void restoreLane (int lane, const juce::XmlElement& element);

    QuillfernProcessor& proc;

    // Oldest first; those before `nextAction` can be undone, the rest redone. The framework's
    // undo manager keeps a hundred actions whatever they weigh, and counts an action's size once,
    // where a load's grows when it is first undone.
    std::vector<std::unique_ptr<Action>> actions;
    size_t nextAction = 0;
    size_t budgetBytes = (size_t) memoryBudgetBytes;

    int depth = 0;                      // marked edits open
    int gestures = 0;                   // parameter gestures open outside a marked edit
    std::vector<int> gestureParameters; // the parameters of those gestures
    bool applying = false;              // undo or redo is writing state: nothing it does is an edit

    struct Pending;
    std::unique_ptr<Pending> pending;
    std::atomic<bool> clearRequested { false };
};
} // namespace qf
