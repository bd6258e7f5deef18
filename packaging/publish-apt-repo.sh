#!/usr/bin/env bash
# Publishes Debian packages into a signed apt repository folder, ready to be served as static files:
#
#   packaging/publish-apt-repo.sh OUT_DIR KEY_ID DEB...
#
# OUT_DIR gets pool/main/<letter>/<package>/ with every .deb given (this run's and earlier runs'),
# and dists/stable/ with the indexes of the whole pool (suite and codename "stable", component
# "main"), its Release with Origin "VORN" and Label "VORN Hub", and that Release signed by KEY_ID
# from GnuPG's keyring (GNUPGHOME when set): InRelease and Release.gpg. Run again with a newer .deb,
# it adds it beside the older ones; apt takes the newest.
set -euo pipefail

SUITE=stable
COMPONENT=main

die() {
  echo "publish-apt-repo: $*" >&2
  exit 1
}

(($# >= 3)) || die "usage: $0 OUT_DIR KEY_ID DEB..."
out=$1
key=$2
shift 2
for tool in apt-ftparchive gpg dpkg-deb; do
  command -v "$tool" >/dev/null || die "$tool is missing (Debian: apt-get install apt-utils gpg dpkg)"
done
# Fails early, before anything is written, when the key cannot sign.
gpg --batch --list-secret-keys "$key" >/dev/null 2>&1 || die "no secret key $key in GnuPG's keyring"

debs=()
for deb in "$@"; do
  [ -f "$deb" ] || die "$deb: no such file"
  debs+=("$(realpath "$deb")")
done
mkdir -p "$out"
cd "$out"

for deb in "${debs[@]}"; do
  name=$(dpkg-deb --field "$deb" Package)
  case $name in
    lib*) letter=${name:0:4} ;;
    *) letter=${name:0:1} ;;
  esac
  dir="pool/$COMPONENT/$letter/$name"
  target="$dir/$(basename "$deb")"
  # A published file never changes: clients and mirrors hold its hash.
  if [ -e "$target" ]; then
    cmp -s "$deb" "$target" || die "$target is already published with other contents"
    continue
  fi
  mkdir -p "$dir"
  cp "$deb" "$target.new"
  mv "$target.new" "$target"
done

# Every architecture in the pool gets its index; "all" packages go into each of them.
mapfile -t arches < <(find pool -name '*.deb' -exec dpkg-deb --field {} Architecture \; | sort -u)
binary_arches=()
for arch in "${arches[@]}"; do [ "$arch" = all ] || binary_arches+=("$arch"); done
((${#binary_arches[@]})) || binary_arches=(all)

dist="dists/$SUITE"
for arch in "${binary_arches[@]}"; do
  index="$dist/$COMPONENT/binary-$arch"
  mkdir -p "$index"
  apt-ftparchive --arch "$arch" packages "pool/$COMPONENT" >"$index/Packages.new"
  gzip -9nc "$index/Packages.new" >"$index/Packages.gz.new"
  mv "$index/Packages.new" "$index/Packages"
  mv "$index/Packages.gz.new" "$index/Packages.gz"
done

# Only the indexes are listed: the Release of the run before must not hash itself into this one.
conf=$(mktemp)
trap 'rm -f "$conf"' EXIT
cat >"$conf" <<EOF
APT::FTPArchive::Release::Default-Patterns "false";
APT::FTPArchive::Release {
  Patterns { "Packages"; "Packages.gz"; };
  Origin "VORN";
  Label "VORN Hub";
  Suite "$SUITE";
  Codename "$SUITE";
  Components "$COMPONENT";
  Architectures "${binary_arches[*]}";
  Description "VORN Hub from its maker";
};
EOF
apt-ftparchive -c "$conf" release "$dist" >"$dist/Release.new"
gpg --batch --quiet --yes --local-user "$key" --clearsign --output "$dist/InRelease.new" "$dist/Release.new"
gpg --batch --quiet --yes --local-user "$key" --armor --detach-sign --output "$dist/Release.gpg.new" \
  "$dist/Release.new"
# The signatures before the Release they sign would leave a moment where they disagree; clients
# read InRelease first, which carries its own text.
mv "$dist/InRelease.new" "$dist/InRelease"
mv "$dist/Release.new" "$dist/Release"
mv "$dist/Release.gpg.new" "$dist/Release.gpg"
echo "publish-apt-repo: $out: $(find pool -name '*.deb' | wc -l) packages, signed by $key"
