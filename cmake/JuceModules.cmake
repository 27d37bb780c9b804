# JUCE's modules compiled once into one static library. The module targets are INTERFACE
# libraries that add their sources to whoever links them, so they are linked PRIVATE here and
# their include paths and definitions are re-exported to Quillfern's code, the plugin wrappers,
# the tests and the test fixture plugins.
add_library(quillfern_juce STATIC)

target_link_libraries(quillfern_juce
    PRIVATE
        juce::juce_audio_basics
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_core
        juce::juce_data_structures
        juce::juce_dsp
        juce::juce_events
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_CURL_LINUX_DEPS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

target_compile_definitions(quillfern_juce
    PUBLIC
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_USE_CURL=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_ALSA=1
        JUCE_JACK=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_PLUGINHOST_AU=1
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

target_include_directories(quillfern_juce INTERFACE
    $<TARGET_PROPERTY:quillfern_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(quillfern_juce INTERFACE
    $<TARGET_PROPERTY:quillfern_juce,COMPILE_DEFINITIONS>)

set_target_properties(quillfern_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    VISIBILITY_INLINES_HIDDEN ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)

include(Vst3HostFix)
quillfern_fix_vst3_host()

# The framework's GIF decoder reads an array at a negative index while it decodes its own
# dragging-hand cursor on Linux: a harmless read inside the decoder's own object, but one that
# UndefinedBehaviorSanitizer would stop every run at. That one file may go on past a report;
# tests/sanitizers/ubsan.supp names this fault, and the test runner halts on any other.
if(QUILLFERN_SANITIZE OR (QUILLFERN_FUZZ AND QUILLFERN_FUZZ_SANITIZERS))
    set_source_files_properties("${JUCE_MODULES_DIR}/juce_graphics/juce_graphics.cpp"
        PROPERTIES COMPILE_OPTIONS "-fsanitize-recover=undefined")
endif()

# The LV2 libraries the framework bundles (serd, sord, lilv) call their sinks through pointers to
# functions of another type, which clang's function check reports as every processor loads the
# installed LV2 bundles: that check is left out of the file that compiles them.
if(QUILLFERN_FUZZ AND QUILLFERN_FUZZ_SANITIZERS)
    set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_processors/juce_audio_processors_lv2_libs.cpp"
        PROPERTIES COMPILE_OPTIONS "-fno-sanitize=function")
endif()
