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
# $XDG_RUNTIME_DIR/<namespace>PavrinControlPanel.lock, is locked, and also
# when a layer has a reader of another kind: its ReadIndex moves within
# 200 ms, or another process holds its objects open (seen in /proc). A
# second reader on the same ring would split the frames with the first, so
# then no preview is started, and the script says why. Needs
# XDG_RUNTIME_DIR set, as scripts/run sets it.

card_output_runs() {
  local lock="$XDG_RUNTIME_DIR/${PAVRIN_SHM_NAMESPACE:-}PavrinControlPanel.lock"
  # A lock file that was never made (or is no plain file) is held by no one.
  [ -f "$lock" ] && [ ! -L "$lock" ] || return 1
  ! flock -n "$lock" true
}

# The shared-memory folder and the objects of layer N in this namespace.
card_layer_objects() {
  local dir=/dev/shm n="$1"
  printf '%s\n' "$dir/${PAVRIN_SHM_NAMESPACE:-}PavrinMap${n}" "$dir/${PAVRIN_SHM_NAMESPACE:-}PavrinMap${n}Data"
}

# Prints the first layer that has a reader, with why; nothing when none has.
card_layer_reader() {
  local n obj header before after pid
  for n in 0 1 2 3; do
    header="$(card_layer_objects "$n" | sed -n 2p)"
    [ -f "$header" ] || continue
    for obj in $(card_layer_objects "$n"); do
      [ -e "$obj" ] || continue
      for pid in $(awk -v o="$obj" '$NF == o { print FILENAME; nextfile }' /proc/[0-9]*/maps 2>/dev/null | cut -d/ -f3); do
        [ "$pid" = "$$" ] && continue
        echo "layer $n: its objects are held by process $pid"
        return 0
      done
      pid="$(find /proc/[0-9]*/fd -maxdepth 1 -lname "$obj" 2>/dev/null | grep -v "^/proc/$$/" | head -n 1 | cut -d/ -f3 || true)"
      if [ -n "$pid" ]; then
        echo "layer $n: its objects are held by process $pid"
        return 0
      fi
    done
    before="$(od -An -tu1 -j5 -N1 "$header" 2>/dev/null || true)"
    sleep 0.2
    after="$(od -An -tu1 -j5 -N1 "$header" 2>/dev/null || true)"
    if [ -n "$before" ] && [ "$before" != "$after" ]; then
      echo "layer $n: its ReadIndex moves"
      return 0
    fi
  done
  return 1
}

start_card_preview() {
  preview_pid=""
  if [ "${PAVRIN_NO_PREVIEW:-}" = 1 ] || card_output_runs; then
    return 0
  fi
  local reader
  if reader="$(card_layer_reader)"; then
    echo "run: a card-output program reads the layers ($reader); no preview is started"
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
