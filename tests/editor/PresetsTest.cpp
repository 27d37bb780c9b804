#include "EditorKit.h"

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace qftest;

namespace
{
// An editor on a processor whose preset folder starts empty and is removed afterwards.
struct PresetFixture : EditorFixture
{
    PresetFixture()
    {
        // Files from a run that ended early would otherwise turn up in listed() and shift the
        // order that stepping follows.
        p->presetFolder().deleteRecursively();
        tick(); // the first tick takes the baselines, as it does 16 ms after the window opens
    }
    ~PresetFixture()
    {
        // A failed ASSERT leaves the test body at once, possibly while the folder is still
        // read-only. Write permission has to come back first or the deletions below would fail.
        p->presetFolder().setReadOnly (false, true);
        p->presetFolder().deleteRecursively();
        p->presetFolder().deleteFile();
    }

    // Serialises through the call a host uses to store a session, so comparing two blocks byte for
    // byte catches a difference in anything the state contains.
    juce::MemoryBlock state()
    {
        juce::MemoryBlock block;
        p->getStateInformation (block);
        return block;
    }

    // Makes the state recognisably `n`: the lane count, one lane's steps and a global parameter.
    void makeState (int n)
    {
        // The remainder keeps the count between 1 and maxLanes for any n that is not negative.
        p->numLanes = 1 + n % qf::maxLanes;
        // Repeats one hex digit over all eight places: n = 2 gives 0x33333333 and n = 7 gives
        // 0x88888888. The factor stays between 1 and 15, so the product fits in 32 bits and is
        // never zero, which is what a cleared pattern holds.
        p->patterns[0].steps[0] = 0x11111111u * (juce::uint32) (n % 15 + 1);
        editor->setParameterValue (qf::ids::swing, 0.05f * (float) n);
    }

    bool save (const juce::String& name) { return p->savePreset (name); }

    // Keeps the order presetFiles() returns, so comparing with this list checks the sorting as
    // well as the names.
    juce::StringArray listed()
    {
        juce::StringArray names;
        for (const auto& file : p->presetFiles())
            names.add (file.getFileName());
        return names;
    }

    juce::String label() { return editor->presetBar.presetButton.getButtonText(); }

    // The text of the warning the editor shows, closed again; empty when there is none.
    juce::String takeAlert()
    {
        // Gives a warning that is opened asynchronously the chance to appear before the modal
        // components are counted.
        runMessageLoop (20);
        juce::String text;

        // Ending an alert takes it out of the count and moves the higher indices down, so the loop
        // runs from the last index to 0. Index 0 is the topmost component, so with several alerts
        // open its text is the one returned.
        for (int i = juce::ModalComponentManager::getInstance()->getNumModalComponents(); --i >= 0;)
        {
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (i)))
            {
                text = alert->getDescription();
                alert->exitModalState (0);
            }
        }

        // The end of a modal state is delivered through the message loop. Without this run the
        // closed alert's callback would still be pending when the test goes on.
        runMessageLoop (20);
        return text;
    }
};

// Lets the next file writes of this process stop after `bytes`, as a full disk would.
struct FileSizeLimit
{
    explicit FileSizeLimit (rlim_t bytes)
    {
        // By default SIGXFSZ ends the process. Ignored, it lets the write that crosses the limit
        // fail with an error the saving code can report, so it has to be in place before the limit
        // is lowered.
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        getrlimit (RLIMIT_FSIZE, &previous);
        rlimit limit = previous;
        // Lowers the soft limit alone. The hard limit stays as it was, which lets a process
        // without privileges raise the soft one again afterwards.
        limit.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limit);
    }

    ~FileSizeLimit()
    {
        // The limit goes back before the handler: a write between the two steps in the other order
        // could still raise the signal and end the test run.
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};
} // namespace

TEST (Presets, SavedPresetsListInNameOrderAndLoadBackExactly)
{
    PresetFixture f;
    std::map<juce::String, juce::MemoryBlock> saved;

    // The names are saved in an order that is not the expected one, and plain character order
    // would give B, C, a. Only sorting that ignores case gives a, B, C.
    for (auto [n, name] : { std::pair { 1, "B" }, { 2, "a" }, { 3, "C" } })
    {
        f.makeState (n);
        ASSERT_TRUE (f.save (name));
        // Taken after the save, which also sets presetName, so the copy includes whatever saving
        // itself changed.
        saved[name] = f.state();
    }

    EXPECT_EQ (f.listed(), juce::StringArray ({ "a.quillfern", "B.quillfern", "C.quillfern" }));
    EXPECT_FALSE (f.p->presetFolder().getChildFile ("notes.txt").existsAsFile());

    // Loading gives back exactly the state that was saved, whatever came between.
    for (const auto& [name, bytes] : saved)
    {
        // 7 differs from the saved 1, 2 and 3 in steps and swing (0.35 against at most 0.15), so a
        // load that did nothing would fail the comparison.
        f.makeState (7);
        ASSERT_TRUE (f.p->loadPreset (f.p->presetFolder().getChildFile (name + ".quillfern")));
        EXPECT_EQ (f.state(), bytes) << name;
        EXPECT_EQ (f.p->presetName, name);
    }
}

