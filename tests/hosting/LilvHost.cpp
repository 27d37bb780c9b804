/*
 * Runs one LV2 plugin for tests, with lilv finding and instantiating it and the LV2 atom forge
 * writing its events. Construction does the whole set-up in one pass: library check, bundle
 * lookup, feature check, port discovery, instantiation and activation, and a failure at one step
 * stops the rest. Between blocks every event input holds an open sequence that the add functions
 * append to; a run closes those sequences, processes the block and opens fresh ones. Failures that
 * stop the host collect in one error string, which is not cleared again, so no block runs after
 * the first of them.
 */
#include "hosting/LilvHost.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace qftest
{
namespace
{
    // urid:map for the plugin and the host; the plugin may map from any of its threads.
    class UridMap
    {
    public:
        // The feature carries this object's address as its handle, so the map must stay where it
        // was built for as long as a plugin holds the feature.
        UridMap() : feature { this, &UridMap::mapUri } {}

        LV2_URID map (const char* uri)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // An entry already there is left alone, and the candidate number is worked out from
            // the size before insertion: the first URI gets 1, the second 2, and the first asked
            // for again still 1. Counting from 1 keeps 0 free, which LV2 reserves for no URID.
            const auto [it, added] = ids.try_emplace (uri, (LV2_URID) ids.size() + 1);
            return it->second;
        }

        LV2_URID_Map feature;

    private:
        // LV2 calls a plain C function, so the object is recovered from the handle stored in the
        // feature.
        static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridMap*> (handle)->map (uri); }

        std::mutex mutex;
        std::unordered_map<std::string, LV2_URID> ids;
    };

    // Room for an atom sequence, aligned as atoms must be.
    struct AtomBuffer
    {
        // Rounds up to whole 8-byte words: 8192 bytes take 1024 words, while 8193 take 1025 and
        // size() then reports 8200.
        explicit AtomBuffer (size_t bytes) : words ((bytes + 7) / 8) {}

        LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (words.data()); }
        uint8_t* bytes() { return reinterpret_cast<uint8_t*> (words.data()); }
        uint32_t size() const { return (uint32_t) (words.size() * 8); }

        // The storage is on the heap, so moving an AtomBuffer leaves the addresses handed out by
        // bytes() and sequence() valid.
        std::vector<uint64_t> words;
    };

    // An event input the host writes a sequence into for every block.
    struct InputSequence
    {
        InputSequence (uint32_t portIndex, size_t bytes) : index (portIndex), buffer (bytes) {}

        uint32_t index;
        AtomBuffer buffer;
        LV2_Atom_Forge forge {};
        // While the sequence is open the forge points at this frame, so an InputSequence must not
        // move between beginBlock() and the pop in run().
        LV2_Atom_Forge_Frame sequence {};
        // Frame of the latest event in this block; beginEvent() refuses an earlier one, since the
        // events of a sequence must be in time order.
        uint32_t lastFrame = 0;
    };

    // Whether the lilv this library calls is Debian's, and not a copy of the same names elsewhere.
    bool lilvIsTheSystemLibrary()
    {
        Dl_info info {};

        // dladdr finds the file that provides the address this library would really call; it
        // returns 0 when it finds none.
        if (dladdr (reinterpret_cast<void*> (&lilv_world_new), &info) == 0 || info.dli_fname == nullptr)
            return false;

        return std::string (info.dli_fname).find ("liblilv-0.so") != std::string::npos;
    }
} // namespace

