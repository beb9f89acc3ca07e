#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine.
# Idempotent: a second run finds everything in place and changes nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Debian packages: build tools, engine libraries, test and benchmark tools.
packages=(
  build-essential cmake ninja-build ccache pkg-config python3
  libglfw3-dev libglew-dev zlib1g-dev libminizip-dev libfreetype-dev
  libfontconfig-dev libsqlite3-dev sqlite3 libpng-dev libjpeg-dev libtiff-dev
  libwebp-dev libtinyxml2-dev uthash-dev libcurl4-openssl-dev libwebsockets-dev
  # hot update: MD5 of downloaded assets (OpenSSL EVP) and JSON manifests
  libssl-dev rapidjson-dev
  # the downloader tests: the trust store and a self-signed certificate for the TLS peer
  ca-certificates openssl
  # the network test bench (tests/peers): nginx for static files, gzip, redirects, HTTP/2 over TLS
  nginx curl
  xvfb xauth libgl1-mesa-dri x11-utils xdotool python3-xlib
  libgtest-dev libgmock-dev libbenchmark-dev libglm-dev
  zip unzip libxml2-utils
  # the code style (.clang-format)
  clang-format
  # audio: OpenAL Soft, libvorbisfile, libmpg123; fixtures and reference decodes
  libopenal-dev libvorbis-dev libmpg123-dev sox libsox-fmt-mp3 vorbis-tools lame mpg123
  # localedef sources: a test reads numbers under a ',' decimal-mark locale
  locales
  # fonts the canvas tests and the demo's labels draw with, and Pillow for the reference pictures
  fonts-dejavu-core fonts-liberation2 fonts-wqy-microhei python3-pil
  # the renderer's reference pictures are computed with numpy
  python3-numpy
  # the label tests' reference glyph bitmaps, kerning and advances come from freetype-py
  python3-freetype
  # image tests: fixtures made by ImageMagick, cwebp/dwebp, etc1tool, nvcompress
  imagemagick webp etc1tool libnvtt-bin
  # the WebGL tests and benchmark compare the runtime with headless Chromium's WebGL
  chromium
  # the renderer bunnymark counts the runtime's GL calls in an apitrace trace
  apitrace
  # WebSocket tests: the Python peer server (the Node peers come from tests/peers)
  python3-websockets
  # the set-up's own test holds apt's stand-in locks on btrfs too (mkfs.btrfs)
  btrfs-progs
  # what libnode108 links against (it is unpacked, not installed)
  libicu72 libuv1 libc-ares2 libnghttp2-14 libbrotli1 libssl3
)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  [ "${status:0:2}" = "ii" ] || missing+=("$p")
done
# A fresh machine's own daily apt run often holds apt's locks in its first minutes.
# apt-get waits by itself only for dpkg's two (DPkg::Lock::Timeout); on the package
# lists' and the archives' locks it fails at once. So every apt-get here first waits
# until no other process holds any of the four, up to half an hour for the whole
# set-up, and runs again when another one took a lock between the wait and the call.
# ORVEL_APT_LOCKS (paths joined by ':') stands in for the real ones in tests.
IFS=: read -r -a apt_locks <<<"${ORVEL_APT_LOCKS:-/var/lib/dpkg/lock-frontend:/var/lib/dpkg/lock:/var/lib/apt/lists/lock:/var/cache/apt/archives/lock}"
apt_wait=(-o DPkg::Lock::Timeout=1800)
apt_deadline=$((SECONDS + 1800))

