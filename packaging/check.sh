#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it: the files a user
# and a host developer look for are in it, the control fields are filled in,
# the copyright file names the maintainer as its contact,
# and lintian finds nothing beyond the tags explained in lintian-overrides.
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
