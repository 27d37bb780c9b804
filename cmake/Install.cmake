# Where `cmake --install` puts Quillfern, laid out as Linux hosts and desktops look for it:
#   lib/vst3/Quillfern.vst3, lib/lv2/Quillfern.lv2   the plugin bundles (each with its scanner)
#   bin/quillfern, bin/quillfern-render              the standalone app and the render command,
#   bin/quillfern-scan                               with the scanner they start beside them
#   share/applications, share/icons/hicolor          the standalone app's desktop entry and icon
#   share/man/man1                                   manual pages
#   share/doc/quillfern                              README, licence, changelog
# The plugin folders are lib/vst3 and lib/lv2 under every prefix, not the multiarch library
# folder: those are the folders VST3 and LV2 hosts search (/usr/lib/vst3, /usr/local/lib/lv2, ...).

include(GNUInstallDirs)

set(QUILLFERN_VST3_INSTALL_DIR "lib/vst3")
set(QUILLFERN_LV2_INSTALL_DIR "lib/lv2")
set(QUILLFERN_DOC_INSTALL_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/quillfern")

# Directories made by the install get the usual permissions whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The release date: the one under this version's heading in CHANGELOG.md ("## 0.1.1 – 2027-01-04").
file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" quillfern_release_heading ENCODING UTF-8
     REGEX "^## \\[?${PROJECT_VERSION}\\]?[^0-9].*[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]")
if(quillfern_release_heading MATCHES "([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])")
    set(QUILLFERN_RELEASE_DATE "${CMAKE_MATCH_0}")
else()
    message(WARNING "CHANGELOG.md has no heading for version ${PROJECT_VERSION}: add one with its date")
    string(TIMESTAMP QUILLFERN_RELEASE_DATE "%Y-%m-%d" UTC)
endif()

# The bundles go in whole, the scanner copied into each at build time included, so a bundle
# copied anywhere else still finds its scanner.
foreach(format VST3 LV2)
    string(TOLOWER ${format} folder)
    install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Quillfern_${format},JUCE_PLUGIN_ARTEFACT_FILE>>"
            DESTINATION "${QUILLFERN_${format}_INSTALL_DIR}"
            USE_SOURCE_PERMISSIONS)
endforeach()

# `cmake --install --strip` (and the packages) strip the programs; the bundles' binaries are
# installed as files of a folder, so they are stripped here.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(binary
                \"${QUILLFERN_VST3_INSTALL_DIR}/Quillfern.vst3/Contents/x86_64-linux/Quillfern.so\"
                \"${QUILLFERN_VST3_INSTALL_DIR}/Quillfern.vst3/Contents/x86_64-linux/quillfern-scan\"
                \"${QUILLFERN_LV2_INSTALL_DIR}/Quillfern.lv2/libQuillfern.so\"
                \"${QUILLFERN_LV2_INSTALL_DIR}/Quillfern.lv2/quillfern-scan\")
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${binary}\"
                            RESULT_VARIABLE stripped)
            if(NOT stripped EQUAL 0)
                message(FATAL_ERROR \"could not strip \${binary}\")
            endif()
        endforeach()
    endif()")

# The standalone app is `quillfern` on the command line and in the desktop entry.
install(PROGRAMS "$<TARGET_FILE:Quillfern_Standalone>" DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME quillfern)
install(TARGETS quillfern-render quillfern-scan RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quillfern\")
    endif()")

install(FILES packaging/quillfern.desktop DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/applications")
foreach(size 16 32 48 64 128 256)
    install(FILES resources/icons/quillfern-${size}.png
            DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps"
            RENAME quillfern.png)
endforeach()

# Manual pages, dated with the release and compressed as Debian keeps them.
find_program(QUILLFERN_GZIP gzip REQUIRED)
foreach(page quillfern quillfern-render quillfern-scan)
    configure_file(packaging/${page}.1.in "${PROJECT_BINARY_DIR}/man/${page}.1" @ONLY)
    execute_process(COMMAND "${QUILLFERN_GZIP}" -9nf "${PROJECT_BINARY_DIR}/man/${page}.1" -c
                    OUTPUT_FILE "${PROJECT_BINARY_DIR}/man/${page}.1.gz")
    install(FILES "${PROJECT_BINARY_DIR}/man/${page}.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()

install(FILES README.md LICENSE CHANGELOG.md DESTINATION "${QUILLFERN_DOC_INSTALL_DIR}")
