#!/usr/bin/env bash
# The Debian package, made as an engineer makes it (scripts/package, a
# Release build of its own), checked from the outside:
# - its control fields (dpkg-deb -f): name, version (the one --version
#   prints), architecture, and a Depends that names Qt 6, FFmpeg's
#   libraries, GStreamer and its plug-ins, SQLite and the fonts;
# - its contents (dpkg-deb -c): the six programs and a manual page of each,
#   the desktop entry and its icon, the documentation, and nothing else (no test, benchmark or fuzz
#   program);
# - unpacked into a temporary root (dpkg-deb -x): no RPATH or RUNPATH in any
#   program and no path of the source or build tree in any file; pavrin-reg
#   --help, pavrin-frames on a small PNG and pavrin-logo --version run from
#   there, with only that root's bin and the system's folders on PATH and no
#   LD_LIBRARY_PATH, and each exits 0;
# - lintian, where it is installed, finds no error (its warnings are shown)
#   and no program without a manual page.
#
#   tests/package_test.sh SOURCE_DIR WORK_DIR
#
# WORK_DIR holds the package's build folder (kept, so that a later run
# builds only what changed) and the unpacked root. PAVRIN_JOBS sets the
# number of build jobs.
set -euo pipefail

source_dir=$(realpath "$1")
work=$(realpath -m "$2")
mkdir -p "$work"
build="$work/build"
root="$work/root"
failures=0
fail() { echo "package_test: FAILED: $*"; failures=$((failures + 1)); }
pass() { echo "package_test: ok: $*"; }

