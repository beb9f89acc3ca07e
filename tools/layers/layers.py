#!/usr/bin/env python3
"""The engine's layer table (src/layers.txt): read it, write it out for CMake, and
check every #include under src/ against it.

    layers.py cmake --table src/layers.txt --out build/layers.cmake
    layers.py check --table src/layers.txt --src src [--stamp FILE]

The check fails (exit 1, one line per fault) on an include of another layer's header
that the table does not allow, an outside header reserved for other layers, a file
under src/ that no layer owns, an include that names no file, and a header exception
that is no longer needed; and, outside the layers a lifetime rule names, on counting by
hand (->retain(), ->release(), ->incRef(), ->decRef(), ->root(), ->unroot(), a bare
retain()/release() of an object itself), on attaching or unmapping a native by hand
(->setPrivateData(...), ->clearPrivateData(...)) or a raw se::Object* member (with the
rule's listed files as exceptions, each reported once no longer needed). Python 3
standard library only.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
# Binding tables name the headers their generated code includes.
TABLE_SUFFIXES = (".bind",)
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
BIND_INCLUDE_RE = re.compile(r"^include\s+(\S+)")
NAME_RE = re.compile(r"^[a-z][a-z0-9_]*$")
# Counting by hand: references belong in RefPtr members and script objects in
# se::ObjectHandle; the script wrapper and base implement both. A bare retain() or
# release() is the object's own, also as the body of an if or else.
COUNT_CALL_RE = re.compile(r"->\s*(root|unroot|incRef|decRef|retain|release)\s*\(\s*\)"
                           r"|(?:^|[;{})]|\belse)\s*(retain|release)\s*\(\s*\)\s*;")
# A native attached to or unmapped from its script object by hand: bindings use
# se::attachNative and se::NativePtrToObjectMap::detach, which the wrapper implements.
PRIVATE_DATA_RE = re.compile(r"->\s*(setPrivateData|clearPrivateData)\s*\(")
RAW_MEMBER_RE = re.compile(r"^\s*(?:const\s+)?se::Object\s*\*\s*(?:const\s+)?(\w+)\s*(?:=\s*nullptr\s*|\{\s*\}\s*)?;")


class TableError(Exception):
    pass


class Layer:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.dirs = []
        self.uses = []
        self.links = []
        self.entries = []


class HeaderRule:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.prefixes = []
        self.layers = []
        self.files = []


class LifetimeRule:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.layers = []
        self.files = []


def parse_table(path):
    """Returns (layers in order, header and lifetime rules); raises TableError with file:line."""
    layers, rules = [], []
    current = None
    keys = {
        "layer": ("dirs", "uses", "links", "entry"),
        "header": ("prefixes", "layers", "files"),
        "lifetime": ("layers", "files"),
    }
    kinds = {"layer": Layer, "header": HeaderRule, "lifetime": LifetimeRule}
    last_key = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].rstrip()
            if not line.strip():
                continue
            where = "%s:%d" % (path, number)
            words = line.split()
            if not line[0].isspace():
                if len(words) != 2 or words[0] not in keys:
                    raise TableError("%s: expected 'layer NAME', 'header NAME' or 'lifetime NAME'" % where)
                if not NAME_RE.match(words[1]):
                    raise TableError("%s: '%s' is not a name (lower case, digits, _)" % (where, words[1]))
                current = kinds[words[0]](words[1], where)
                (layers if words[0] == "layer" else rules).append(current)
                last_key = None
                continue
            if current is None:
                raise TableError("%s: a field before any layer or header" % where)
            kind = {Layer: "layer", HeaderRule: "header", LifetimeRule: "lifetime"}[type(current)]
            if words[0] in keys[kind]:
                last_key, values = words[0], words[1:]
            elif last_key is not None and raw[: len(raw) - len(raw.lstrip())].count(" ") > 2:
                values = words  # continuation line of the previous field
            else:
                raise TableError("%s: unknown field '%s' of a %s" % (where, words[0], kind))
            values = [v for v in values if v != "-"]
            field = {"entry": "entries"}.get(last_key, last_key)
            getattr(current, field).extend(values)
    validate(layers, rules, path)
    return layers, rules


def validate(layers, rules, path):
    names = {}
    for layer in layers:
        if layer.name in names:
            raise TableError("%s: layer '%s' is listed twice" % (layer.line, layer.name))
        if not layer.dirs:
            raise TableError("%s: layer '%s' has no dirs" % (layer.line, layer.name))
        names[layer.name] = layer
    seen = set()
    for layer in layers:
        for use in layer.uses:
            if use not in names:
                raise TableError("%s: layer '%s' uses unknown layer '%s'" % (layer.line, layer.name, use))
            if use == layer.name:
                raise TableError("%s: layer '%s' uses itself" % (layer.line, layer.name))
            if use not in seen:
                # Lowest first: a layer builds only on the ones above it in the file.
                raise TableError("%s: layer '%s' uses '%s', which comes later in the table"
                                 % (layer.line, layer.name, use))
        seen.add(layer.name)
    dirs = [(d.strip("/"), layer) for layer in layers for d in layer.dirs]
    for d, layer in dirs:
        for other, other_layer in dirs:
            if d != other and (other + "/").startswith(d + "/"):
                raise TableError("%s: folder '%s' of '%s' holds folder '%s' of '%s'"
                                 % (layer.line, d, layer.name, other, other_layer.name))
    for rule in rules:
        if isinstance(rule, LifetimeRule):
            for name in rule.layers:
                if name not in names:
                    raise TableError("%s: lifetime '%s' names unknown layer '%s'" % (rule.line, rule.name, name))
            continue
        if not rule.prefixes or not (rule.layers or rule.files):
            raise TableError("%s: header '%s' needs prefixes and layers or files" % (rule.line, rule.name))
        for name in rule.layers:
            if name not in names:
                raise TableError("%s: header '%s' names unknown layer '%s'" % (rule.line, rule.name, name))


def owner(layers, relpath):
    """The layer whose folder holds relpath (a path under src/), or None."""
    for layer in layers:
        for d in layer.dirs:
            if relpath.startswith(d.strip("/") + "/"):
                return layer
    return None


def cmake_name(name):
    return name.upper()


def write_cmake(layers, out):
    lines = ["# Generated from src/layers.txt by tools/layers/layers.py; do not edit.",
             "set(ORVEL_LAYERS %s)" % " ".join(layer.name for layer in layers)]
    for layer in layers:
        n = cmake_name(layer.name)
        lines.append("set(ORVEL_LAYER_%s_DIRS %s)" % (n, " ".join(layer.dirs)))
        lines.append("set(ORVEL_LAYER_%s_USES %s)" % (n, " ".join(layer.uses)))
        lines.append("set(ORVEL_LAYER_%s_LINKS %s)" % (n, " ".join(layer.links)))
        lines.append("set(ORVEL_LAYER_%s_ENTRIES %s)" % (n, " ".join(layer.entries)))
    text = "\n".join(lines) + "\n"
    old = None
    if os.path.exists(out):
        with open(out, encoding="utf-8") as f:
            old = f.read()
    if old != text:  # an unchanged file must not make CMake re-run
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
        with open(out, "w", encoding="utf-8") as f:
            f.write(text)


def source_files(src):
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES + TABLE_SUFFIXES):
                yield os.path.relpath(os.path.join(root, name), src).replace(os.sep, "/")


def includes_of(path):
    """(line number, kind '<' or '"', included name) of each include in the file."""
    found = []
    table = path.endswith(TABLE_SUFFIXES)
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            if table:
                m = BIND_INCLUDE_RE.match(line)
                if m:
                    found.append((number, '"', m.group(1)))
                continue
            m = INCLUDE_RE.match(line)
            if m:
                found.append((number, m.group(1), m.group(2)))
    return found


def resolve(src, relpath, name, layers):
    """The src-relative path a quoted include names, or None when it names nothing.

    Tried beside the including file first, then from src/; a name under a layer's
    folder that is not on disk is a generated file (bindings, tables) of that layer."""
    beside = os.path.normpath(os.path.join(os.path.dirname(relpath), name)).replace(os.sep, "/")
    if not beside.startswith("..") and os.path.isfile(os.path.join(src, beside)):
        return beside
    rooted = os.path.normpath(name).replace(os.sep, "/")
    if rooted.startswith(".."):
        return None
    if os.path.isfile(os.path.join(src, rooted)) or owner(layers, rooted):
        return rooted
    return None


def code_lines(path):
    """(line number, text) of each line, // comments and string literals blanked."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            line = re.sub(r'"(?:\\.|[^"\\])*"', '""', line)
            yield number, line.split("//", 1)[0]


