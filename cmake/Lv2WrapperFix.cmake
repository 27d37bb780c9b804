# Two faults of JUCE 7.0.5's LV2 wrapper, mended in a copy of it that the LV2 plugin compiles in
# place of the original (later JUCE versions still have the first):
#
# - Its play head forgets the transport at the start of every block and learns it again only
#   from a time:Position in that block. LV2 hosts send one when the transport starts, stops,
#   locates or changes tempo and expect the plugin to carry the position forward, so the plugin
#   saw a stopped transport in Ardour and jalv. It also read the musical position from time:beat
#   alone, which Ardour and jalv never send (they send the bar and the beat within it). The
#   play head of src/transport/Lv2WrapperPlayHead.inl takes its place.
# - Its one event input carries MIDI, parameter changes and the transport together. Ardour feeds
#   an event input that takes MIDI only when the track has MIDI for it, so on an audio track the
#   plugin heard of no transport at all. A second event input, "transport", takes time:Position
#   alone, which Ardour feeds on every track; it comes last, so no existing port moves, and hosts
#   may leave it unconnected.
# - The plugin's description gives a choice or stepped parameter's scale points as values from 0
#   to 1 while its range is in plain units, so hosts showed every choice as its first. The points
#   are written in the range's units, as later JUCE versions do.
# - It gives the maintainer's e-mail as `<address>`, which hosts read as a file beside the bundle
#   (and as the bundle's own folder when there is no address): a mailto: address when there is
#   one, nothing when there is none.
#
# The module's unity file includes the wrapper by a relative path, which no include path can
# override: both are copied into the build folder, and the copy of the unity file takes the
# original's place among the LV2 wrapper's sources.
include(JucePatch)

