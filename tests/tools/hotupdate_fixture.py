#!/usr/bin/python3
"""Hot-update releases for tests and benchmarks, made the way a game's build would make
them: asset files, zip archives (Python's zipfile), md5 digests (hashlib) and the JSON
manifests ("project.manifest" and the short "version.manifest") that describe them.

    release = Release("1.0.1", package_url, manifest_url, version_url)
    release.add("res/a.txt", b"...")                   # md5 and size in the manifest
    release.add("data/nosize.bin", b"...", size=False) # no "size" key
    release.add_zip("pack.zip", {"pack/": None, "pack/x.txt": b"..."})
    release.publish(folder)       # files, project.manifest and version.manifest
    release.tree()                # {relative path: bytes} as installed (archives unpacked)

As a command, for native tests:
    hotupdate_fixture.py publish FOLDER SPEC.json
        SPEC: {"version", "packageUrl", "manifestUrl", "versionUrl", "searchPaths",
               "files": [{"path", "text", "size": true, "md5": null, "key": null,
                          "zip": {entry: text or null}}], "manifestText": null}
        writes the release into FOLDER and prints {path: md5} of what it wrote
    hotupdate_fixture.py zip OUT NAME[=TEXT] ...   entries in order, names as given
                                                  (NAME ending in "/" is a folder)
    hotupdate_fixture.py zip-declared OUT NAME TEXT SIZE
                                                  one entry whose headers declare SIZE bytes
    hotupdate_fixture.py zip-huge OUT NAME         one zip64 entry declaring 2**50 bytes

Standard library only.
"""
import hashlib
import io
import json
import os
import struct
import sys
import zipfile
import zlib

MANIFEST_NAME = "project.manifest"
VERSION_NAME = "version.manifest"


def md5_hex(data):
    return hashlib.md5(data).hexdigest()