struct LilvHost::Impl
{
    Impl (const std::string& lv2Path, const std::string& pluginUri, double sampleRate, int maxBlockLength)
        : maxBlock (maxBlockLength)
    {
        // The members below, world and feature list included, are already initialised when this
        // body runs. Each early return leaves `instance` null, which the methods that need a
        // running plugin check for.
        if (! lilvIsTheSystemLibrary())
        {
            error = "lilv calls do not reach Debian's liblilv-0.so";
            return;
        }

        LilvNode* path = lilv_new_string (world, lv2Path.c_str());
        // Set before lilv_world_load_all(), which would otherwise search the default LV2 folders.
        lilv_world_set_option (world, LILV_OPTION_LV2_PATH, path);
        lilv_node_free (path);
        lilv_world_load_all (world);

        LilvNode* uri = lilv_new_uri (world, pluginUri.c_str());
        // The plugin belongs to the world and not to the lookup node, so the node can be freed
        // while the plugin stays usable.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);

        if (plugin == nullptr)
        {
            error = "no plugin " + pluginUri + " in " + lv2Path;
            return;
        }

        // Ports are looked at only when the required features are met, and the plugin is
        // instantiated only when every port can be connected.
        if (checkRequiredFeatures() && findPorts())
            instantiate (sampleRate);
    }

    ~Impl()
    {
        // A non-null instance has also been activated, so it is deactivated before it is freed.
        // The world goes last because the plugin's description lives in it.
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }

