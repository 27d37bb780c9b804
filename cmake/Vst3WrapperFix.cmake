# JUCE 7.0.5's VST3 wrapper copies a channel mapping, a std::vector inside, for every input bus
# on every block (`const auto mapping = map[busIndex];` in setUpInputChannels): with the main and
# sidechain buses, two allocations and two frees per block on the host's audio thread. Later
# JUCE versions take a reference. The header is copied into the build folder with that one line
# changed, and the copy's folder goes ahead of the JUCE modules on the plugin's include path.
include(JucePatch)

function(quillfern_fix_vst3_wrapper target)
    set(relative juce_audio_processors/format_types/juce_VST3Common.h)
    set(original "${JUCE_MODULES_DIR}/${relative}")
    set(fixed_dir "${CMAKE_BINARY_DIR}/juce-fixed")
    set(copying "const auto mapping = map[busIndex];")
    set(referring "const auto& mapping = map[busIndex];")

    if(NOT EXISTS "${original}")
        message(FATAL_ERROR "VST3 wrapper fix: ${original} not found")
    endif()

    file(READ "${original}" text)
    quillfern_patch(text "${copying}" "${referring}" "${original}" cmake/Vst3WrapperFix.cmake)
    quillfern_write_if_changed("${fixed_dir}/${relative}" "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")

    target_include_directories(${target} BEFORE PRIVATE "${fixed_dir}")
endfunction()
