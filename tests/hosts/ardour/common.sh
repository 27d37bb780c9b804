# Shared by the Ardour checks: sourced, not run.

# Exits with status 2 naming the first of its arguments that does not exist.
require_files() {
    local needed
    for needed in "$@"; do
        [[ -e $needed ]] || { echo "missing $needed (build the project into $build first)" >&2; exit 2; }
    done
}

# Exits with status 2 naming the first of its commands that is not on PATH.
require_commands() {
    local command
    for command in "$@"; do
        command -v "$command" > /dev/null || { echo "missing $command" >&2; exit 2; }
    done
}

# Everything goes to a temporary folder `work`, which is also HOME and the XDG folders for
# Ardour, its scanner and Quillfern, so that no settings of the user's are read or written.
# Ardour finds the bundles of `bundles` through VST3_PATH and LV2_PATH; logs go to `log`. The
# folder goes when the script ends, unless `keep` is 1.
make_work_folder() {
    work=$(mktemp -d /tmp/quillfern-ardour-XXXXXX)
    trap 'if [[ $keep == 1 ]]; then echo "kept $work"; else rm -rf "$work"; fi' EXIT
    export HOME=$work/home
    export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
    export VST3_PATH=$bundles/VST3
    export LV2_PATH=$bundles/LV2
    log=$work/log
    mkdir -p "$log"
}
