#!/usr/bin/env bash
# Sets up and runs the client against the local development server: installs the
# packages, builds, starts the server on loopback with its seed users and stops it when
# the client ends (Ctrl-C ends both). With a display the windowed client opens with the
# login dialog ready for alice (13800000001 / alice123), and bob runs as a headless peer
# that answers every chat; without a display (or with log-in arguments) the headless
# demonstration runs instead.
#
#   [ZALVO_PASSWORD=PASSWORD] bash scripts/run.sh [--user NUMBER] [zalvo options...]
#
# Passwords go in ZALVO_PASSWORD, never in arguments: other users see a process's
# arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target zalvo

info=$(tools/devserver/devserver start --ns-base http://zalvo.invalid --sip --json | tail -1)
dir=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["dir"])' "$info")
server=$(python3 -c 'import json,sys; d=json.loads(sys.argv[1]); print("%s:%d" % (d["address"], d["c2s_port"]))' "$info")
cert=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1]).get("cert",""))' "$info")
# The seed chat room of the server's tenant, with every seed user in it.
room="dev@riduzezezozo.$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["domain"])' "$info")"
trap 'tools/devserver/devserver stop --dir "$dir" >/dev/null 2>&1 || true' EXIT
echo "development server on $server (data in $dir); seed users: 13800000001/alice123, 13800000002/bob123"

# Ends the background peer and fails when it died from a signal (a crash or an abort)
# instead of ending through its own exit.
stop_peer() {
  local pid=$1 status=0
  kill "$pid" 2>/dev/null || true
  wait "$pid" || status=$?
  if [ "$status" -gt 128 ]; then
    echo "the peer client (pid $pid) died from signal $((status - 128))" >&2
    return 1
  fi
}

# The client keeps its data under its own home, so it never touches the real one.
export HOME="${ZALVO_HOME:-$PWD/build/run-home}"
mkdir -p "$HOME"
export ZALVO_XMPP_CA_FILE="$cert"
# Without a sound card calls carry silence from a file instead.
if [ ! -d /dev/snd ] && [ -z "${ZALVO_SIP_AUDIO_FILE+set}" ]; then export ZALVO_SIP_AUDIO_FILE=""; fi
args=("$@")
if [ ${#args[@]} -eq 0 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  # bob answers every message, in private and in the seed room.
  mkdir -p "$HOME-bob"
  HOME="$HOME-bob" ZALVO_PASSWORD=bob123 build/bin/zalvo --server "$server" --user 13800000002 \
    --print-messages --echo --mark-read --print-rooms &
  bob=$!
  trap 'kill $bob 2>/dev/null || true; tools/devserver/devserver stop --dir "$dir" >/dev/null 2>&1 || true' EXIT
  # The login dialog logs in to this server, with alice's number filled in.
  docs="$HOME/Documents"
  mkdir -p "$docs/Zalvo/accounts"
  export XDG_DOCUMENTS_DIR="$docs"
  printf '[XmppServer]\nXmppServerAddr=%s;\n' "$server" > "$docs/Zalvo/accounts/serverConfig.ini"
  if ! grep -qs '^RecentUser=' "$docs/Zalvo/accounts/publicConfig.ini"; then
    printf '[Users]\nRecentUser=13800000001\n' >> "$docs/Zalvo/accounts/publicConfig.ini"
  fi
  echo "log in as 13800000001 / alice123; bob (13800000002) answers your messages"
  status=0
  build/bin/zalvo || status=$?
  trap 'tools/devserver/devserver stop --dir "$dir" >/dev/null 2>&1 || true' EXIT
  stop_peer "$bob" || status=1
  exit $status
fi
if [ ${#args[@]} -eq 0 ]; then
  # A conversation: bob answers every message, in private and in the seed room, and
  # every call; alice sends one of each, prints both replies, sees bob's presence and
  # calls bob for a few seconds.
  mkdir -p "$HOME-bob"
  HOME="$HOME-bob" ZALVO_PASSWORD=bob123 build/bin/zalvo --server "$server" --user 13800000002 \
    --print-messages --echo --mark-read --print-rooms --auto-answer &
  bob=$!
  trap 'kill $bob 2>/dev/null || true; tools/devserver/devserver stop --dir "$dir" >/dev/null 2>&1 || true' EXIT
  sleep 3  # bob registers his phone before alice calls
  export ZALVO_PASSWORD=alice123
  args=(--user 13800000001 --send-to bob --text "Hello Bob" --print-messages
        --room "$room" --room-text "Hello room" --print-presence --watch bob
        --call 13800000002 --call-actions "wait:3000,dtmf:1,wait:1000,hangup" --exit-after-calls 1)
fi
status=0
build/bin/zalvo --server "$server" "${args[@]}" || status=$?
if [ "$status" -gt 128 ]; then echo "the client died from signal $((status - 128))" >&2; fi
if [ -n "${bob:-}" ]; then
  trap 'tools/devserver/devserver stop --dir "$dir" >/dev/null 2>&1 || true' EXIT
  stop_peer "$bob" || status=1
fi
exit $status
