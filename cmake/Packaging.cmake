# The Debian package and a .tar.gz of the same tree: `cpack` in the build folder (or the
# `package` target) writes both; `cpack -G DEB` writes the package alone. Both hold what
# `cmake --install` installs, under /usr.

set(CPACK_PACKAGE_NAME "quillfern")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Quillfern")
set(CPACK_PACKAGE_CONTACT "Quillfern developers <dev@quillfern.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://quillfern.org")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "step-gated plugin lanes for your DAW (VST3, LV2, standalone)")
set(CPACK_PACKAGE_DESCRIPTION "\
Quillfern is an audio effect that holds up to 16 other plugin effects in lanes
and switches each lane's effect in and out on a 32-step grid that plays in time
with your DAW's transport: stutters, gated reverbs, rhythmic filters and
drop-outs, drawn as steps instead of automation.
.
Each lane has a gate envelope, three steps modes (cut the effect, gate its
input, or switch the plugin on and off), blend, gain, pan, a sidechain feed
and eight knobs that follow the hosted plugin's controls, moved by a drawn
curve or an LFO. Twelve patterns are chosen by MIDI notes. Latency is
compensated throughout.
.
This package holds the VST3 and LV2 plugins (found at once by Ardour, jalv,
Carla, Qtractor, Reaper, Bitwig and other Linux hosts), the standalone app
with its own transport, JACK transport or MIDI clock, and quillfern-render,
which plays an audio file through a saved Quillfern state offline.")
set(CPACK_PACKAGE_FILE_NAME "quillfern-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_THREADS 0)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_LICENSE "GPL-3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The libraries the binaries link come from dpkg-shlibdeps; the framework opens the X
# libraries itself when it shows a window, so those are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1")
# JACK for the standalone app, a font for the window's text.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0, fonts-dejavu-core | fonts-freefont-ttf")

# Debian keeps a package's licence terms in copyright and its history, in Debian's own form
# and compressed, in changelog.gz beside the other documents.
execute_process(COMMAND date -u -R -d "${QUILLFERN_RELEASE_DATE} 12:00" OUTPUT_VARIABLE QUILLFERN_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(packaging/debian/changelog.in "${PROJECT_BINARY_DIR}/debian/changelog" @ONLY)
execute_process(COMMAND "${QUILLFERN_GZIP}" -9nc "${PROJECT_BINARY_DIR}/debian/changelog"
                OUTPUT_FILE "${PROJECT_BINARY_DIR}/debian/changelog.gz")
install(FILES packaging/debian/copyright "${PROJECT_BINARY_DIR}/debian/changelog.gz"
        DESTINATION "${QUILLFERN_DOC_INSTALL_DIR}")

include(CPack)
