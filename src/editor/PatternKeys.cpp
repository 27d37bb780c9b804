// The pattern keys and the pattern-wide actions: copy, paste, clear and randomize.

#include "editor/PluginEditor.h"

namespace
{
// The ids start at 1 because a popup menu reports 0 when it is closed without a choice.
constexpr int copyItem = 1, pasteItem = 2, clearItem = 3;

using Pattern = QuillfernProcessor::Pattern;

// Every element of one pattern into another, one atomic store each.
void copyPattern (const Pattern& from, Pattern& to)
{
    for (size_t l = 0; l < (size_t) qf::maxLanes; ++l)
    {
        to.steps[l].store (from.steps[l].load());
        to.starts[l].store (from.starts[l].load());

        for (size_t k = 0; k < (size_t) qf::numSteps; ++k)
            to.curve[l][k].store (from.curve[l][k].load());
    }
}
} // namespace

juce::uint32 QuillfernEditor::randomStepMask (juce::Random& random)
{
    // Runs of one to four steps, each followed by at least one empty step.
    juce::uint32 mask = 0;

    for (int j = 0;; ++j)
    {
        // Each step reached here has a 30% chance of starting a run, so a mask with no steps at
        // all is possible.
        if (random.nextFloat() < 0.3f)
        {
            // nextInt (4) gives 0 to 3 further steps, cut off at the last step of the pattern.
            const int last = juce::jmin (j + random.nextInt (4), qf::numSteps - 1);

            for (int k = j; k <= last; ++k)
                mask |= 1u << k;

            // Lands on the step after the run, and the loop's own increment then passes over it. A
            // run over steps 5 to 7 sets j to 8, so the next draw is for step 9 and step 8 stays
            // empty.
            j = last + 1;
        }

        if (j > qf::numSteps - 2)
            break;
    }

    return mask;
}

void QuillfernEditor::randomizePattern()
{
    const qf::EditHistory::Scope edit (proc.history, { "Randomize pattern" });
    auto& pattern = currentPatternRecord();

    // Lanes beyond those in use are left alone, and so are the curves of all lanes.
    for (int l = 0; l < lanesInUse(); ++l)
    {
        pattern.steps[(size_t) l].store (randomStepMask (juce::Random::getSystemRandom()));
        pattern.starts[(size_t) l].store (0);
    }

    repaintLaneViews();
}

juce::PopupMenu QuillfernEditor::patternMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (copyItem, "Copy");
    menu.addItem (pasteItem, "Paste", patternClipboard != nullptr);
    menu.addItem (clearItem, "Clear");
    return menu;
}

void QuillfernEditor::showPatternMenu (int key)
{
    auto menu = patternMenu();

    // A state restored meanwhile has replaced the patterns the menu was opened on.
    showMenu (menu, &patternButtons[(size_t) key], [this, key, version = proc.stateVersion.load()] (int result)
              {
                  if (proc.stateVersion.load() == version)
                      patternMenuChosen (key, result); });
}

void QuillfernEditor::patternMenuChosen (int key, int result)
{
    auto& pattern = proc.patterns[(size_t) juce::jlimit (0, qf::numPatterns - 1, key)];
    const qf::EditHistory::Scope edit (proc.history, { result == pasteItem ? "Paste pattern" : "Clear pattern" });

    if (result == copyItem)
    {
        // The clipboard is a pattern of its own, so later edits to the source do not change what
        // will be pasted.
        patternClipboard = std::make_unique<Pattern>();
        copyPattern (pattern, *patternClipboard);
    }
    else if (result == pasteItem && patternClipboard != nullptr)
    {
        copyPattern (*patternClipboard, pattern);
    }
    else if (result == clearItem)
    {
        pattern.clear();
    }

    // Zero means the menu was dismissed, and there is nothing new to show.
    if (result != 0)
        repaintLaneViews();
}
