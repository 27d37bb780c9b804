# Helpers for the build-time fixes to JUCE's sources (Vst3WrapperFix, Vst3HostFix): each copies a
# framework file into the build folder with a line changed.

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

# Writes `text` to `file`, touching it only when it changes, so nothing rebuilds needlessly.
function(quillfern_write_if_changed file text)
    file(WRITE "${file}.new" "${text}")
    configure_file("${file}.new" "${file}" COPYONLY)
endfunction()