function(quillfern_fix_lv2_wrapper)
    set(module_dir "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
    set(fixed_dir "${CMAKE_BINARY_DIR}/juce-fixed/lv2-client")
    set(wrapper_source "${module_dir}/LV2/juce_LV2_Client.cpp")
    set(unity_source "${module_dir}/juce_audio_plugin_client_LV2.cpp")
    set(play_head "${CMAKE_SOURCE_DIR}/src/transport/Lv2WrapperPlayHead.inl")
    set(this_fix cmake/Lv2WrapperFix.cmake)

    file(READ "${wrapper_source}" wrapper)

    # The play head class, from its first line to its last, becomes the project's own.
    set(class_start "class PlayHead : public AudioPlayHead\n{")
    set(class_end "    JUCE_LEAK_DETECTOR (PlayHead)\n};\n")
    string(FIND "${wrapper}" "${class_start}" start)
    string(FIND "${wrapper}" "${class_end}" end)

    if(start EQUAL -1 OR end LESS start)
        message(FATAL_ERROR "The LV2 wrapper's PlayHead class was not found in ${wrapper_source}; "
                            "check whether this JUCE version still needs ${this_fix}")
    endif()

    string(LENGTH "${class_end}" end_length)
    math(EXPR after "${end} + ${end_length}")
    string(SUBSTRING "${wrapper}" 0 ${start} before_class)
    string(SUBSTRING "${wrapper}" ${after} -1 after_class)
    set(wrapper "${before_class}#include \"${play_head}\"\n${after_class}")

    quillfern_patch(wrapper
        "#include <fstream>\n"
        "#include <fstream>\n\n#include \"transport/RunningPosition.h\"\n"
        "${wrapper_source}" ${this_fix})
    quillfern_patch(wrapper
        "        playHead.invalidate();\n"
        "        playHead.startBlock (numSteps);\n"
        "${wrapper_source}" ${this_fix})
    quillfern_patch(wrapper
        [=["\t\trdf:value " << value << " ;\n"]=]
        [=["\t\trdf:value " << [&] { if (auto* ranged = dynamic_cast<const RangedAudioParameter*> (&param)) return ranged->convertFrom0to1 (value); return value; }() << " ;\n"]=]
        "${wrapper_source}" ${this_fix})

    quillfern_patch(wrapper
        [=["\t\tfoaf:mbox <" JucePlugin_ManufacturerEmail "> ;\n"]=]
        [=[<< (sizeof (JucePlugin_ManufacturerEmail) > 1 ? "\t\tfoaf:mbox <mailto:" JucePlugin_ManufacturerEmail "> ;\n" : "") <<]=]
        "${wrapper_source}" ${this_fix})

    # The transport's own event input: its port, its connection, its events and its description.
    quillfern_patch(wrapper
        [=[enum class PortKind { seqInput, seqOutput, latencyOutput, freeWheelingInput, enabledInput };]=]
        [=[enum class PortKind { seqInput, seqOutput, latencyOutput, freeWheelingInput, enabledInput, transportInput };]=]
        "${wrapper_source}" ${this_fix})
    quillfern_patch(wrapper
        [=[            enabled = static_cast<float*> (data);
        }
]=]
        [=[            enabled = static_cast<float*> (data);
        }
        else if (port == indices.getPortIndexFor (PortKind::transportInput))
        {
            transportData = static_cast<const LV2_Atom_Sequence*> (data);
        }
]=]
        "${wrapper_source}" ${this_fix})
    quillfern_patch(wrapper
        [=[    void prepareToWrite()
]=]
        [=[    template <typename Callback>
    void forEachTransportEvent (Callback&& callback)
    {
        if (transportData != nullptr && transportData->atom.type == mLV2_ATOM__Sequence)
            for (const auto* event : lv2_shared::SequenceIterator { lv2_shared::SequenceWithSize { transportData } })
                callback (event);
    }

    void prepareToWrite()
]=]
        "${wrapper_source}" ${this_fix})
    quillfern_patch(wrapper
        [=[    const LV2_Atom_Sequence* inputData = nullptr;
]=]
        [=[    const LV2_Atom_Sequence* inputData = nullptr;
    const LV2_Atom_Sequence* transportData = nullptr;
]=]
        "${wrapper_source}" ${this_fix})
    quillfern_patch(wrapper
        [=[        processor->setNonRealtime (ports.isFreeWheeling());
]=]
        [=[        ports.forEachTransportEvent ([&] (const LV2_Atom_Event* event) { playHead.readNewInfo (event); });

        processor->setNonRealtime (ports.isFreeWheeling());
]=]
        "${wrapper_source}" ${this_fix})
    quillfern_patch(wrapper
        [=["\t\tlv2:index " << indices.getPortIndexFor (PortKind::enabledInput) << " ;\n"
              "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
]=]
        [=["\t\tlv2:index " << indices.getPortIndexFor (PortKind::enabledInput) << " ;\n"
              "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
              "\t] , [\n"
              "\t\ta lv2:InputPort , atom:AtomPort ;\n"
              "\t\tatom:bufferType atom:Sequence ;\n"
              "\t\tatom:supports time:Position ;\n"
              "\t\tlv2:index " << indices.getPortIndexFor (PortKind::transportInput) << " ;\n"
              "\t\tlv2:symbol \"transport\" ;\n"
              "\t\tlv2:name \"Transport\" ;\n"
              "\t\tlv2:portProperty lv2:connectionOptional , pprop:notOnGUI ;\n"
]=]
        "${wrapper_source}" ${this_fix})
    quillfern_write_if_changed("${fixed_dir}/LV2/juce_LV2_Client.cpp" "${wrapper}")

    file(READ "${unity_source}" unity)
    quillfern_patch(unity
        "#include \"LV2/juce_LV2_Client.cpp\""
        "#include \"${fixed_dir}/LV2/juce_LV2_Client.cpp\""
        "${unity_source}" ${this_fix})
    quillfern_write_if_changed("${fixed_dir}/juce_audio_plugin_client_LV2.cpp" "${unity}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${wrapper_source}" "${unity_source}")

    quillfern_replace_module_source(juce_audio_plugin_client_LV2 "${unity_source}"
                                    "${fixed_dir}/juce_audio_plugin_client_LV2.cpp" ${this_fix})

    # Ardour hands its LV2 event buffers over aligned to 4 bytes only (its buffer keeps three
    # 32-bit words before the sequence), and the wrapper and LV2's own headers read them through
    # 8-byte aligned structs. That costs nothing on the processors this builds for, but a
    # sanitizer build would stop at Ardour's first block, so the wrapper is not checked for it.
    if(QUILLFERN_SANITIZE)
        set_source_files_properties("${fixed_dir}/juce_audio_plugin_client_LV2.cpp"
                                    PROPERTIES COMPILE_OPTIONS "-fno-sanitize=alignment")
    endif()
endfunction()