def zip_bytes(entries):
    """A zip archive of entries in order: name -> bytes, or None for a folder entry.
    Names are written as given (traversal fixtures need names zipfile would not make)."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries.items():
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            if data is None:
                info.external_attr = 0o40755 << 16 | 0x10
                archive.writestr(info, b"")
            else:
                info.external_attr = 0o644 << 16
                archive.writestr(info, data)
    return out.getvalue()


class Release:
    """One version of a game's downloadable files and its manifests."""

    def __init__(self, version, package_url="", manifest_url="", version_url="", search_paths=None):
        self.version = version
        self.package_url = package_url
        self.manifest_url = manifest_url
        self.version_url = version_url
        self.search_paths = list(search_paths or [])
        self.files = {}      # path -> bytes as served
        self.assets = {}     # key -> manifest entry
        self.unpacked = {}   # archive key -> {path: bytes or None}

    def add(self, path, data, size=True, md5=None, key=None):
        key = key or path
        entry = {"md5": md5_hex(data) if md5 is None else md5}
        if path != key:
            entry["path"] = path
        if size:
            entry["size"] = len(data)
        self.files[path] = data
        self.assets[key] = entry
        return entry

    def add_zip(self, path, entries, md5=True):
        data = zip_bytes(entries)
        entry = self.add(path, data, md5=None if md5 else "")
        entry["compressed"] = True
        folder = os.path.dirname(path)
        self.unpacked[path] = {os.path.join(folder, name) if folder else name: value
                               for name, value in entries.items()}
        return entry

    def manifest(self, with_assets=True):
        doc = {
            "packageUrl": self.package_url,
            "remoteManifestUrl": self.manifest_url,
            "remoteVersionUrl": self.version_url,
            "version": self.version,
        }
        if with_assets:
            doc["assets"] = self.assets
            doc["searchPaths"] = self.search_paths
        return doc

    def publish(self, folder, manifest_text=None):
        """Writes the files as served, project.manifest (or manifest_text instead) and
        version.manifest into folder."""
        os.makedirs(folder, exist_ok=True)
        for path, data in self.files.items():
            if os.path.isabs(path) or ".." in path.split("/"):
                continue  # a traversal fixture: the manifest names it, nothing writes it
            target = os.path.join(folder, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(data)
        with open(os.path.join(folder, MANIFEST_NAME), "w") as f:
            f.write(manifest_text if manifest_text is not None else json.dumps(self.manifest(), indent=1))
        with open(os.path.join(folder, VERSION_NAME), "w") as f:
            json.dump(self.manifest(with_assets=False), f, indent=1)

    def tree(self):
        """What a storage folder holding this release contains: every file, archives
        replaced by their entries (folders as None); manifests left out."""
        out = {}
        for path, data in self.files.items():
            if path in self.unpacked:
                out.update(self.unpacked[path])
            else:
                out[path] = data
        return out


def read_tree(folder, skip=(MANIFEST_NAME, VERSION_NAME)):
    """{relative path: bytes, folder/: None} of a folder, manifests left out."""
    out = {}
    for root, dirs, files in os.walk(folder):
        rel_root = os.path.relpath(root, folder)
        for d in dirs:
            out[os.path.normpath(os.path.join(rel_root, d)) + "/"] = None
        for name in files:
            rel = os.path.normpath(os.path.join(rel_root, name))
            if rel in skip:
                continue
            with open(os.path.join(root, name), "rb") as f:
                out[rel] = f.read()
    return out


def expected_tree(release_tree):
    """release.tree() in read_tree's form: every parent folder listed with a final "/"."""
    out = {}
    for path, data in release_tree.items():
        parts = path.rstrip("/").split("/")
        for i in range(1, len(parts)):
            out["/".join(parts[:i]) + "/"] = None
        if path.endswith("/"):
            out[path] = None
        else:
            out[path] = data
    return out


HUGE_SIZE = 1 << 50


def zip_declared(entry_name, data, declared):
    """A one-entry archive whose local and central headers both say `declared` bytes."""
    raw = bytearray(zip_bytes({entry_name: data}))
    local = raw.find(b"PK\x03\x04")
    central = raw.find(b"PK\x01\x02")
    struct.pack_into("<I", raw, local + 22, declared)
    struct.pack_into("<I", raw, central + 24, declared)
    return bytes(raw)


def zip_huge(entry_name):
    """A stored zip64 entry of 5 bytes whose headers declare HUGE_SIZE bytes."""
    name = entry_name.encode()
    data = b"huge!"
    crc = zlib.crc32(data)
    extra = struct.pack("<HHQQ", 1, 16, HUGE_SIZE, len(data))
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x21, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                        len(name), len(extra)) + name + extra + data
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0, 0x21, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                          len(name), len(extra), 0, 0, 0, 0, 0) + name + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    return local + central + end


def publish_spec(folder, spec):
    release = Release(spec.get("version", ""), spec.get("packageUrl", ""), spec.get("manifestUrl", ""),
                      spec.get("versionUrl", ""), spec.get("searchPaths", []))
    for item in spec.get("files", []):
        if "zip" in item:
            release.add_zip(item["path"], {name: None if text is None else text.encode()
                                           for name, text in item["zip"].items()})
        else:
            release.add(item["path"], item.get("text", "").encode(), size=item.get("size", True),
                        md5=item.get("md5"), key=item.get("key"))
    release.publish(folder, spec.get("manifestText"))
    return {path: md5_hex(data) for path, data in release.files.items()}


def main(argv):
    command = argv[1]
    if command == "publish":
        with open(argv[3]) as f:
            spec = json.load(f)
        print(json.dumps(publish_spec(argv[2], spec)))
        return 0
    if command == "zip":
        entries = {}
        for arg in argv[3:]:
            name, _, text = arg.partition("=")
            entries[name] = None if name.endswith("/") else text.encode()
        data = zip_bytes(entries)
    elif command == "zip-declared":
        data = zip_declared(argv[3], argv[4].encode(), int(argv[5]))
    elif command == "zip-huge":
        data = zip_huge(argv[3])
    else:
        print("unknown command " + command, file=sys.stderr)
        return 2
    with open(argv[2], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
