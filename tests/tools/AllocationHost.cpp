// A host that loads a built Quillfern bundle (VST3 or LV2), puts a zam compressor of the same
// format with its sidechain in a lane, and counts the heap calls Quillfern's own binary makes
// while it processes: none are allowed. It exports its operator new and delete (see
// CMakeLists.txt), so the plugin's calls reach them, and defines the malloc family, which any
// executable interposes.
//
//   quillfern_allocation_host <Quillfern.vst3 | Quillfern.lv2>     exits 0 when no allocation was seen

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

    dl_iterate_phdr ([] (dl_phdr_info* object, size_t, void* data)
                     {
        auto& s = *static_cast<Search*> (data);

        for (int i = 0; i < object->dlpi_phnum; ++i)
        {
            const auto& header = object->dlpi_phdr[i];
            const auto start = object->dlpi_addr + header.p_vaddr;

            if (header.p_type == PT_LOAD && (header.p_flags & PF_X) != 0 && s.base >= object->dlpi_addr
                && object->dlpi_addr == s.base)
            {
                s.begin = start;
                s.end = start + header.p_memsz;
                return 1;
            }
        }

        return 0; },
                     &search);

    begin = search.begin;
    end = search.end;
    return end > begin;
}

const juce::String lv2Uri = "https://quillfern.org/plugins/quillfern";

// The bundle's format, with the bundle's folder searched when it is LV2.
std::unique_ptr<juce::AudioPluginFormat> formatFor (const juce::String& bundle)
{
    if (! bundle.endsWith (".lv2"))
        return std::make_unique<juce::VST3PluginFormat>();

    auto lv2 = std::make_unique<juce::LV2PluginFormat>();
    lv2->searchPathsForPlugins (juce::FileSearchPath (juce::File (bundle).getParentDirectory().getFullPathName()), true, false);
    return lv2;
}

// The saved state of a Quillfern with ZamComp in lane 0, its sidechain fed, and ZaMaximX2 in
// lane 1, whose latency shows when the lanes have loaded; all steps on.
juce::MemoryBlock stateWithZamPlugins (juce::AudioPluginFormat& format)
{
    const bool isLv2 = format.getName() == "LV2";
    juce::XmlElement xml ("Quillfern");
    xml.setAttribute ("numLanes", 2);

    for (auto [id, value] : { std::pair { "l0_sidechain", 1.0 }, std::pair { "l0_on", 1.0 }, std::pair { "l1_on", 1.0 } })
    {
        auto* param = xml.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
    }

    auto* lanes = xml.createNewChildElement ("LANES");

    for (const juce::String name : { "ZamComp", "ZaMaximX2" })
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, isLv2 ? "urn:zamaudio:" + name : "/usr/lib/vst3/" + name + ".vst3");

        if (types.isEmpty())
            return {};

        auto* lane = lanes->createNewChildElement ("LANE");
        lane->setAttribute ("index", lanes->getNumChildElements() - 1);
        lane->addChildElement (types[0]->createXml().release());
    }

    auto* pattern = xml.createNewChildElement ("PATTERNS")->createNewChildElement ("P");
    pattern->setAttribute ("steps", "4294967295,4294967295");

    juce::MemoryBlock saved;
    juce::AudioProcessor::copyXmlToBinary (xml, saved);

    // A VST3 host keeps the plugin's state as its component's state, in the framework's wrapper.
    if (! isLv2)
    {
        juce::XmlElement wrapper ("VST3PluginState");
        wrapper.createNewChildElement ("IComponent")->addTextElement (saved.toBase64Encoding());
        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (wrapper, hostState);
        return hostState;
    }

    // An LV2 host keeps a plugin's state as text, which Quillfern fills with its own in base64.
    const auto text = "<urn:quillfern:allocations> a <http://lv2plug.in/ns/ext/presets#Preset> ;\n"
                      "  <http://lv2plug.in/ns/lv2core#appliesTo> <" +
                      lv2Uri + "> ;\n"
                               "  <http://lv2plug.in/ns/ext/state#state> [ <" +
                      lv2Uri + ":StateString> \"" + saved.toBase64Encoding() + "\" ] .\n";
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