# "who<TAB>path" of the first lock another process holds; nothing when all are free.
# apt's locks are root's, 0640: a normal user cannot open them to ask fcntl, but
# /proc/locks lists every lock by device and inode for anyone, and stat needs no read
# right. apt and dpkg take POSIX locks; open-file-description ones conflict with them
# too but name no process (pid -1). flock(1)'s do not stop apt. Perl is in every Debian
# system (perl-base), unlike Python on a fresh one. /proc/locks names the file system's
# device, which stat does not answer on btrfs (each subvolume has a device of its own)
# nor on an overlay over several file systems (a layer's): the mount that holds the path
# tells it, through an O_PATH descriptor (no read right needed) and its mnt_id. Where no
# mount is found, the inode alone picks the line. A holder in another process namespace
# is left out of /proc/locks: where the file can be opened (as root), fcntl is asked too.
apt_lock_holder() {
  perl -MFcntl=F_GETLK,F_WRLCK,F_UNLCK,SEEK_SET,O_RDONLY -e '
    open(my $locks, "<", "/proc/locks") or exit 0;
    my (%pid, %pid_of_inode);  # "major:minor:inode" and inode, in decimal => pid
    while (<$locks>) {  # "->" lines are waiters, not holders
      next unless /^\d+: (?:POSIX|OFDLCK) +\S+ +\S+ +(-?\d+) +(\w+):(\w+):(\d+) /;
      $pid{hex($2) . ":" . hex($3) . ":$4"} //= $1;
      $pid_of_inode{$4} //= $1;
    }
    my %mount_device;  # mount id => "major:minor", as /proc/locks names it
    if (open(my $mounts, "<", "/proc/self/mountinfo")) {
      while (<$mounts>) { $mount_device{$1} = "$2:$3" if /^(\d+) \d+ (\d+):(\d+) /; }
    }
    for my $path (@ARGV) {
      my ($dev, $ino) = stat($path) or next;  # no such file: nothing held on it
      # /proc/locks shows the device as major:minor; st_dev packs both as the C library does.
      my $major = (($dev >> 8) & 0xfff) | (($dev >> 32) & ~0xfff);
      my $minor = ($dev & 0xff) | (($dev >> 12) & ~0xff);
      my $pid = $pid{"$major:$minor:$ino"};
      if (!defined $pid) {
        my $mount;
        if (sysopen(my $fh, $path, 010000000)) {  # O_PATH, which Fcntl does not export
          if (open(my $info, "<", "/proc/self/fdinfo/" . fileno($fh))) {
            while (<$info>) { $mount = $mount_device{$1} if /^mnt_id:\s*(\d+)/; }
          }
        }
        $pid = defined $mount ? $pid{"$mount:$ino"} : $pid_of_inode{$ino};
      }
      if (!defined $pid && sysopen(my $fh, $path, O_RDONLY)) {
        my $layout = "s s x![q] q q i x![q]";  # struct flock
        my $lock = pack($layout, F_WRLCK, SEEK_SET, 0, 0, 0);
        if (fcntl($fh, F_GETLK, $lock)) {
          my ($type, $holder) = (unpack($layout, $lock))[0, 4];
          $pid = $holder if $type != F_UNLCK;
        }
      }
      next unless defined $pid;
      my $who = "an unknown process";
      if ($pid > 0) {
        my $name = "unknown";
        if (open(my $comm, "<", "/proc/$pid/comm")) { chomp($name = <$comm> // "unknown"); }
        $who = "process $pid, $name";
      }
      print "$who\t$path\n";
      exit 0;
    }' "${apt_locks[@]}"
}

wait_for_apt() {
  local holder said="" who path
  while holder=$(apt_lock_holder) && [ -n "$holder" ]; do
    if [ "$holder" != "$said" ]; then
      IFS=$'\t' read -r who path <<<"$holder"
      echo "setup: waiting for another package manager ($who) to release $path"
      said=$holder
    fi
    if [ "$SECONDS" -ge "$apt_deadline" ]; then
      echo "setup: $path is still held after half an hour; trying anyway"
      return 0
    fi
    sleep 1
  done
}

apt_get() {
  local status
  while :; do
    wait_for_apt
    status=0
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" "$@" || status=$?
    [ "$status" -ne 0 ] && [ -n "$(apt_lock_holder)" ] && [ "$SECONDS" -lt "$apt_deadline" ] || return "$status"
  done
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

# V8 comes from Debian's libnode 18, unpacked into a project-local prefix so it
# never clashes with another Node.js installed on the machine.
prefix="$root/.deps/libnode"
stamp="$prefix/.complete"
if [ ! -f "$stamp" ]; then
  echo "setup: unpacking libnode108 and libnode-dev into $prefix"
  rm -rf "$prefix"
  mkdir -p "$prefix/debs"
  # It takes no lock but reads the package lists: not while another apt writes them.
  wait_for_apt
  (cd "$prefix/debs" && apt-get download libnode108 libnode-dev)
  for deb in "$prefix"/debs/*.deb; do dpkg -x "$deb" "$prefix"; done
  rm -rf "$prefix/debs"
  test -f "$prefix/usr/include/node/v8.h"
  test -e "$prefix/usr/lib/x86_64-linux-gnu/libnode.so.108"
  touch "$stamp"
fi

# Node test peers: each folder under tests/peers with a package-lock.json gets its
# locked packages, installed again only when the lock file changed.
for lock in "$root"/tests/peers/*/package-lock.json; do
  [ -f "$lock" ] || continue
  dir=$(dirname "$lock")
  stamp="$dir/node_modules/.orvel-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$lock" "$stamp"; then
    echo "setup: installing the test peers in ${dir#$root/}"
    (cd "$dir" && npm ci --no-audit --no-fund --ignore-scripts)
    cp "$lock" "$stamp"
  fi
done

# The repository's git hooks: the commit-message check (scripts/git-hooks/commit-msg).
"$root/scripts/install-hooks.sh"
