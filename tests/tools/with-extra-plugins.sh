#!/bin/sh
# Runs a command on what looks like a musician's machine: besides zam-plugins, the plugin folders
# the processor searches hold plugins of other makers, the way a DAW or other packages install
# them. The extra plugins exist only inside a private mount namespace for the command, so nothing
# is installed on the machine and other processes see the folders unchanged. Needs root.
#
#   tests/tools/with-extra-plugins.sh build/tests/quillfern_tests --gtest_filter='PluginBrowser*'
#
# What it adds:
#   /usr/lib/lv2        "ACE Fake Compressor" by "Fake DAW Community" and the instrument "ACE Fake Synth"
#   /usr/local/lib/lv2  "Local Echo", which names no maker, and "ZamNoise", a zam effect that
#                       Debian's package lacks, as a build of newer zam-plugins would add
#   /usr/lib/vst3       "Broken Thing.vst3", a bundle without a library, which cannot be opened
#   /usr/local/lib/vst3 "Aardvark Delay.vst3" and "FakeVendor/Fake Verb.vst3", working copies of
#                       zam effects under other names, one of them in a vendor's subfolder
set -eu

if [ "$#" -eq 0 ]; then
    echo "usage: $0 command [argument...]" >&2
    exit 2
fi

world=$(mktemp -d /tmp/qf-extra-plugins-XXXXXX)
trap 'rm -rf "$world"' EXIT

# An LV2 bundle copied from a zam one under a new identity: every URI, the name, and the maker
# (an empty maker drops the maintainer block) change; `class` replaces the plugin's class.
lv2_copy() { # source-bundle target-bundle uri name maker class
    cp -a "$1" "$2"
    old=$(sed -n 's/^<\(urn:zamaudio:[A-Za-z0-9]*\)>$/\1/p' "$2/manifest.ttl" | head -n 1)
    for ttl in "$2"/*.ttl; do
        sed -i -e "s|$old|$3|g" "$ttl"
    done
    dsp=$(ls "$2"/*_dsp.ttl)
    sed -i -e "s|doap:name \"[^\"]*\"|doap:name \"$4\"|" -e "s|a lv2:[A-Za-z]*Plugin, lv2:Plugin|a $6, lv2:Plugin|" "$dsp"

    if [ -n "$5" ]; then
        sed -i -e "s|foaf:name \"Damien Zammit\"|foaf:name \"$5\"|" "$dsp"
    else
        sed -i -e '/doap:maintainer \[/,/\] ;/d' "$dsp"
    fi
}

# A VST3 bundle copied under another name; its library is found by the bundle's name.
vst3_copy() { # source-bundle target-bundle
    mkdir -p "$(dirname "$2")"
    cp -a "$1" "$2"
    name=$(basename "$2" .vst3)
    mv "$2/Contents/x86_64-linux/$(basename "$1" .vst3).so" "$2/Contents/x86_64-linux/$name.so"
}

mkdir -p "$world/lib" "$world/local"
cp -a /usr/lib/lv2 /usr/lib/vst3 "$world/lib/"
cp -a /usr/local/lib/. "$world/local/"
mkdir -p "$world/local/lv2" "$world/local/vst3"

lv2_copy /usr/lib/lv2/ZamComp.lv2 "$world/lib/lv2/a-fake-comp.lv2" "urn:fakedaw:comp" "ACE Fake Compressor" "Fake DAW Community" "lv2:CompressorPlugin"
lv2_copy /usr/lib/lv2/ZamComp.lv2 "$world/lib/lv2/a-fake-synth.lv2" "urn:fakedaw:synth" "ACE Fake Synth" "Fake DAW Community" "lv2:InstrumentPlugin"
lv2_copy /usr/lib/lv2/ZamDelay.lv2 "$world/local/lv2/local-echo.lv2" "urn:fakelocal:echo" "Local Echo" "" "lv2:DelayPlugin"
lv2_copy /usr/lib/lv2/ZamGate.lv2 "$world/local/lv2/ZamNoise.lv2" "urn:zamaudio:ZamNoise" "ZamNoise" "Damien Zammit" "lv2:GatePlugin"
mkdir -p "$world/lib/vst3/Broken Thing.vst3/Contents/x86_64-linux"
vst3_copy /usr/lib/vst3/ZamDelay.vst3 "$world/local/vst3/Aardvark Delay.vst3"
vst3_copy /usr/lib/vst3/ZamVerb.vst3 "$world/local/vst3/FakeVendor/Fake Verb.vst3"

unshare --mount --propagation private sh -eu -c '
    world=$1
    shift
    mount --bind "$world/lib/lv2" /usr/lib/lv2
    mount --bind "$world/lib/vst3" /usr/lib/vst3
    mount --bind "$world/local" /usr/local/lib
    "$@"
' sh "$world" "$@"