        lilv_world_free (world);
    }

    bool checkRequiredFeatures()
    {
        LilvNodes* required = lilv_plugin_get_required_features (plugin);

        // Collects one line for each unsupported feature instead of stopping at the first, so a
        // single run names them all.
        LILV_FOREACH (nodes, i, required)
        {
            const std::string feature = lilv_node_as_uri (lilv_nodes_get (required, i));

            // The range stops one short of the end of `features`, whose last entry is the null
            // terminator the lambda would otherwise dereference.
            if (std::none_of (std::begin (features), std::end (features) - 1,
                              [&] (const LV2_Feature* f)
                              { return feature == f->URI; }))
                error += "unsupported required feature " + feature + "\n";
        }

        lilv_nodes_free (required);
        return error.empty();
    }

    bool findPorts()
    {
        LilvNode* audio = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* atom = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* input = lilv_new_uri (world, LV2_CORE__InputPort);
        LilvNode* minimumSize = lilv_new_uri (world, LV2_RESIZE_PORT__minimumSize);

        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        // Sized once for all ports and not resized afterwards: instantiate() hands the plugin the
        // addresses of these elements.
        controls.assign (numPorts, 0.0f);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, controls.data());

        // Sorts the ports by kind. Indices are visited in ascending order, so entry i of
        // audioInputs or audioOutputs is the i-th such port, which is how run() matches the
        // caller's channels.
        for (uint32_t index = 0; index < numPorts; ++index)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, index);
            const bool isInput = lilv_port_is_a (plugin, port, input);

            if (lilv_port_is_a (plugin, port, audio))
            {
                (isInput ? audioInputs : audioOutputs).push_back (index);
            }
            else if (lilv_port_is_a (plugin, port, control))
            {
                // lilv reports NaN for a port that declares no default; such a control starts at 0
                // instead.
                if (std::isnan (controls[index]))
                    controls[index] = 0.0f;
            }
            else if (lilv_port_is_a (plugin, port, atom) && (isInput || ! eventsOut.has_value()))
            {
                LilvNode* size = lilv_port_get (plugin, port, minimumSize);
                // The port's declared minimum counts only when it exceeds 8192: a request for 4096
                // still gets 8192 bytes, one for 65536 gets 65536.
                const auto bytes = std::max<size_t> (8192, size != nullptr ? (size_t) lilv_node_as_int (size) : 0);
                lilv_node_free (size);

                if (isInput)
                    eventInputs.push_back (std::make_unique<InputSequence> (index, bytes));
                else
                    eventsOut.emplace (index, AtomBuffer (bytes));
            }
            else
            {
                // A second event output also ends up here, because there is room for just one.
                error += "port " + std::to_string (index) + " is of a kind this host does not connect\n";
            }
        }

        for (auto* node : { audio, control, atom, input, minimumSize })
            lilv_node_free (node);

        if (lilv_plugin_has_latency (plugin))
            latencyPort = (int) lilv_plugin_get_latency_port_index (plugin);

        return error.empty();
    }

    void instantiate (double sampleRate)
    {
        instance = lilv_plugin_instantiate (plugin, sampleRate, features);

        if (instance == nullptr)
        {
            error = "the plugin did not instantiate";
            return;
        }

        // Every port first gets a float of its own, whatever its kind. Event ports are reconnected
        // to their buffers just below, and audio ports in run() before the plugin processes
        // anything.
        for (uint32_t index = 0; index < controls.size(); ++index)
            lilv_instance_connect_port (instance, index, &controls[index]);

        for (auto& in : eventInputs)
        {
            lilv_instance_connect_port (instance, in->index, in->buffer.bytes());
            // Initialising a forge looks up the atom types through the URID map, so it is done
            // once here; beginBlock() only resets the buffer.
            lv2_atom_forge_init (&in->forge, &urids.feature);
        }

        if (eventsOut.has_value())
            lilv_instance_connect_port (instance, eventsOut->first, eventsOut->second.bytes());

        positionsIn = eventsIn();
        // Opens the sequences before the first run, so events can be added as soon as construction
        // is over.
        beginBlock();
        lilv_instance_activate (instance);
    }

    // The first event input, which takes MIDI and parameter changes; nullptr without one.
    InputSequence* eventsIn() const { return eventInputs.empty() ? nullptr : eventInputs.front().get(); }

    // Starts every input sequence for the next block, empty.
    void beginBlock()
    {
        for (auto& in : eventInputs)
        {
            // Each block counts its frames from 0 again, so the order check starts over as well.
            in->lastFrame = 0;
            lv2_atom_forge_set_buffer (&in->forge, in->buffer.bytes(), in->buffer.size());
            // Leaves the sequence open for beginEvent() to append to. Unit 0 means the time stamps
            // are audio frames.
            lv2_atom_forge_sequence_head (&in->forge, &in->sequence, 0);
        }
    }

    // Starts an event in that input and returns its forge; nullptr when it cannot be added.
    LV2_Atom_Forge* beginEvent (InputSequence* in, uint32_t frame)
    {
        // Equal frames are accepted: 64, 64, 128 pass, and 100 after them is refused. The null
        // checks come first because `in` is dereferenced last.
        if (instance == nullptr || in == nullptr || frame < in->lastFrame)
        {
            error += "an event the plugin cannot take, or out of order, at frame " + std::to_string (frame) + "\n";
            return nullptr;
        }

        in->lastFrame = frame;

        // Writes the event's time stamp; the caller must write the event's body next. A result of
        // 0 means the buffer has no room for it.
        if (lv2_atom_forge_frame_time (&in->forge, frame) == 0)
        {
            error += "the input sequence is full\n";
            return nullptr;
        }

        return &in->forge;
    }

    LV2_URID map (const char* uri) { return urids.map (uri); }

    std::string error;
    int maxBlock;
    // Declared before `options` and `features`, whose initialisers map URIs and take its address;
    // members are initialised in declaration order.
    UridMap urids;
    // The options hand the plugin a pointer to this value, so it has to live as long as the
    // instance.
    int32_t maxBlockValue = maxBlock;

    // LV2 passes no count for the options: the zeroed second entry ends the list.
    const LV2_Options_Option options[2] {
        { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (LV2_ATOM__Int), &maxBlockValue },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
    };
    const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    // Carries no data; it is a promise that blocks stay within the maximum length, which run()
    // keeps by refusing longer ones.
    const LV2_Feature boundedBlocks { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // The null entry ends the list. The state calls pass the same list again.
    const LV2_Feature* features[4] { &mapFeature, &optionsFeature, &boundedBlocks, nullptr };

    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;

    std::vector<uint32_t> audioInputs, audioOutputs;
    std::vector<float> controls; // every port's value, read only for control ports
    // Held by pointer so that positionsIn and the open forge frames stay valid when the vector
    // grows.
    std::vector<std::unique_ptr<InputSequence>> eventInputs;
    InputSequence* positionsIn = nullptr; // where time:Position objects go
    std::optional<std::pair<uint32_t, AtomBuffer>> eventsOut;
    int latencyPort = -1;
};

