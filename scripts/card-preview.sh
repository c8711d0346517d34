# shellcheck shell=bash
# Sourced by scripts/run (bash): the card-output stand-in with its preview
# window, so that a first start shows what goes on air.
#
# start_card_preview: when no card-output program runs in this namespace
# (PAVRIN_SHM_NAMESPACE) and PAVRIN_NO_PREVIEW is not 1, starts
# `PavrinControlPanel --window` (through PATH) in the background, says so in
# one line and waits until it has made or opened the layers, so that the
# program then opens them as it opens a card's. It sets preview_pid to the
# stand-in's process id, or to nothing when it started none. A stand-in that
# ends before it is ready is reported in one more line; the program's own
# start then starts the card-output program as it always does.
#
# A card-output program runs when the stand-in's lock file,
# $XDG_RUNTIME_DIR/<namespace>PavrinControlPanel.lock, is locked. Needs
# XDG_RUNTIME_DIR set, as scripts/run sets it.

card_output_runs() {
  local lock="$XDG_RUNTIME_DIR/${PAVRIN_SHM_NAMESPACE:-}PavrinControlPanel.lock"
  # A lock file that was never made (or is no plain file) is held by no one.
  [ -f "$lock" ] && [ ! -L "$lock" ] || return 1
  ! flock -n "$lock" true
}

start_card_preview() {
  preview_pid=""
  if [ "${PAVRIN_NO_PREVIEW:-}" = 1 ] || card_output_runs; then
    return 0
  fi
  local ready="$XDG_RUNTIME_DIR/${PAVRIN_SHM_NAMESPACE:-}PavrinControlPanel.ready"
  rm -f "$ready"
  echo "run: no card-output program runs; starting its stand-in with a preview window (PavrinControlPanel --window; PAVRIN_NO_PREVIEW=1 leaves it out)"
  PavrinControlPanel --window >"$ready" &
  preview_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^ready ' "$ready" 2>/dev/null && return 0
    kill -0 "$preview_pid" 2>/dev/null || break
    sleep 0.05
  done
  local code=0
  if kill -0 "$preview_pid" 2>/dev/null; then
    echo "run: PavrinControlPanel --window is not ready after 5 s; the program starts without waiting for it"
    return 0
  fi
  wait "$preview_pid" || code=$?
  echo "run: PavrinControlPanel --window ended (exit code $code); the program starts the card-output program itself"
  preview_pid=""
}