def lifetime_faults(rule, layer, src, relpath, used_exceptions):
    if layer.name in rule.layers or relpath.endswith(TABLE_SUFFIXES):
        return []
    found = []
    for number, text in code_lines(os.path.join(src, relpath)):
        where = "src/%s:%d" % (relpath, number)
        call = COUNT_CALL_RE.search(text)
        private = PRIVATE_DATA_RE.search(text)
        member = RAW_MEMBER_RE.match(text)
        if member and not relpath.endswith((".h", ".hpp")) and not member.group(1).startswith("_"):
            member = None  # a local in a function body, not a member
        if not (call or private or member):
            continue
        if relpath in rule.files:
            used_exceptions.add((rule.name, relpath))
            continue
        if call:
            found.append("%s: '%s' counts by hand; hold the object in a RefPtr member (or se::ObjectHandle), "
                         "or list the file under lifetime '%s'" % (where, "->%s()" % call.group(1) if call.group(1) else "%s()" % call.group(2), rule.name))
        elif private and private.group(1) == "setPrivateData":
            found.append("%s: '->setPrivateData' attaches a native by hand; use se::attachNative, "
                         "or list the file under lifetime '%s'" % (where, rule.name))
        elif private:
            found.append("%s: '->clearPrivateData' unmaps a native by hand; use se::NativePtrToObjectMap::detach, "
                         "or list the file under lifetime '%s'" % (where, rule.name))
        else:
            found.append("%s: raw se::Object* member '%s'; keep an se::ObjectHandle or find the object through "
                         "the native-to-object map" % (where, member.group(1)))
    return found


