// A host that loads the built Quillfern.vst3 bundle, puts a zam compressor with its sidechain in
// a lane, and counts the heap calls Quillfern's own binary makes while it processes: none are
// allowed. It exports its operator new and delete (see CMakeLists.txt), so the plugin's calls
// reach them, and defines the malloc family, which any executable interposes.
//
//   quillfern_vst3_allocation_host <Quillfern.vst3>     exits 0 when no allocation was seen

#include "AllocationCounting.h"
#include "IsolatedHome.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <dlfcn.h>
#include <link.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

// Where the code of the shared object holding `symbolAddress` is mapped.
bool findCodeRange (void* symbolAddress, std::uintptr_t& begin, std::uintptr_t& end)
{
    Dl_info info {};

    if (dladdr (symbolAddress, &info) == 0)
        return false;

    struct Search
    {
        std::uintptr_t base, begin = 0, end = 0;
    } search { reinterpret_cast<std::uintptr_t> (info.dli_fbase) };

    // dl_iterate_phdr takes a plain function pointer, so the lambda captures nothing and reaches
    // the search through the data argument.
    dl_iterate_phdr ([] (dl_phdr_info* object, size_t, void* data)
                     {
        auto& s = *static_cast<Search*> (data);

        for (int i = 0; i < object->dlpi_phnum; ++i)
        {
            const auto& header = object->dlpi_phdr[i];
            const auto start = object->dlpi_addr + header.p_vaddr;

            // With a base of 0x7f0000000000, a p_vaddr of 0x1000 and a p_memsz of 0x5000, the
            // range becomes 0x7f0000001000 to 0x7f0000006000.
            if (header.p_type == PT_LOAD && (header.p_flags & PF_X) != 0 && s.base >= object->dlpi_addr
                && object->dlpi_addr == s.base)
            {
                s.begin = start;
                s.end = start + header.p_memsz;
                // A non-zero return ends the walk over the loaded objects.
                return 1;
            }
        }

        return 0; },
                     &search);

    begin = search.begin;
    end = search.end;
    return end > begin;
}

// The saved state of a Quillfern with ZamComp in lane 0, its sidechain fed, all steps on.
juce::MemoryBlock stateWithZamComp()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, "/usr/lib/vst3/ZamComp.vst3");

    if (types.isEmpty())
        return {};

    juce::XmlElement xml ("Quillfern");
    xml.setAttribute ("numLanes", 1);

    for (auto [id, value] : { std::pair { "l0_sidechain", 1.0 }, std::pair { "l0_on", 1.0 } })
    {
        auto* param = xml.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
    }

    auto* lane = xml.createNewChildElement ("LANES")->createNewChildElement ("LANE");
    lane->setAttribute ("index", 0);
    // The new parent element takes ownership of the description's XML, hence the release.
    lane->addChildElement (types[0]->createXml().release());

    auto* pattern = xml.createNewChildElement ("PATTERNS")->createNewChildElement ("P");
    // 4294967295 is 2^32 - 1, so all 32 bits are set.
    pattern->setAttribute ("steps", "4294967295");

    juce::MemoryBlock saved;
    juce::AudioProcessor::copyXmlToBinary (xml, saved);
    return saved;
}

// Holds the transport position that run updates before each block.
struct PlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

// Returns 2 when the set-up fails, 1 when a heap call was counted and 0 when none was. The comma
// expressions print the message first and then yield the 2.
int run (const juce::String& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle);

    if (types.size() != 1)
        return std::fprintf (stderr, "cannot describe %s\n", bundle.toRawUTF8()), 2;

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], rate, block, error);

    if (plugin == nullptr)
        return std::fprintf (stderr, "cannot load: %s\n", error.toRawUTF8()), 2;

    // The buses are enabled before preparing, so the sidechain's channels are part of the layout
    // and of the channel totals that size the buffer below.
    plugin->enableAllBuses();
    plugin->prepareToPlay (rate, block);

    const auto state = stateWithZamComp();
    plugin->setStateInformation (state.getData(), (int) state.getSize());

    // ZamComp's state is back once the lane's plugin has loaded, inside Quillfern.
    for (int waited = 0; waited < 5000; waited += 20)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    PlayHead playHead;
    playHead.info.setBpm (120.0);
    playHead.info.setIsPlaying (true);
    plugin->setPlayHead (&playHead);

    const auto library = juce::File (bundle).getChildFile ("Contents/x86_64-linux/" + juce::File (bundle).getFileNameWithoutExtension() + ".so");
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so the range
    // found is that of the running plugin. The reference it adds is given back by dlclose.
    auto* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
    std::uintptr_t begin = 0, end = 0;

    if (handle == nullptr || ! findCodeRange (dlsym (handle, "GetPluginFactory"), begin, end))
        return std::fprintf (stderr, "cannot find the plugin's code\n"), 2;

    // One buffer carries input in and output back, so it needs the larger of the two channel
    // counts.
    juce::AudioBuffer<float> buffer (juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), block);
    juce::MidiBuffer midi;
    double ppq = 0.0;

    auto process = [&] (int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            // The previous block's output sits in the buffer, so the input sines are written
            // afresh, each channel at a higher frequency than the one before.
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int s = 0; s < block; ++s)
                    buffer.setSample (ch, s, 0.25f * std::sin (0.01f * (float) (s + 1) * (float) (ch + 1)));

            playHead.info.setPpqPosition (ppq);
            plugin->processBlock (buffer, midi);
            // Drops any MIDI the plugin put out, which would otherwise be its input in the next
            // block.
            midi.clear();
            // 512 * 120 / (60 * 48000) moves the position on by about 0.0213 quarter notes per
            // block.
            ppq += block * 120.0 / (60.0 * rate);
        }
    };

    // Work done only in the first blocks stays out of the count.
    process (20); // warm up

    qftest::heap::callerBegin = begin;
    qftest::heap::callerEnd = end;
    qftest::heap::Counts counts;

    {
        // The counter lives just for the 100 measured blocks, and its counts are copied out before
        // it goes.
        qftest::heap::Counter counter;
        process (100);
        counts = counter.get();
    }

    // An end of 0 leaves the caller range empty again.
    qftest::heap::callerEnd = 0;
    dlclose (handle);

    std::printf ("inputs %d, outputs %d, buses in %d; in 100 blocks Quillfern made %d new, %d delete, %d malloc-family, %d free\n",
                 plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels(), plugin->getBusCount (true),
                 counts.news, counts.deletes, counts.mallocs, counts.frees);

    plugin->releaseResources();
    // playHead is declared after plugin and so is destroyed first; the plugin must not keep a
    // pointer to it.
    plugin->setPlayHead (nullptr);
    // Releasing memory while processing fails the run just as allocating does.
    return counts.allocations() == 0 && counts.releases() == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return std::fprintf (stderr, "usage: %s <Quillfern.vst3>\n", argv[0]), 2;

    const auto home = qftest::isolateHome ("quillfern-allocation-host");
    int result = 2;

    {
        // This scope shuts JUCE down after run has destroyed the plugin and before the temporary
        // home is deleted.
        const juce::ScopedJuceInitialiser_GUI gui;
        result = run (argv[1]);
    }

    home.deleteRecursively();
    return result;
}