started=$SECONDS
PAVRIN_PACKAGE_BUILD_DIR="$build" "$source_dir/scripts/package"
echo "package_test: the package was made in $((SECONDS - started)) s"
shopt -s nullglob
debs=("$build"/pavrin-logo_*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || { echo "package_test: FAILED: expected one package in $build, found ${#debs[@]}"; exit 1; }
deb=${debs[0]}
echo "package_test: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# --- unpacked into a temporary root; the programs run from there ---------
rm -rf "$root"
mkdir -p "$root" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
dpkg-deb -x "$deb" "$root"
# Nothing of the build's environment: the root's programs and the system's.
run() {
  env -i HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" PATH="$root/usr/bin:/usr/bin:/bin" \
    QT_QPA_PLATFORM=offscreen "$@"
}

version_line=$(run pavrin-logo --version) && pass "pavrin-logo --version: $version_line" \
  || fail "pavrin-logo --version exited $?"
version=${version_line##* }

# --- control fields ---------------------------------------------------------
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "pavrin-logo_${version}_${arch}.deb" ] \
  && pass "file name $(basename "$deb")" || fail "file name $(basename "$deb"), not pavrin-logo_${version}_${arch}.deb"
for field in "Package=pavrin-logo" "Version=$version" "Architecture=$arch"; do
  name=${field%%=*} want=${field#*=}
  got=$(dpkg-deb -f "$deb" "$name")
  [ "$got" = "$want" ] && pass "$name: $got" || fail "$name is '$got', not '$want'"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "package_test: Depends: $depends"
# What the Depends must name, as (what, the package name pattern).
needed=(
  "Qt 6 Widgets|libqt6widgets6"
  "Qt 6 GUI|libqt6gui6"
  "Qt 6 D-Bus|libqt6dbus6"
  "Qt 6 Core|libqt6core6"
  "FFmpeg's libavformat|libavformat[0-9]+"
  "FFmpeg's libavcodec|libavcodec[0-9]+"
  "FFmpeg's libavutil|libavutil[0-9]+"
  "FFmpeg's libswscale|libswscale[0-9]+"
  "GStreamer|libgstreamer1\.0-0"
  "GStreamer's base plug-ins|gstreamer1\.0-plugins-base"
  "GStreamer's good plug-ins|gstreamer1\.0-plugins-good"
  "GStreamer's libav plug-in|gstreamer1\.0-libav"
  "GStreamer's PulseAudio plug-in|gstreamer1\.0-pulseaudio"
  "SQLite|libsqlite3-0"
  "Tahoma|fonts-wine"
  "Arial|fonts-liberation2"
)
for entry in "${needed[@]}"; do
  what=${entry%%|*} pattern=${entry#*|}
  grep -Eq "(^|, )${pattern}( \(|,|$)" <<<"$depends" && pass "Depends names $what" \
    || fail "Depends does not name $what ($pattern)"
done

# --- contents ---------------------------------------------------------------
expected="./usr/bin/PavrinControlPanel
./usr/bin/pavrin-button
./usr/bin/pavrin-frames
./usr/bin/pavrin-gpi
./usr/bin/pavrin-logo
./usr/bin/pavrin-reg
./usr/share/applications/pavrin-logo.desktop
./usr/share/doc/pavrin-logo/README.md
./usr/share/doc/pavrin-logo/changelog.gz
./usr/share/doc/pavrin-logo/copyright
./usr/share/icons/hicolor/192x192/apps/pavrin-logo.png
./usr/share/man/man1/PavrinControlPanel.1.gz
./usr/share/man/man1/pavrin-button.1.gz
./usr/share/man/man1/pavrin-frames.1.gz
./usr/share/man/man1/pavrin-gpi.1.gz
./usr/share/man/man1/pavrin-logo.1.gz
./usr/share/man/man1/pavrin-reg.1.gz"
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
if [ "$files" = "$expected" ]; then
  pass "contents: the $(wc -l <<<"$files") files expected"
else
  fail "contents differ from the expected list:"
  diff <(echo "$expected") <(echo "$files") || true
fi
awk '$2 != "root/root" { bad = 1; print "  not root/root: " $0 } END { exit bad }' <<<"$listing" \
  && pass "every entry is root/root" || fail "entries not owned by root"
for program in PavrinControlPanel pavrin-button pavrin-frames pavrin-gpi pavrin-logo pavrin-reg; do
  awk -v f="./usr/bin/$program" '$6 == f && $1 == "-rwxr-xr-x" { found = 1 } END { exit !found }' <<<"$listing" \
    || fail "/usr/bin/$program is not -rwxr-xr-x"
done
desktop="$root/usr/share/applications/pavrin-logo.desktop"
for line in "Type=Application" "Exec=pavrin-logo" "Icon=pavrin-logo"; do
  grep -qx "$line" "$desktop" || fail "the desktop entry has no line $line"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" && pass "desktop-file-validate" || fail "desktop-file-validate"
fi

# Each program's manual page: gzip as Debian keeps them, a page of section 1
# that names its program and holds its options (from --help).
for program in PavrinControlPanel pavrin-button pavrin-frames pavrin-gpi pavrin-logo pavrin-reg; do
  page="$root/usr/share/man/man1/$program.1.gz"
  if ! gzip -t "$page" 2>/dev/null; then
    fail "the manual page of $program is not a gzip file"
    continue
  fi
  text=$(gzip -dc "$page" | sed 's/\\-/-/g')   # roff writes each - of an option as \-
  if grep -q "^\.TH \"\?$(tr '[:lower:]' '[:upper:]' <<<"$program")\"\? \"\?1\"\?" <<<"$text" \
      && grep -q -- "--help" <<<"$text" && grep -q -- "--version" <<<"$text"; then
    pass "manual page of $program"
  else
    fail "the manual page of $program has no .TH line of section 1, or no --help and --version"
  fi
  for tree in "$source_dir" "$work"; do
    if grep -qF "$tree" <<<"$text"; then fail "the manual page of $program holds the path $tree"; fi
  done
done

# --- no path of the build or source tree ------------------------------------
searched=0
for program in "$root"/usr/bin/*; do
  if paths=$(readelf -d "$program" | grep -E '\((RPATH|RUNPATH)\)'); then
    fail "$(basename "$program") has a library search path: $paths"
    searched=1
  fi
done
[ "$searched" -eq 0 ] && pass "no RPATH or RUNPATH in /usr/bin"
for tree in "$source_dir" "$work"; do
  if hits=$(grep -rlaF "$tree" "$root"); then
    fail "files hold the path $tree: $hits"
  else
    pass "no file holds $tree"
  fi
done

# --- the programs run from the unpacked root --------------------------------
# Each answers --version with its name and the package's version (what its
# manual page was made of), without a display or layers.
for program in PavrinControlPanel pavrin-button pavrin-frames pavrin-gpi pavrin-logo pavrin-reg; do
  if said=$(run "$program" --version 2>&1); then
    [ "$said" = "$program $version" ] && pass "$program --version: $said" \
      || fail "$program --version says '$said', not '$program $version'"
  else
    fail "$program --version exited $?: $said"
  fi
done
run pavrin-reg --help >"$work/reg-help.txt" && pass "pavrin-reg --help" || fail "pavrin-reg --help exited $?"
grep -q "pavrin-reg" "$work/reg-help.txt" || fail "pavrin-reg --help printed no usage"
# A small PNG: the package's own icon.
icon="$root/usr/share/icons/hicolor/192x192/apps/pavrin-logo.png"
if frames=$(run pavrin-frames "$icon"); then
  pass "pavrin-frames on the icon: $(tr '\n' ';' <<<"$frames")"
  grep -qx "size: 192 x 192" <<<"$frames" || fail "pavrin-frames does not give the icon's size 192 x 192"
else
  fail "pavrin-frames on the icon exited $?"
fi

# --- lintian ----------------------------------------------------------------
if command -v lintian >/dev/null; then
  # As root lintian says so on standard error; that is no finding.
  if lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>"$work/lintian-stderr.txt"; then
    pass "lintian: no error ($(grep -c '^W:' "$work/lintian.txt" || true) warnings)"
  else
    fail "lintian found errors"
  fi
  cat "$work/lintian.txt"
  if grep -q 'no-manual-page' "$work/lintian.txt"; then
    fail "lintian finds programs without a manual page"
  else
    pass "lintian: every program has its manual page"
  fi
else
  echo "package_test: lintian is not installed; not run"
fi

echo "package_test: $((SECONDS - started)) s in all"
if [ "$failures" -ne 0 ]; then
  echo "package_test: $failures check(s) failed"
  exit 1
fi
echo "package_test: all checks passed"