struct PlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

int run (const juce::String& bundle)
{
    const auto format = formatFor (bundle);
    const bool isLv2 = format->getName() == "LV2";
    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile (types, isLv2 ? lv2Uri : bundle);

    if (types.size() != 1)
        return std::fprintf (stderr, "cannot describe %s\n", bundle.toRawUTF8()), 2;

    juce::String error;
    auto plugin = format->createInstanceFromDescription (*types[0], rate, block, error);

    if (plugin == nullptr)
        return std::fprintf (stderr, "cannot load: %s\n", error.toRawUTF8()), 2;

    plugin->enableAllBuses();
    plugin->prepareToPlay (rate, block);

    const auto state = stateWithZamPlugins (*format);
    plugin->setStateInformation (state.getData(), (int) state.getSize());

    PlayHead playHead;
    playHead.info.setBpm (120.0);
    playHead.info.setIsPlaying (true);
    plugin->setPlayHead (&playHead);

    juce::AudioBuffer<float> buffer (juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), block);
    juce::MidiBuffer midi;
    double ppq = 0.0;

    auto process = [&] (int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int s = 0; s < block; ++s)
                    buffer.setSample (ch, s, 0.25f * std::sin (0.01f * (float) (s + 1) * (float) (ch + 1)));

            playHead.info.setPpqPosition (ppq);
            plugin->processBlock (buffer, midi);
            midi.clear();
            ppq += block * 120.0 / (60.0 * rate);
        }
    };

    // The lanes' plugins load on the message thread inside Quillfern; ZaMaximX2's latency then
    // reaches the host (an LV2 host reads it after processing).
    for (int waited = 0; waited < 10000 && plugin->getLatencySamples() == 0; waited += 20)
    {
        process (1);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    if (plugin->getLatencySamples() == 0)
        return std::fprintf (stderr, "the lanes' plugins did not load\n"), 2;

    const auto name = juce::File (bundle).getFileNameWithoutExtension() + ".so";
    const auto library = isLv2 ? juce::File (bundle).getChildFile ("lib" + name) : juce::File (bundle).getChildFile ("Contents/x86_64-linux/" + name);
    auto* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
    std::uintptr_t begin = 0, end = 0;

    if (handle == nullptr || ! findCodeRange (dlsym (handle, isLv2 ? "lv2_descriptor" : "GetPluginFactory"), begin, end))
        return std::fprintf (stderr, "cannot find the plugin's code\n"), 2;

    process (20); // warm up

    qftest::heap::callerBegin = begin;
    qftest::heap::callerEnd = end;
    qftest::heap::Counts counts;

    {
        qftest::heap::Counter counter;
        process (100);
        counts = counter.get();
    }

    qftest::heap::callerEnd = 0;
    dlclose (handle);

    std::printf ("%s: inputs %d, outputs %d, buses in %d, latency %d; in 100 blocks Quillfern made %d new, %d delete, %d malloc-family, %d free\n",
                 format->getName().toRawUTF8(), plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels(), plugin->getBusCount (true),
                 plugin->getLatencySamples(), counts.news, counts.deletes, counts.mallocs, counts.frees);

    plugin->releaseResources();
    plugin->setPlayHead (nullptr);
    return counts.allocations() == 0 && counts.releases() == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return std::fprintf (stderr, "usage: %s <Quillfern.vst3 | Quillfern.lv2>\n", argv[0]), 2;

    const auto home = qftest::isolateHome ("quillfern-allocation-host");
    int result = 2;

    {
        const juce::ScopedJuceInitialiser_GUI gui;
        result = run (argv[1]);
    }

    home.deleteRecursively();
    return result;
}