def check(layers, rules, src):
    faults = []
    used_exceptions = set()
    header_rules = [r for r in rules if isinstance(r, HeaderRule)]
    lifetime_rules = [r for r in rules if isinstance(r, LifetimeRule)]
    for relpath in source_files(src):
        layer = owner(layers, relpath)
        if layer is None:
            faults.append("src/%s: no layer owns this file; add its folder to a layer in src/layers.txt" % relpath)
            continue
        allowed = set(layer.uses) | {layer.name}
        for rule in lifetime_rules:
            faults.extend(lifetime_faults(rule, layer, src, relpath, used_exceptions))
        for number, kind, name in includes_of(os.path.join(src, relpath)):
            where = "src/%s:%d" % (relpath, number)
            if kind == "<":
                for rule in header_rules:
                    if not any(name.startswith(p) for p in rule.prefixes):
                        continue
                    if relpath in rule.files:
                        used_exceptions.add((rule.name, relpath))
                    elif layer.name not in rule.layers:
                        faults.append("%s: <%s> is reserved for %s; layer '%s' may not include it"
                                      % (where, name, describe(rule), layer.name))
                continue
            target = resolve(src, relpath, name, layers)
            if target is None:
                faults.append('%s: "%s" names no file under src/' % (where, name))
                continue
            target_layer = owner(layers, target)
            if target_layer is None:
                faults.append('%s: "%s" is in no layer' % (where, name))
            elif target_layer.name not in allowed:
                faults.append("%s: layer '%s' may not include \"%s\" of layer '%s' (it uses: %s)"
                              % (where, layer.name, name, target_layer.name, ", ".join(layer.uses) or "nothing"))
    for rule in header_rules:
        for relpath in rule.files:
            if (rule.name, relpath) not in used_exceptions:
                faults.append("%s: src/%s no longer includes a '%s' header; remove it from the header's files"
                              % (rule.line, relpath, rule.name))
    for rule in lifetime_rules:
        for relpath in rule.files:
            if (rule.name, relpath) not in used_exceptions:
                faults.append("%s: src/%s no longer counts by hand; remove it from lifetime '%s'"
                              % (rule.line, relpath, rule.name))
    return faults


def describe(rule):
    parts = ["layer '%s'" % n for n in rule.layers] + ["src/%s" % f for f in rule.files]
    return ", ".join(parts)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    c = sub.add_parser("cmake", help="write the table as CMake variables")
    c.add_argument("--table", required=True)
    c.add_argument("--out", required=True)
    k = sub.add_parser("check", help="check every include under src/ against the table")
    k.add_argument("--table", required=True)
    k.add_argument("--src", required=True)
    k.add_argument("--stamp", help="touched when the check passes")
    args = parser.parse_args(argv)
    try:
        layers, rules = parse_table(args.table)
    except (TableError, OSError) as e:
        print("layers: %s" % e, file=sys.stderr)
        return 1
    if args.command == "cmake":
        write_cmake(layers, args.out)
        return 0
    faults = check(layers, rules, args.src)
    for fault in faults:
        print("layers: %s" % fault, file=sys.stderr)
    if faults:
        print("layers: %d forbidden or unknown include(s); the table is src/layers.txt, the rules DEVELOPERS.md"
              % len(faults), file=sys.stderr)
        return 1
    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8") as f:
            f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