LilvHost::LilvHost (const std::string& lv2Path, const std::string& pluginUri, double sampleRate, int maxBlockLength)
    : impl (std::make_unique<Impl> (lv2Path, pluginUri, sampleRate, maxBlockLength))
{
}

LilvHost::~LilvHost() = default;

const std::string& LilvHost::error() const { return impl->error; }

int LilvHost::numAudioInputs() const { return (int) impl->audioInputs.size(); }
int LilvHost::numAudioOutputs() const { return (int) impl->audioOutputs.size(); }

// The plugin writes its latency into the float connected to that port; the cast drops any
// fraction.
int LilvHost::latency() const { return impl->latencyPort >= 0 ? (int) impl->controls[(size_t) impl->latencyPort] : -1; }

bool LilvHost::restoreState (const std::string& key, const std::string& value)
{
    if (impl->instance == nullptr)
        return false;

    const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (impl->instance, LV2_STATE__interface));

    if (state == nullptr)
    {
        // Recording this also stops later blocks from running, whereas a restore that fails
        // further down only returns false.
        impl->error += "the plugin has no state interface\n";
        return false;
    }

    struct Property
    {
        LV2_URID key, type;
        // Refers to the caller's string, which outlives the restore call that reads it.
        const std::string& value;
    };

    const Property property { impl->map (key.c_str()), impl->map (LV2_ATOM__String), value };

    const auto retrieve = [] (LV2_State_Handle handle, uint32_t wanted, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
    {
        const auto& p = *static_cast<const Property*> (handle);

        // Null tells the plugin that the state holds no such property.
        if (wanted != p.key)
            return nullptr;

        *size = p.value.size() + 1; // an atom:String holds its terminating zero
        *type = p.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // The size set above counts the terminating zero, so "abc" is passed as 4 bytes.
        return p.value.c_str();
    };

    const auto status = state->restore (lilv_instance_get_handle (impl->instance), retrieve, const_cast<Property*> (&property),
                                        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, impl->features);
    return status == LV2_STATE_SUCCESS;
}

// Leaves `error` untouched on every path and maps URIs under the map's mutex, because blocks may
// be running on another thread meanwhile.
std::string LilvHost::saveState (const std::string& key)
{
    if (impl->instance == nullptr)
        return {};

    const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (impl->instance, LV2_STATE__interface));

    if (state == nullptr)
        return {};

    struct Saved
    {
        LV2_URID key, type;
        std::string value;
    };

    Saved saved { impl->map (key.c_str()), impl->map (LV2_ATOM__String), {} };

    const auto store = [] (LV2_State_Handle handle, uint32_t storedKey, const void* value, size_t size, uint32_t type, uint32_t) -> LV2_State_Status
    {
        auto& s = *static_cast<Saved*> (handle);

        // Other properties are dropped but still answered with success, so the plugin carries on
        // saving. The check on `size` keeps `size - 1` from wrapping round at 0.
        if (storedKey == s.key && type == s.type && value != nullptr && size > 0)
            s.value.assign (static_cast<const char*> (value), size - 1); // without its terminating zero

        return LV2_STATE_SUCCESS;
    };

    state->save (lilv_instance_get_handle (impl->instance), store, &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, impl->features);
    return saved.value;
}

bool LilvHost::sendPositionsTo (const std::string& portSymbol)
{
    LilvNode* symbol = lilv_new_string (impl->world, portSymbol.c_str());
    const LilvPort* port = lilv_plugin_get_port_by_symbol (impl->plugin, symbol);
    lilv_node_free (symbol);

    // An unknown symbol gives a null port and changes nothing.
    for (auto& in : impl->eventInputs)
        if (port != nullptr && in->index == lilv_port_get_index (impl->plugin, port))
            impl->positionsIn = in.get();

    // Naming the first event input itself also yields false, since positions then share it with
    // the parameter changes.
    return impl->positionsIn != impl->eventsIn();
}

