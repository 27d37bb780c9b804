# Helpers for the build-time fixes to JUCE's sources (Vst3WrapperFix, Vst3HostFix, Lv2WrapperFix):
# each copies a framework file into the build folder with lines changed.

# Replaces `from` with `to` in the variable named `text_var`. Configuring fails when `from` is not
# in `file`, so a JUCE update cannot silently drop a fix; `fix` names the file holding it.
function(quillfern_patch text_var from to file fix)
    string(FIND "${${text_var}}" "${from}" at)

    if(at EQUAL -1)
        message(FATAL_ERROR "\"${from}\" not found in ${file}; "
                            "check whether this JUCE version still needs ${fix}")
    endif()

    string(REPLACE "${from}" "${to}" patched "${${text_var}}")
    set(${text_var} "${patched}" PARENT_SCOPE)
endfunction()

# Puts `replacement` in the place of `original` among the sources a JUCE module target gives
# whoever links it; configuring fails when `original` is not one of them.
function(quillfern_replace_module_source target original replacement fix)
    get_target_property(sources ${target} INTERFACE_SOURCES)
    list(FIND sources "${original}" at)

    if(at EQUAL -1)
        message(FATAL_ERROR "${fix}: ${original} is not among the sources of ${target}")
    endif()

    list(REMOVE_AT sources ${at})
    list(INSERT sources ${at} "${replacement}")
    set_property(TARGET ${target} PROPERTY INTERFACE_SOURCES "${sources}")
endfunction()

# Writes `text` to `file`, touching it only when it changes, so nothing rebuilds needlessly.
function(quillfern_write_if_changed file text)
    file(WRITE "${file}.new" "${text}")
    configure_file("${file}.new" "${file}" COPYONLY)
endfunction()