TEST (Presets, StepsGoRoundTheFolderAndStartAtTheFirstForAnUnknownName)
{
    PresetFixture f;

    for (auto name : { "A", "B", "C" })
        ASSERT_TRUE (f.save (name));

    struct Step
    {
        const char* from;
        int delta;
        const char* to;
    };

    const Step steps[] = {
        { "B", +1, "C" }, { "C", +1, "A" }, { "A", -1, "C" }, { "B", -1, "A" }, { "Untitled", +1, "A" }, { "Untitled", -1, "A" }, { "b", +1, "A" }, // letter case counts
    };

    for (const auto& s : steps)
    {
        f.p->presetName = s.from;
        f.makeState (5); // unsaved changes, discarded when the step asks
        f.tick (6);
        f->presetBar.stepPreset (s.delta);
        answerDialog (*f, "Discard");
        EXPECT_EQ (f.p->presetName, s.to) << s.from << " by " << s.delta;
        EXPECT_EQ (f.label(), s.to) << "no modified mark right after a load";
    }
}

TEST (Presets, TypedNamesAlwaysLandInsideThePresetFolder)
{
    PresetFixture f;
    const auto folder = f.p->presetFolder();

    struct Case
    {
        juce::String typed;
        juce::String file; // empty: refused
    };

    // Slashes and backslashes are dropped rather than replaced, leading dots go too, and outer
    // spaces are trimmed; what is left becomes the file name. "a/b\c" gives "abc" and
    // "../../Escape" gives "Escape", while "..", blanks and "///" leave nothing and are refused.
    const Case cases[] = {
        { "Live Set", "Live Set.quillfern" },
        { "  Padded  ", "Padded.quillfern" },
        { "../../Escape", "Escape.quillfern" },
        { "a/b\\c", "abc.quillfern" },
        { "..", {} },
        { ".hidden", "hidden.quillfern" },
        { "   ", {} },
        { "///", {} },
        { juce::String::fromUTF8 (u8"Gro\u00dfer Hall \u2744"), juce::String::fromUTF8 (u8"Gro\u00dfer Hall \u2744.quillfern") },
    };

    for (const auto& c : cases)
    {
        // Removes the folder itself as well, so a save has to create it again, and the list
        // afterwards holds nothing but this case's file.
        folder.deleteRecursively();
        const bool saved = f.save (c.typed);
        EXPECT_EQ (saved, c.file.isNotEmpty()) << c.typed;

        if (c.file.isEmpty())
        {
            EXPECT_TRUE (f.listed().isEmpty()) << c.typed;
            continue;
        }

        EXPECT_EQ (f.listed(), juce::StringArray (c.file)) << c.typed;
        // The processor takes on the cleaned name, not the typed one: "  Padded  " becomes
        // "Padded".
        EXPECT_EQ (f.p->presetName + ".quillfern", c.file);
    }

    // Nothing escaped into the folders above.
    EXPECT_FALSE (f.p->dataFolder.getChildFile ("Escape.quillfern").exists());
    EXPECT_FALSE (f.p->dataFolder.getParentDirectory().getChildFile ("Escape.quillfern").exists());
}

