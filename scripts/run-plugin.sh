#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, installs Tonwick.vst3 into ~/.vst3 and runs
# it in the project's own VST3 host: a tone plays through it in real time for a few seconds
# (--seconds 0: until Ctrl+C), and under a display its editor opens. With --stream the host
# presses the editor's Start Streaming button and a test listener joins over loopback;
# --remote does the same in REMOTE mode against the relay in TONWICK_RELAY_URL, and
# --test-relay against a relay of the host's own on loopback. Without a display these run
# under a virtual one (xvfb-run).
#
# Usage: scripts/run-plugin.sh [tonwick-host options, e.g. --seconds 10 --channels 6 --rate 96000 --stream]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" --target Tonwick_VST3 tonwick-host

bundle="$(find "$root/build/plugin/Tonwick_artefacts" -maxdepth 3 -type d -name Tonwick.vst3 | head -n 1)"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Tonwick.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Tonwick.vst3"

host=("$root/build/tests/host/tonwick-host" "$@" "$HOME/.vst3/Tonwick.vst3")
for arg in "$@"; do
    if { [ "$arg" = "--stream" ] || [ "$arg" = "--remote" ] || [ "$arg" = "--test-relay" ]; } && [ -z "${DISPLAY:-}" ]; then
        exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${host[@]}"
    fi
done
exec "${host[@]}"
