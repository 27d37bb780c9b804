#!/usr/bin/env bash
# Installs Quillfern for the current user alone, without root:
#   the plugins           ~/.vst3/Quillfern.vst3, ~/.lv2/Quillfern.lv2
#   the programs          ~/.local/bin/quillfern, quillfern-render, quillfern-scan
#   the desktop entry     ~/.local/share/applications/quillfern.desktop
#   its icon and manuals  ~/.local/share/icons/hicolor/*/apps, ~/.local/share/man/man1
#
#   scripts/install.sh              builds if needed (in build/), then installs
#   scripts/install.sh --uninstall  removes exactly what the last install put there
#
# QUILLFERN_BUILD_DIR names another build folder. The list of what was installed, with the
# folders the install had to make, is kept in ~/.local/share/quillfern/installed.txt.
# Presets and settings (~/.config/Application Support/Quillfern) are never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

build=${QUILLFERN_BUILD_DIR:-build}
data_home=$HOME/.local/share
bin_dir=$HOME/.local/bin
record_dir=$data_home/quillfern
record=$record_dir/installed.txt
user=${USER:-$(id -un)}

# Paths are kept relative to HOME in the record, so a moved record cannot point elsewhere.
relative() { printf '%s\n' "${1#"$HOME"/}"; }

uninstall() {
    if [ ! -f "$record" ]; then
        echo "Quillfern is not installed for $user (no ~/$(relative "$record")): nothing removed."
        return 0
    fi

    local files=0 kind path
    local -a folders=()
    while IFS=' ' read -r kind path; do
        [ -n "$path" ] || continue
        case "$path" in /* | *..*) continue ;; esac # only what lies inside HOME
        case "$kind" in
            file | bundle)
                if [ -e "$HOME/$path" ] || [ -L "$HOME/$path" ]; then
                    rm -rf "${HOME:?}/$path"
                    files=$((files + 1))
                fi
                ;;
            folder) folders+=("$path") ;;
        esac
    done <"$record"
    rm -f "$record"

    # The folders the install made go too, deepest first, when nothing else was put in them.
    local i
    folders+=("$(relative "$record_dir")")
    for ((i = ${#folders[@]} - 1; i >= 0; i--)); do
        rmdir "$HOME/${folders[i]}" 2>/dev/null || true
    done

    echo "Removed Quillfern for $user: $files plugin bundles and files, and the folders the install made."
    echo "Your presets and settings in ~/.config/Application Support/Quillfern are kept."
}

install_for_user() {
    if [ ! -f "$build/CMakeCache.txt" ]; then
        # Building needs Debian's packages (installed through sudo when any is missing);
        # the install itself writes only inside HOME.
        scripts/install-deps.sh
        echo "Configuring a Release build in $build/ ..."
        cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    echo "Building in $build/ (only what changed) ..."
    cmake --build "$build" --target Quillfern_VST3 Quillfern_LV2 Quillfern_Standalone quillfern-render quillfern-scan >/dev/null

    # The install rules lay out the tree once; the pieces are then copied where a user's
    # hosts and desktop look.
    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' EXIT
    cmake --install "$build" --prefix "$stage" --strip >/dev/null

    # A reinstall first removes the previous one, so nothing stale is left behind.
    if [ -f "$record" ]; then
        uninstall >/dev/null
    fi

    local -a entries=()
    make_folder() { # makes a folder and its parents, noting the ones that were not there
        local folder=$1 missing=()
        while [ ! -d "$folder" ]; do
            missing=("$folder" "${missing[@]}")
            folder=$(dirname "$folder")
        done
        local f
        for f in "${missing[@]}"; do
            mkdir "$f"
            entries+=("folder $(relative "$f")")
        done
    }
    put_bundle() { # source, destination folder
        make_folder "$2"
        rm -rf "${2:?}/$(basename "$1")"
        cp -R "$1" "$2/"
        entries+=("bundle $(relative "$2/$(basename "$1")")")
    }
    put_file() { # source, destination file
        make_folder "$(dirname "$2")"
        cp "$1" "$2"
        entries+=("file $(relative "$2")")
    }

    put_bundle "$stage/lib/vst3/Quillfern.vst3" "$HOME/.vst3"
    put_bundle "$stage/lib/lv2/Quillfern.lv2" "$HOME/.lv2"
    local program
    for program in quillfern quillfern-render quillfern-scan; do
        put_file "$stage/bin/$program" "$bin_dir/$program"
    done

    # The desktop starts the app by its full path: ~/.local/bin is not on every desktop's PATH.
    make_folder "$data_home/applications"
    sed "s|^Exec=quillfern\$|Exec=$bin_dir/quillfern|" "$stage/share/applications/quillfern.desktop" \
        >"$data_home/applications/quillfern.desktop"
    entries+=("file $(relative "$data_home/applications/quillfern.desktop")")

    local icon page
    for icon in "$stage"/share/icons/hicolor/*/apps/quillfern.png; do
        put_file "$icon" "$data_home/icons/hicolor/${icon#"$stage"/share/icons/hicolor/}"
    done
    for page in "$stage"/share/man/man1/*.1.gz; do
        put_file "$page" "$data_home/man/man1/$(basename "$page")"
    done

    make_folder "$record_dir"
    printf '%s\n' "${entries[@]}" >"$record"

    local version
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    echo "Installed Quillfern $version for $user:"
    echo "  plugins   ~/.vst3/Quillfern.vst3  ~/.lv2/Quillfern.lv2 (rescan plugins in your DAW)"
    echo "  programs  ~/.local/bin/quillfern  quillfern-render; the app is in your applications menu"
    case ":$PATH:" in
        *":$bin_dir:"*) ;;
        *) echo "  ~/.local/bin is not on your PATH: log in again, or add it to run the programs by name" ;;
    esac
    echo "Remove it again with: scripts/install.sh --uninstall"
}

case "${1:-}" in
    "") install_for_user ;;
    --uninstall) uninstall ;;
    -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' ;;
    *) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
esac