TEST (Presets, ADamagedPresetChangesNothingAndSteppingPassesOverIt)
{
    PresetFixture f;
    f.makeState (2);
    ASSERT_TRUE (f.save ("Good"));
    const auto good = f.state();
    const auto folder = f.p->presetFolder();

    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SomeOtherPlugin"), foreign);

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
    };

    static const char noise[] = "\x13\x99junk\x00\x01 not a state";
    static const char text[] = "<Quillfern numLanes=\"16\"/>";

    const Case cases[] = {
        { "empty", {} },
        { "noise", juce::MemoryBlock (noise, sizeof (noise) - 1) },
        { "truncated", juce::MemoryBlock (good.getData(), good.getSize() / 2) },
        { "another plugin's state", foreign },
        { "text", juce::MemoryBlock (text, sizeof (text) - 1) },
    };

    f.makeState (4);
    f.p->presetName = "Mine";
    const auto before = f.state();

    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (juce::String ("Damaged ") + c.what + ".quillfern");
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()) || c.bytes.isEmpty());
        ASSERT_TRUE (file.existsAsFile() || c.bytes.isEmpty()) << c.what;

        EXPECT_FALSE (f.p->loadPreset (file)) << c.what;
        EXPECT_EQ (f.state(), before) << c.what;
        EXPECT_EQ (f.p->presetName, "Mine") << c.what;
    }

    // The damaged files sort before "Good": stepping from "Mine" starts at them and lands on
    // "Good", telling the user which ones did not load. The state made above is discarded.
    f->presetBar.stepPreset (+1);
    answerDialog (*f, "Discard");
    EXPECT_EQ (f.p->presetName, "Good");
    EXPECT_EQ (f.state(), good);
    const auto alert = f.takeAlert();
    EXPECT_TRUE (alert.contains ("Damaged truncated")) << alert;
    EXPECT_TRUE (alert.contains ("Stepped over")) << alert;

    // Chosen from the menu, a damaged preset is reported the same way.
    f->presetBar.presetMenuChosen (f.p->presetFiles(), 1);
    EXPECT_EQ (f.p->presetName, "Good");
    const auto chosen = f.takeAlert();
    EXPECT_TRUE (chosen.contains ("Damaged another plugin's state")) << chosen;
    EXPECT_TRUE (chosen.contains ("Nothing was changed")) << chosen;
}

TEST (Presets, AFailedSaveIsReportedKeepsTheOldFileAndTheModifiedMark)
{
    PresetFixture f;
    f.makeState (1);
    ASSERT_TRUE (f.save ("Keep"));
    const auto file = f.p->presetFolder().getChildFile ("Keep.quillfern");
    juce::MemoryBlock old;
    ASSERT_TRUE (file.loadFileAsData (old));

    enum Failure
    {
        diskFullMidWrite,
        readOnlyFolder,
        folderIsAFile
    };

    for (auto failure : { diskFullMidWrite, readOnlyFolder, folderIsAFile })
    {
        // The superuser writes into read-only folders: that case only means something for others.
        if (failure == readOnlyFolder && geteuid() == 0)
            continue;

        f->changes.rebaseline();
        f.p->presetName = "Keep";
        f.makeState (3 + (int) failure);
        f.tick (6);
        ASSERT_EQ (f.label(), "Keep *");

        std::unique_ptr<FileSizeLimit> limit;

        if (failure == readOnlyFolder)
            f.p->presetFolder().setReadOnly (true);
        else if (failure == folderIsAFile)
            f.p->presetFolder().deleteRecursively(), f.p->presetFolder().replaceWithText ("in the way");

        f->presetBar.savePresetAs();
        ASSERT_NE (f->dialog, nullptr);
        f->dialog->getTextEditor ("name")->setText ("Keep");

        if (failure == diskFullMidWrite)
            limit = std::make_unique<FileSizeLimit> (64);

        f->presetBar.presetNameChosen (1);
        limit.reset();

        EXPECT_TRUE (f.takeAlert().contains ("\"Keep\" could not be saved")) << failure;
        EXPECT_EQ (f.label(), "Keep *") << failure;
        EXPECT_TRUE (f->changes.isModified()) << failure;
        EXPECT_EQ (f.p->presetName, "Keep") << failure;

        if (failure == folderIsAFile)
            continue;

        juce::MemoryBlock now;
        ASSERT_TRUE (file.loadFileAsData (now));
        EXPECT_EQ (now, old) << failure;
        EXPECT_EQ (f.listed(), juce::StringArray ("Keep.quillfern")) << "no temporary file is left or listed";
        EXPECT_EQ (f.p->presetFolder().getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles), 1);
        f.p->presetFolder().setReadOnly (false);
    }
}

