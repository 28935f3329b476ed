#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it: the files a user
# and a host developer look for are in it, the control fields are filled in,
# the copyright file names the maintainer as its contact,
# lintian finds nothing beyond the tags explained in lintian-overrides, and
# the programs unpacked from it run on small samples.
#   packaging/check.sh BUILD_DIR
set -euo pipefail
build="$(realpath "${1:?usage: check.sh BUILD_DIR}")"
here="$(cd "$(dirname "$0")" && pwd)"
rm -f "$build"/orvane_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/orvane_*.deb)
deb="${debs[0]}"
echo "package: $deb"

contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for path in ./usr/bin/orvane ./usr/bin/quorral ./usr/bin/orvane-preview \
  ./usr/share/man/man1/orvane-preview.1.gz ./usr/share/doc/orvane/copyright \
  ./usr/share/doc/orvane/changelog.gz ./usr/share/doc/orvane/NOTICE \
  ./usr/include/orvane/frame_client.h ./usr/include/orvane/subprocess.h \
  ./usr/lib/liborvane_client.a \
  ./usr/lib/cmake/orvane-client/orvane-client-config.cmake \
  ./usr/share/doc/orvane/clients/cpp/subprocess.cc; do
  if ! grep -qxF "$path" <<<"$contents"; then
    echo "package: $path is missing" >&2
    exit 1
  fi
done
for field in Maintainer Depends Recommends Description; do
  if [ -z "$(dpkg-deb -f "$deb" "$field")" ]; then
    echo "package: no $field field" >&2
    exit 1
  fi
done
maintainer="$(dpkg-deb -f "$deb" Maintainer)"
echo "package: Maintainer: $maintainer"
# The copyright file names the same contact as the package.
contact="$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/orvane/copyright |
  sed -n 's/^Upstream-Contact: //p')"
if [ "$contact" != "$maintainer" ]; then
  echo "package: the copyright file's Upstream-Contact '$contact' is not the Maintainer" >&2
  exit 1
fi

# lintian reads overrides only from inside the package; the explained tags are
# suppressed here instead.
suppress=()
while read -r tag _; do
  [[ -z "$tag" || "$tag" == \#* ]] || suppress+=("$tag")
done <"$here/lintian-overrides"
tags="$(IFS=,; echo "${suppress[*]}")"
lintian --fail-on error,warning ${tags:+--suppress-tags "$tags"} "$deb"
echo "package: lintian clean but for the tags explained in packaging/lintian-overrides"

# The programs as unpacked from the package (they link to system libraries
# only, so they run from any folder): orvane answers a picture in the frame
# protocol, quorral prints a movie's start frame and orvane-preview, pointed at
# the unpacked orvane, writes a picture. The samples are made with ffmpeg,
# which the preview tool needs anyway.
unpacked="$(mktemp -d "${TMPDIR:-/tmp}/orvane-package-XXXXXX")"
trap 'rm -rf "$unpacked"' EXIT
dpkg -x "$deb" "$unpacked/root"
bin="$unpacked/root/usr/bin"

# One 64 x 48 picture: the answer is a 64 x 48 mask (balanced quality keeps
# the size of a picture whose long side is at most 512), one byte a pixel.
python3 - "$bin/orvane" <<'PY'
import struct, subprocess, sys
width, height = 64, 48
picture = bytes((i * 2654435761 >> 13) & 0xFF for i in range(width * height * 4))
run = subprocess.run([sys.argv[1]], input=struct.pack("<II", width, height) + picture,
                     capture_output=True, timeout=120)
answer = run.stdout
header = struct.unpack("<II", answer[:8]) if len(answer) >= 8 else None
if run.returncode != 0 or header != (width, height) or len(answer) != 8 + width * height:
    sys.exit(f"package: the unpacked orvane answered a {width}x{height} picture with "
             f"status {run.returncode}, header {header} and {len(answer)} bytes; "
             f"it said: {run.stderr.decode(errors='replace').strip()}")
PY
echo "package: the unpacked orvane answers a 64x48 picture with a 64x48 mask"

# A movie whose timecode starts at 01:02:03:04 at 25 frames a second.
ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 \
  -timecode 01:02:03:04 "$unpacked/start.mov"
start="$("$bin/quorral" "$unpacked/start.mov")" || start="nothing (status $?)"
if [ "$start" != 93079 ]; then
  echo "package: the unpacked quorral says '$start' for a movie starting at frame 93079" >&2
  exit 1
fi
echo "package: the unpacked quorral reads a start frame of 93079"

# A 64 x 48 picture with its background blurred; anything the preview says
# (such as pictures left without a mask) fails the check.
ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48 -frames:v 1 "$unpacked/picture.png"
said="$("$bin/orvane-preview" --orvane="$bin/orvane" "$unpacked/picture.png" \
  "$unpacked/preview.png" 2>&1)" || {
  echo "package: the unpacked orvane-preview failed: $said" >&2
  exit 1
}
if [ -n "$said" ]; then
  echo "package: the unpacked orvane-preview said: $said" >&2
  exit 1
fi
python3 - "$unpacked/preview.png" <<'PY'
import struct, sys
try:
    data = open(sys.argv[1], "rb").read()
except OSError:
    data = b""
size = struct.unpack(">II", data[16:24]) if data[:8] == b"\x89PNG\r\n\x1a\n" else None
if size != (64, 48):
    sys.exit(f"package: the unpacked orvane-preview wrote no 64x48 PNG (size {size})")
PY
echo "package: the unpacked orvane-preview writes a 64x48 PNG through the unpacked orvane"
