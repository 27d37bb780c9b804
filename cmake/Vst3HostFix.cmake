# JUCE 7.0.5's VST3 host can call into a deleted plugin instance. Each instance gives the plugin's
# factory its host context (IPluginFactory3::setHostContext) and never takes it back, so the
# context of the last instance of a plugin outlives the instance. A restart the plugin requested
# from a thread of its own (a latency change, say) is handled on the message thread later, and
# when the instance was removed meanwhile the context reaches it through its stale `plugin`
# pointer. Every callback of the context already returns early while `plugin` is null, so the
# instance's cleanup now sets it to null.
#
# The module's unity file includes the host code by a relative path, which no include path can
# override: both are copied into the build folder, their relative includes pointed back at the
# JUCE modules, and the copy of the unity file takes the original's place among the module's
# sources.
include(JucePatch)

function(quillfern_fix_vst3_host)
    set(module_dir "${JUCE_MODULES_DIR}/juce_audio_processors")
    set(fixed_dir "${CMAKE_BINARY_DIR}/juce-fixed/vst3-host")
    set(host_source "${module_dir}/format_types/juce_VST3PluginFormat.cpp")
    set(unity_source "${module_dir}/juce_audio_processors.cpp")

    file(READ "${host_source}" host)
    quillfern_patch(host
        "        jassert (plugin == nullptr);\n        plugin = instance;"
        "        jassert (plugin == nullptr || instance == nullptr);\n        plugin = instance;"
        "${host_source}" cmake/Vst3HostFix.cmake)
    quillfern_patch(host
        "        holder->terminate();\n"
        "        holder->terminate();\n        holder->host->setPlugin (nullptr); // the factory may keep the context alive\n"
        "${host_source}" cmake/Vst3HostFix.cmake)
    string(REGEX REPLACE "#include \"([^\"]+)\"" "#include \"${module_dir}/format_types/\\1\"" host "${host}")
    quillfern_write_if_changed("${fixed_dir}/juce_VST3PluginFormat.cpp" "${host}")

    file(READ "${unity_source}" unity)
    string(REGEX REPLACE "#include \"([^\"]+)\"" "#include \"${module_dir}/\\1\"" unity "${unity}")
    quillfern_patch(unity
        "#include \"${module_dir}/format_types/juce_VST3PluginFormat.cpp\""
        "#include \"${fixed_dir}/juce_VST3PluginFormat.cpp\""
        "${unity_source}" cmake/Vst3HostFix.cmake)
    quillfern_write_if_changed("${fixed_dir}/juce_audio_processors.cpp" "${unity}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${host_source}" "${unity_source}")

    quillfern_replace_module_source(juce_audio_processors "${unity_source}" "${fixed_dir}/juce_audio_processors.cpp"
                                    cmake/Vst3HostFix.cmake)
endfunction()