TEST (Presets, SaveDialogMenuAndClearEverything)
{
    PresetFixture f;
    EXPECT_EQ (f.label(), "Untitled");

    // "Untitled" starts the dialog empty; a blank name keeps it open with its text.
    f->presetBar.savePresetAs();
    ASSERT_NE (f->dialog, nullptr);
    EXPECT_EQ (f->dialog->getTextEditorContents ("name"), "");
    f->dialog->getTextEditor ("name")->setText ("   ");
    f->presetBar.presetNameChosen (1);
    ASSERT_NE (f->dialog, nullptr);
    EXPECT_TRUE (f.listed().isEmpty());

    f.makeState (2);
    f.tick (6);
    EXPECT_EQ (f.label(), "Untitled *");
    f->dialog->getTextEditor ("name")->setText ("Live Set");
    f->presetBar.presetNameChosen (1);
    EXPECT_EQ (f->dialog, nullptr);
    EXPECT_EQ (f.label(), "Live Set");
    EXPECT_EQ (f.listed(), juce::StringArray ("Live Set.quillfern"));

    // The next save offers the current name; Cancel writes nothing.
    f->presetBar.savePresetAs();
    EXPECT_EQ (f->dialog->getTextEditorContents ("name"), "Live Set");
    f->presetBar.presetNameChosen (0);
    EXPECT_EQ (f->dialog, nullptr);

    // The menu lists the presets by file name ignoring case (" " sorts before "."), ticking
    // only the exact name.
    ASSERT_TRUE (f.save ("live set 2"));
    f.p->presetName = "live set";
    auto entries = entriesOf (f->presetBar.presetMenu (f.p->presetFiles()));
    ASSERT_EQ (entries.size(), 6u);
    EXPECT_EQ (entries[0].text, "live set 2");
    EXPECT_EQ (entries[1].text, "Live Set");
    EXPECT_FALSE (entries[0].ticked || entries[1].ticked);
    EXPECT_TRUE (entries[2].separator);
    EXPECT_EQ (entries[3].id, 1001);
    EXPECT_EQ (entries[4].text, "Clear everything");
    EXPECT_EQ (entries[5].text, "Show Presets Folder");
    f.p->presetName = "Live Set";
    EXPECT_TRUE (entriesOf (f->presetBar.presetMenu (f.p->presetFiles()))[1].ticked);

    entries = entriesOf (f->presetBar.presetMenu ({}));
    EXPECT_EQ (entries[0].text, "No presets yet");
    EXPECT_FALSE (entries[0].enabled);

    // Clearing with a plugin in a lane asks first; cancelling changes nothing.
    f.p->numLanes = 3;
    installPlugin (*f.p, 1, std::make_unique<FakeInstance> ("Echo"));
    const auto colours = f.p->colours;
    const auto before = f.state();
    f->presetBar.presetMenuChosen (f.p->presetFiles(), 1002);
    ASSERT_NE (f->dialog, nullptr);
    EXPECT_EQ (f->dialog->getName(), "Clear everything?");
    f->dialog->exitModalState (0);
    runMessageLoop (50);
    EXPECT_EQ (f.state(), before);

    f->presetBar.presetMenuChosen (f.p->presetFiles(), 1002);
    f->dialog->exitModalState (1);
    runMessageLoop (50);
    EXPECT_EQ (f.label(), "Untitled");
    EXPECT_EQ (f.p->numLanes.load(), 1);
    EXPECT_EQ (f.p->lanes[1].plugin, nullptr);
    EXPECT_EQ (f.p->colours, colours);
    EXPECT_EQ (f.p->patterns[0].steps[0].load(), 0u);

    for (auto* param : f.p->getParameters())
        EXPECT_NEAR (param->getValue(), param->getDefaultValue(), 1.0e-6f) << param->getName (40);
}

