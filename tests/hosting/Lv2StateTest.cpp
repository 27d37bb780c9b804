#include "hosting/BuiltBundles.h"
#include "hosting/LilvHost.h"

#include <atomic>
#include <thread>

// The built Quillfern.lv2 bundle saved by a host from a thread of its own, as Ardour saves a
// session from its GUI thread, while the host's process thread runs blocks and the plugin's own
// message thread goes on with its work: here, the lanes' plugins loading after a restore, each
// created through its module's factory on that thread.

#ifdef QF_FIXTURE_GAIN
namespace
{
const std::string quillfernUri = "https://quillfern.org/plugins/quillfern";
const std::string stateKey = quillfernUri + ":StateString";
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int numLanes = 8;

juce::File lv2BundleFolder() { return juce::File (QUILLFERN_LV2_PATH).getParentDirectory(); }

// A state whose eight lanes each host the gain fixture, from a copy of its bundle that only this
// test loads, described by the scanner process. Saving describes the hosted plugins, which hands
// the module's factory the bundle's host context, and the factory keeps it after the bundle has
// gone: a test loading the same module in this process afterwards would be handed a dead one.
juce::MemoryBlock eightLanesState (const juce::File& folder)
{
    const auto copy = folder.getChildFile (juce::File (QF_FIXTURE_GAIN).getFileName());
    juce::MemoryBlock state;

    if (! juce::File (QF_FIXTURE_GAIN).copyDirectoryTo (copy))
    {
        ADD_FAILURE() << "cannot copy the gain fixture to " << copy.getFullPathName();
        return state;
    }

    qf::PluginScanner scanner;
    const auto examined = scanner.examine ("VST3", { copy.getFullPathName() });

    if (examined.types.size() != 1)
    {
        ADD_FAILURE() << "the scanner did not describe the gain fixture";
        return state;
    }

    QuillfernProcessor original;
    original.numLanes = numLanes;

    for (size_t lane = 0; lane < (size_t) numLanes; ++lane)
    {
        original.patterns[0].steps[lane] = 0x55555555u;
        original.lanes[lane].description = examined.types.getFirst();
    }

    original.getStateInformation (state);
    return state;
}

// Gone with everything in it at the end of the test; a module loaded from it stays loaded.
struct TemporaryFolder
{
    ~TemporaryFolder() { file.deleteRecursively(); }

    const juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quillfern-lv2-state", "");
};

struct SavedLanes
{
    int named = 0;  // lanes naming the fixture
    int loaded = 0; // of them, lanes whose plugin was in and gave its own state
};

// What a saved state says of its lanes; nothing for text that is not a whole state.
SavedLanes lanesOf (const std::string& saved)
{
    juce::MemoryBlock block;
    block.fromBase64Encoding (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    SavedLanes lanes;

    if (xml == nullptr || xml->getIntAttribute ("numLanes") != numLanes)
        return lanes;

    if (auto* list = xml->getChildByName ("LANES"))
    {
        for (auto* lane : list->getChildIterator())
        {
            if (auto* plugin = lane->getChildByName ("PLUGIN"); plugin != nullptr && plugin->getStringAttribute ("name") == "Fixture Gain")
            {
                ++lanes.named;
                lanes.loaded += lane->getStringAttribute ("state").getLargeIntValue() > 0 ? 1 : 0; // the length before the "."
            }
        }
    }

    return lanes;
}

// Runs silent blocks on a thread of its own, as a host's process thread does, except while
// paused: an LV2 host restores a plugin only while no block runs.
class ProcessThread
{
public:
    explicit ProcessThread (qftest::LilvHost& h) : host (h), thread ([this]
                                                                     { run(); }) {}

    ~ProcessThread()
    {
        stopping = true;
        thread.join();
    }

    template <typename Action>
    void whilePaused (Action&& action)
    {
        paused = true;

        while (! idle.load())
            std::this_thread::yield();

        action();
        paused = false;
    }

private:
    void run()
    {
        juce::AudioBuffer<float> in (4, blockSize), out (2, blockSize);
        in.clear();

        while (! stopping.load())
        {
            if (paused.load())
            {
                idle = true;
                std::this_thread::yield();
                continue;
            }

            idle = false;
            host.run (in.getArrayOfReadPointers(), out.getArrayOfWritePointers(), blockSize);
        }
    }

    qftest::LilvHost& host;
    std::atomic<bool> stopping { false }, paused { false }, idle { false };
    std::thread thread;
};
} // namespace

// Each save while the lanes load is a whole state naming all eight lanes' plugins, and the
// process survives it. A save from the host's thread must not run beside the message thread's
// work: a lane between a restore's unload and its reload would save as empty, and describing a
// hosted VST3 plugin, which hands its module's factory that instance's host context and releases
// the one the factory held, would free the context an instance being created on the message
// thread had just been given, corrupting the heap.
TEST (Lv2State, SavesFromTheHostsThreadWhileTheLanesLoad)
{
    const TemporaryFolder folder;
    ASSERT_TRUE (folder.file.createDirectory());
    const auto state = eightLanesState (folder.file);
    ASSERT_GT (state.getSize(), 0u);
    const auto text = state.toBase64Encoding().toStdString();

    qftest::LilvHost host (lv2BundleFolder().getFullPathName().toStdString(), quillfernUri, sampleRate, blockSize);
    ASSERT_TRUE (host.error().empty()) << host.error();

    int whole = 0, saves = 0;

    {
        ProcessThread process (host);
        const auto start = juce::Time::getMillisecondCounter();

        for (int restore = 0; restore < 12 && juce::Time::getMillisecondCounter() - start < 4000; ++restore)
        {
            process.whilePaused ([&]
                                 { EXPECT_TRUE (host.restoreState (stateKey, text)) << host.error(); });

            for (int i = 0; i < 20; ++i, ++saves)
                whole += lanesOf (host.saveState (stateKey)).named == numLanes ? 1 : 0;
        }

        // The last restore's plugins all arrive, with every block still running.
        for (int waited = 0; waited < 10000 && lanesOf (host.saveState (stateKey)).loaded < numLanes; waited += 10)
            juce::Thread::sleep (10);
    }

    EXPECT_EQ (whole, saves);
    EXPECT_EQ (lanesOf (host.saveState (stateKey)).loaded, numLanes);
}
#endif