void LilvHost::addPosition (std::uint32_t frame, const TimePosition& position)
{
    // When positions and parameter changes share an input they also share its frame order; with an
    // input each, the two are ordered separately.
    auto* f = impl->beginEvent (impl->positionsIn, frame);

    if (f == nullptr)
        return;

    auto& forge = *f;
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object (&forge, &object, 0, impl->map (LV2_TIME__Position));

    // Writes the key only for a field that is set and reports whether it did, so that a key is
    // followed by its value and an empty field leaves no trace in the object.
    const auto key = [&] (const auto& field, const char* uri)
    {
        if (field.has_value())
            lv2_atom_forge_key (&forge, impl->map (uri));
        return field.has_value();
    };

    if (key (position.frame, LV2_TIME__frame))
        lv2_atom_forge_long (&forge, *position.frame);
    if (key (position.speed, LV2_TIME__speed))
        lv2_atom_forge_float (&forge, *position.speed);
    if (key (position.bar, LV2_TIME__bar))
        lv2_atom_forge_long (&forge, *position.bar);
    if (key (position.barBeat, LV2_TIME__barBeat))
        lv2_atom_forge_float (&forge, *position.barBeat);
    if (key (position.beat, LV2_TIME__beat))
        lv2_atom_forge_double (&forge, *position.beat);
    if (key (position.beatsPerBar, LV2_TIME__beatsPerBar))
        lv2_atom_forge_float (&forge, *position.beatsPerBar);
    if (key (position.beatUnit, LV2_TIME__beatUnit))
        lv2_atom_forge_int (&forge, *position.beatUnit);
    if (key (position.beatsPerMinute, LV2_TIME__beatsPerMinute))
        lv2_atom_forge_float (&forge, *position.beatsPerMinute);

    // Closes the object; left open, the next event would be counted as part of it.
    lv2_atom_forge_pop (&forge, &object);
}

void LilvHost::addParameterChange (std::uint32_t frame, const std::string& parameterUri, float value)
{
    // Goes to the first event input even after sendPositionsTo() has moved the positions
    // elsewhere.
    auto* f = impl->beginEvent (impl->eventsIn(), frame);

    if (f == nullptr)
        return;

    auto& forge = *f;
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object (&forge, &object, 0, impl->map (LV2_PATCH__Set));
    lv2_atom_forge_key (&forge, impl->map (LV2_PATCH__property));
    lv2_atom_forge_urid (&forge, impl->map (parameterUri.c_str()));
    lv2_atom_forge_key (&forge, impl->map (LV2_PATCH__value));
    lv2_atom_forge_float (&forge, value);
    lv2_atom_forge_pop (&forge, &object);
}

void LilvHost::run (const float* const* inputs, float* const* outputs, std::uint32_t numFrames)
{
    auto& host = *impl;

    // Checked before the next test, so a block that is too long is itself not run. An early return
    // leaves the outputs as the caller passed them.
    if (numFrames > (uint32_t) host.maxBlock)
        host.error += "a block longer than the plugin was told of\n";

    if (host.instance == nullptr || ! host.error.empty())
        return;

    for (auto& in : host.eventInputs)
        lv2_atom_forge_pop (&in->forge, &in->sequence);

    // An output sequence says how much room it has; the plugin writes its events over it.
    if (host.eventsOut.has_value())
    {
        auto* out = host.eventsOut->second.sequence();
        out->atom.type = host.map (LV2_ATOM__Chunk);
        // Set again for every block, because the plugin has overwritten it with the size of its
        // own events. An 8192-byte buffer offers 8184, the atom's 8-byte header not being counted.
        out->atom.size = host.eventsOut->second.size() - (uint32_t) sizeof (LV2_Atom);
    }

    // Connected anew for every block, since the caller may pass different buffers each time.
    for (size_t i = 0; i < host.audioInputs.size(); ++i)
        lilv_instance_connect_port (host.instance, host.audioInputs[i], const_cast<float*> (inputs[i]));

    for (size_t i = 0; i < host.audioOutputs.size(); ++i)
        lilv_instance_connect_port (host.instance, host.audioOutputs[i], outputs[i]);

    lilv_instance_run (host.instance, numFrames);
    // Drops the events the plugin has just read and opens the sequences for those of the next
    // block.
    host.beginBlock();
}
} // namespace qftest