//==============================================================================
// While " *" shows, nothing replaces the state without asking: stepping, choosing a preset and
// clearing everything ask to save, discard or cancel, and go on only after a save or a discard.
TEST (Presets, UnsavedChangesAreSavedDiscardedOrKeptAsTheUserAnswers)
{
    PresetFixture f;
    auto& p = *f.p;
    f.makeState (1);
    ASSERT_TRUE (f.save ("A"));
    f.makeState (2);
    ASSERT_TRUE (f.save ("B"));
    const auto a = p.presetFolder().getChildFile ("A.quillfern");

    struct Action
    {
        const char* what;
        std::function<void()> start;
        const char* lands; // the preset name once it went on
    };

    const Action actions[] = {
        { "next preset", [&]
          { f->presetBar.stepPreset (1); },
          "B" },
        { "previous preset", [&]
          { f->presetBar.stepPreset (-1); },
          "B" },
        { "a preset from the menu", [&]
          { f->presetBar.presetMenuChosen (p.presetFiles(), 2); },
          "B" },
        { "clear everything", [&]
          { f->presetBar.presetMenuChosen (p.presetFiles(), 1002); },
          "Untitled" },
    };

    juce::uint32 edit = 0x100u;

    for (const auto& action : actions)
    {
        for (const juce::String answer : { "Cancel", "Discard", "Save" })
        {
            SCOPED_TRACE (juce::String (action.what) + ", " + answer);
            ASSERT_TRUE (f->presetBar.loadPresetFile (a));
            f.tick (ChangeTracker::graceLength + 6);
            p.patterns[3].steps[0] = ++edit; // and at once, before the refresh shows the mark, the action

            action.start();
            ASSERT_NE (f->dialog, nullptr);
            EXPECT_EQ (f->dialog->getName(), "Save changes?");
            EXPECT_EQ (dialogButtons (*f), juce::StringArray ({ "Save", "Discard", "Cancel" }));
            EXPECT_EQ (p.presetName, "A") << "nothing goes on before the answer";
            answerDialog (*f, answer);
            EXPECT_EQ (f->dialog, nullptr);

            if (answer == "Cancel")
            {
                EXPECT_EQ (f.label(), "A *");
                EXPECT_EQ (p.patterns[3].steps[0].load(), edit);
                continue;
            }

            EXPECT_EQ (f.label(), juce::String (action.lands));
            ASSERT_TRUE (p.loadPreset (a));
            EXPECT_EQ (p.patterns[3].steps[0].load() == edit, answer == "Save") << "the file holds the edit only when saved";
        }
    }

    // Unnamed, "Save" asks for a name first, saves under it and then goes on.
    f.tick (6);
    f->presetBar.clearEverything(); // nothing unsaved: cleared at once
    ASSERT_EQ (f.label(), "Untitled");
    p.patterns[3].steps[0] = 0xABCu;
    f.tick (6);
    ASSERT_EQ (f.label(), "Untitled *");

    f->presetBar.stepPreset (1);
    answerDialog (*f, "Save");
    ASSERT_NE (f->dialog, nullptr);
    EXPECT_EQ (f->dialog->getName(), "Save Preset");
    f->dialog->getTextEditor ("name")->setText ("Fresh");
    answerDialog (*f, "Save");
    EXPECT_EQ (f.listed(), juce::StringArray ({ "A.quillfern", "B.quillfern", "Fresh.quillfern" }));
    EXPECT_EQ (f.label(), "A") << "saved as Fresh, then stepped on past it";
    ASSERT_TRUE (p.loadPreset (p.presetFolder().getChildFile ("Fresh.quillfern")));
    EXPECT_EQ (p.patterns[3].steps[0].load(), 0xABCu);

    // Cancelling the name dialog goes nowhere.
    f.tick (6); // the editor sees the load above
    p.presetName = "Untitled";
    p.patterns[3].steps[0] = 0xDEFu;
    f.tick (6);
    f->presetBar.stepPreset (1);
    answerDialog (*f, "Save");
    answerDialog (*f, "Cancel");
    EXPECT_EQ (f.label(), "Untitled *");
    EXPECT_EQ (p.patterns[3].steps[0].load(), 0xDEFu);
}

// A project the host restores is unmodified only when it is what the preset it names holds on
// disk; otherwise its mark shows once its plugins have settled, whether the window was open
// during the restore or opened after it, and moving to another preset asks first.
TEST (Presets, ARestoredProjectIsMarkedWhenItDiffersFromItsPresetFile)
{
    struct Case
    {
        const char* what;
        bool saved, editedAfter;
        const char* name;
        bool marked;
    } cases[] {
        { "as its preset file holds it", true, false, "Groove", false },
        { "edited after its preset was saved", true, true, "Groove", true },
        { "named after no preset file", false, false, "Groove", true },
        { "untitled", false, false, "Untitled", true },
    };

    for (const auto& c : cases)
    {
        for (const bool openedAfter : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (openedAfter ? ", window opened after the restore" : ", window open"));
            PresetFixture f;
            f.makeState (3);
            ASSERT_TRUE (f.save ("Other"));

            if (c.saved)
            {
                ASSERT_TRUE (f.save (c.name));
            }

            if (c.editedAfter)
                f.p->patterns[0].steps[0] = 0x1u;

            f.p->presetName = c.name;
            const auto project = f.state();

            if (openedAfter)
                f.close();

            f.p->setStateInformation (project.getData(), (int) project.getSize());

            if (openedAfter)
                f.open();

            f.tick (ChangeTracker::graceLength + 6);
            EXPECT_EQ (f.label(), juce::String (c.name) + (c.marked ? " *" : ""));

            f->presetBar.stepPreset (1);
            EXPECT_EQ (f->dialog != nullptr, c.marked) << "asked before the project's state is replaced";

            if (f->dialog != nullptr)
                answerDialog (*f, "Cancel");
        }
    }
}
