#!/usr/bin/env python3
"""WebGL generator: turns the WebGL function table (a .gltable file) into one
C++ include file holding the single-call bodies of the table's generated rows,
their wrapper sites, the function that installs every row on the context object
in table order, and the opcode dispatch of the command-stream replay. Both the
single call and its replay opcode come from one row, so they cannot drift.
Standard library only; the build runs it (see src/CMakeLists.txt).

The table format is described in tools/bindgen/README.md.
"""

import argparse
import os
import re
import sys

from bindgen import TableError, Writer, c_string, write_file

IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
LINE = re.compile(r"^[0-9]+$")

ERROR_CODES = {"GL_INVALID_ENUM": 1280, "GL_INVALID_VALUE": 1281, "GL_INVALID_OPERATION": 1282}

# Single-call argument kinds: (C++ declaration, reader call). NAME is the variable.
SCALAR_KINDS = {
    "enum": ("GLenum {n} = 0;", "readEnum(args[{i}], &{n})"),
    "int": ("GLint {n} = 0;", "readInt(args[{i}], &{n})"),
    "float": ("GLfloat {n} = 0;", "readFloat(args[{i}], &{n})"),
    "bool": ("uint16_t {n} = 0;", "readBool(args[{i}], &{n})"),
    "string": ("std::string {n};", "readString(args[{i}], &{n})"),
    "offset": ("GLint {n} = 0;", "readOffset(args[{i}], &{n})"),
    "view": ("uint8_t* {n} = nullptr;\n    GLsizeiptr {n}_size = 0;", "readView(args[{i}], &{n}, &{n}_size)"),
}
OBJECT_KINDS = {
    "buffer": "WebGLObject::BUFFER",
    "framebuffer": "WebGLObject::FRAMEBUFFER",
    "program": "WebGLObject::PROGRAM",
    "renderbuffer": "WebGLObject::RENDERBUFFER",
    "shader": "WebGLObject::SHADER",
    "texture": "WebGLObject::TEXTURE",
}
ARRAY_KINDS = {"float[]": ("GLfloat", "readFloatArray"), "int[]": ("GLint", "readIntArray")}

# Replay argument kinds: floats each, and how one is turned into the GL value.
REPLAY_SCALARS = {
    "u": ("GLenum", "streamUint"),
    "i": ("GLint", "streamInt"),
    "f": ("GLfloat", ""),
    "b": ("GLint", "streamInt"),
    "fb": ("GLuint", "streamUint"),
}
REPLAY_VECTORS = ("fv", "iv", "av1", "av2", "av3", "av4")

RET_KINDS = {"int": "setInt32", "uint": "setUint32", "bool": "setBoolean", "float": "setFloat"}

MAX_OPCODE = 97

# Names the generated bodies use themselves.
RESERVED_NAMES = {"s", "args", "ok", "n", "p", "pos", "avail", "op"}


class Arg:
    def __init__(self, kind, name, where):
        if kind not in SCALAR_KINDS and kind not in OBJECT_KINDS and kind not in ARRAY_KINDS:
            raise TableError(where, "unknown argument kind '%s'" % kind)
        if not IDENT.match(name):
            raise TableError(where, "bad argument name '%s'" % name)
        if name in RESERVED_NAMES:
            raise TableError(where, "argument name '%s' is taken by the generated code" % name)
        self.kind = kind
        self.name = name


class Check:
    def __init__(self, line, code, expr, where):
        if not LINE.match(line):
            raise TableError(where, "a check needs a line number, not '%s'" % line)
        if code not in ERROR_CODES:
            raise TableError(where, "unknown error code '%s' (use %s)" % (code, ", ".join(ERROR_CODES)))
        if not expr:
            raise TableError(where, "a check needs a condition")
        self.line = int(line)
        self.code = code
        self.expr = expr


class Func:
    def __init__(self, script, native, where):
        self.script = script
        self.native = native
        self.where = where
        self.count_line = None
        self.args_line = None
        self.invoke_line = None
        self.hook = False
        self.opcode = None
        self.args = []
        self.nullchecks = []  # (line, code, arg name)
        self.checks = []
        self.call = None
        self.ret = None  # (kind, expr)
        self.replay = None  # list of (kind, name)
        self.rchecks = []
        self.rcall = None


class Table:
    def __init__(self):
        self.path = None
        self.funcs = []


def tokenize(line):
    stripped = line.strip()
    if not stripped or stripped.startswith("#"):
        return None
    return stripped


def parse_lines_option(value, where):
    parts = value.split("/")
    if len(parts) != 3:
        raise TableError(where, "lines= needs COUNT/ARGS/INVOKE")
    out = []
    for p in parts:
        if p == "-":
            out.append(None)
        elif LINE.match(p):
            out.append(int(p))
        else:
            raise TableError(where, "lines= needs line numbers or '-', not '%s'" % p)
    return out


def parse_func(rest, where):
    tokens = rest.split()
    positional = []
    options = {}
    flags = set()
    for tok in tokens:
        if "=" in tok:
            key, _, value = tok.partition("=")
            if key not in ("lines", "op"):
                raise TableError(where, "unknown option '%s'" % key)
            options[key] = value
        elif tok == "hook":
            flags.add(tok)
        else:
            positional.append(tok)
    if len(positional) != 2:
        raise TableError(where, "func needs SCRIPT NATIVE")
    script, native = positional
    if not IDENT.match(script) or not IDENT.match(native):
        raise TableError(where, "bad function name")
    if "lines" not in options:
        raise TableError(where, "func needs lines=COUNT/ARGS/INVOKE")
    f = Func(script, native, where)
    f.count_line, f.args_line, f.invoke_line = parse_lines_option(options["lines"], where)
    if f.invoke_line is None:
        raise TableError(where, "func needs an invoke line")
    f.hook = "hook" in flags
    if "op" in options:
        if not LINE.match(options["op"]) or int(options["op"]) > MAX_OPCODE:
            raise TableError(where, "op= needs an opcode from 0 to %d" % MAX_OPCODE)
        f.opcode = int(options["op"])
    return f


def parse_replay(rest, where):
    out = []
    for tok in rest.split():
        kind, sep, name = tok.partition(":")
        if not sep or not IDENT.match(name):
            raise TableError(where, "replay arguments are KIND:NAME, not '%s'" % tok)
        if name in RESERVED_NAMES:
            raise TableError(where, "replay name '%s' is taken by the generated code" % name)
        if kind not in REPLAY_SCALARS and kind not in REPLAY_VECTORS:
            raise TableError(where, "unknown replay kind '%s'" % kind)
        out.append((kind, name))
    vectors = [k for k, _ in out if k in REPLAY_VECTORS]
    if len(vectors) > 1 or (vectors and out[-1][0] not in REPLAY_VECTORS):
        raise TableError(where, "one vector argument at most, and it comes last")
    return out


def parse_table(path):
    table = Table()
    current = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, raw in enumerate(lines, 1):
        where = "%s:%d" % (path, number)
        text = tokenize(raw)
        if text is None:
            continue
        head, _, rest = text.partition(" ")
        rest = rest.strip()
        if head == "module":
            for tok in rest.split():
                key, _, value = tok.partition("=")
                if key != "path" or not value:
                    raise TableError(where, "module takes path=")
                table.path = value
            continue
        if head == "func":
            current = parse_func(rest, where)
            table.funcs.append(current)
            continue
        if current is None:
            raise TableError(where, "'%s' row before any func" % head)
        if head == "arg":
            parts = rest.split()
            if len(parts) != 2:
                raise TableError(where, "arg needs KIND NAME")
            current.args.append(Arg(parts[0], parts[1], where))
        elif head == "nullcheck":
            parts = rest.split()
            if len(parts) != 3:
                raise TableError(where, "nullcheck needs LINE CODE ARG")
            check = Check(parts[0], parts[1], parts[2], where)
            current.nullchecks.append(check)
        elif head in ("check", "rcheck"):
            parts = rest.split(None, 2)
            if len(parts) != 3:
                raise TableError(where, "%s needs LINE CODE CONDITION" % head)
            check = Check(parts[0], parts[1], parts[2], where)
            (current.checks if head == "check" else current.rchecks).append(check)
        elif head == "call":
            if current.call is not None or current.ret is not None:
                raise TableError(where, "one call or ret per func")
            current.call = rest
        elif head == "ret":
            kind, _, expr = rest.partition(" ")
            if kind not in RET_KINDS or not expr.strip():
                raise TableError(where, "ret needs %s and an expression" % "|".join(RET_KINDS))
            if current.call is not None or current.ret is not None:
                raise TableError(where, "one call or ret per func")
            current.ret = (kind, expr.strip())
        elif head == "replay":
            if current.replay is not None:
                raise TableError(where, "one replay row per func")
            current.replay = parse_replay(rest, where)
        elif head == "rcall":
            current.rcall = rest
        else:
            raise TableError(where, "unknown row '%s'" % head)
    if table.path is None:
        raise TableError(path, "missing module row")
    check_table(table, path)
    return table


def check_table(table, path):
    scripts = set()
    opcodes = {}
    for f in table.funcs:
        if f.script in scripts:
            raise TableError(f.where, "function %s listed twice" % f.script)
        scripts.add(f.script)
        names = [a.name for a in f.args]
        if len(set(names)) != len(names):
            raise TableError(f.where, "argument names repeat in %s" % f.script)
        if f.hook:
            if f.args or f.checks or f.nullchecks or f.call or f.ret:
                raise TableError(f.where, "a hook row has no single-call rows (its body is hand-written)")
            if f.opcode is not None and f.rcall is None:
                raise TableError(f.where, "a replayed hook needs rcall")
        else:
            if f.call is None and f.ret is None:
                raise TableError(f.where, "%s needs a call or ret row" % f.script)
            if f.args and f.args_line is None:
                raise TableError(f.where, "%s takes arguments: lines= needs an ARGS line" % f.script)
            if f.count_line is None:
                raise TableError(f.where, "%s needs a COUNT line" % f.script)
            arrays = [a for a in f.args if a.kind in ARRAY_KINDS]
            if len(arrays) > 1:
                raise TableError(f.where, "one array argument at most")
            for nc in f.nullchecks:
                if nc.expr not in names:
                    raise TableError(f.where, "nullcheck names no argument '%s'" % nc.expr)
        if f.opcode is not None:
            if f.opcode in opcodes:
                raise TableError(f.where, "opcode %d also used by %s" % (f.opcode, opcodes[f.opcode]))
            opcodes[f.opcode] = f.script
            if f.replay is None:
                raise TableError(f.where, "%s has an opcode but no replay row" % f.script)
            if f.rcall is None and f.call is None:
                raise TableError(f.where, "%s replays no call" % f.script)
        elif f.replay is not None or f.rchecks or f.rcall:
            raise TableError(f.where, "%s has replay rows but no op=" % f.script)
    table.opcodes = opcodes


# ---------------------------------------------------------------------------
# Output

def site_name(f):
    return "kSite_%s" % f.native


def emit_single(w, f):
    w("// %s" % f.script)
    w("static bool %s(WebGLCall& s) {" % f.native)
    fn = c_string(f.native)
    if f.args:
        w("const WebGLArgs& args = s.args();", 1)
        w("if (args.size() != %d) return countError(%d, %s);" % (len(f.args), f.count_line, fn), 1)
    else:
        w("if (!s.args().empty()) return countError(%d, %s);" % (f.count_line, fn), 1)
    index = {a.name: i for i, a in enumerate(f.args)}
    for nc in f.nullchecks:
        w("if (args[%d].isNullOrUndefined()) return checkFailed(%d, %s, %s);"
          % (index[nc.expr], nc.line, nc.code, fn), 1)
    if f.args:
        w("bool ok = true;", 1)
        for i, a in enumerate(f.args):
            if a.kind in SCALAR_KINDS:
                decl, read = SCALAR_KINDS[a.kind]
                w(decl.format(n=a.name), 1)
                w("ok &= %s;" % read.format(i=i, n=a.name), 1)
            elif a.kind in OBJECT_KINDS:
                w("GLuint %s = 0;" % a.name, 1)
                w("ok &= readObjectName(args[%d], %s, &%s);" % (i, OBJECT_KINDS[a.kind], a.name), 1)
            else:
                elem, reader = ARRAY_KINDS[a.kind]
                w("GLArrayData %s_array;" % a.name, 1)
                w("ok &= %s(args[%d], &%s_array);" % (reader, i, a.name), 1)
        w("if (!ok) return argumentError(%d, %s);" % (f.args_line, fn), 1)
        for a in f.args:
            if a.kind in ARRAY_KINDS:
                elem, _ = ARRAY_KINDS[a.kind]
                w("const %s* %s = %s_array.as<%s>();" % (elem, a.name, a.name, elem), 1)
                w("const GLsizei n = %s_array.count;" % a.name, 1)
    for c in f.checks:
        w("if (%s) return checkFailed(%d, %s, %s);" % (c.expr, c.line, c.code, fn), 1)
    if f.ret:
        kind, expr = f.ret
        w("s.rval().%s(%s);" % (RET_KINDS[kind], expr), 1)
    else:
        w("%s;" % f.call, 1)
    w("return true;", 1)
    w("}")


def emit_replay_case(w, f):
    args = f.replay
    scalars = [(k, n) for k, n in args if k in REPLAY_SCALARS]
    vector = next(((k, n) for k, n in args if k in REPLAY_VECTORS), None)
    fixed = 1 + len(scalars) + (1 if vector else 0)
    w("case %d: {  // %s" % (f.opcode, f.script), 2)
    w("if (avail - pos < %d) return replayMalformed(pos);" % fixed, 3)
    offset = 1
    for kind, name in scalars:
        ctype, conv = REPLAY_SCALARS[kind]
        src = "p[pos + %d]" % offset
        value = "%s(%s)" % (conv, src) if conv else src
        w("const %s %s = %s;" % (ctype, name, value), 3)
        if kind == "fb":
            w("// The name 0 stands for the window's own framebuffer.", 3)
            w("const GLuint %s_name = %s != 0 ? %s : static_cast<GLuint>(defaultFramebuffer);" % (name, name, name), 3)
        offset += 1
    step = "%d" % fixed
    if vector:
        kind, name = vector
        w("const GLint n = streamInt(p[pos + %d]);" % offset, 3)
        w("if (n < 0 || static_cast<size_t>(n) > avail - pos - %d) return replayMalformed(pos);" % fixed, 3)
        if kind == "fv":
            w("const GLfloat* %s = p + pos + %d;" % (name, fixed), 3)
        elif kind == "iv":
            w("IntScratch %s_ints(p + pos + %d, n);" % (name, fixed), 3)
            w("if (!%s_ints.ok()) return replayMalformed(pos);" % name, 3)
            w("const GLint* %s = %s_ints.data();" % (name, name), 3)
        else:
            need = int(kind[2])
            w("if (n < %d) return replayMalformed(pos);" % need, 3)
            w("const GLfloat* %s = p + pos + %d;" % (name, fixed), 3)
        step = "%d + static_cast<size_t>(n)" % fixed
    for c in f.rchecks:
        w("if (%s) return replayCheckFailed(%d, %s);" % (c.expr, c.line, c.code), 3)
    call = f.rcall if f.rcall is not None else f.call
    for kind, name in scalars:
        if kind == "fb":
            call = re.sub(r"\b%s\b" % re.escape(name), name + "_name", call)
    w("%s;" % call, 3)
    w("pos += %s;" % step, 3)
    w("break;", 3)
    w("}", 2)


def emit(table, stem):
    w = Writer()
    w("// Generated by tools/bindgen/webglgen.py from %s.gltable; do not edit." % stem)
    w("// The WebGL single calls of the table's generated rows, the install list of")
    w("// every function on the context object, and the command-stream replay.")
    w("// Included by jsb_opengl_manual.cpp, whose helpers it uses. Main thread only.")
    w()
    w("namespace {")
    w()
    w("static_assert(std::string_view(kPath) == %s, \"the table's source path is the file's\");" % c_string(table.path))
    w()
    for f in table.funcs:
        if not f.hook:
            emit_single(w, f)
            w()
    for f in table.funcs:
        w("constexpr se::bind::Site %s{%s, kPath, %d};" % (site_name(f), c_string(f.native), f.invoke_line))
    w()
    w("constexpr size_t kWebGLFunctionCount = %d;" % len(table.funcs))
    w()
    w("// Defines every function on the context object, in table order.")
    w("bool installWebGLFunctions(se::Object* context) {")
    w("bool ok = true;", 1)
    for f in table.funcs:
        wrapper = "se::bind::function" if f.hook else "webglFunction"
        w("ok &= context->defineFunction(%s, %s<%s, &%s>);" % (c_string(f.script), wrapper, f.native, site_name(f)), 1)
    w("return ok;", 1)
    w("}")
    w()
    w("// Replays the commands that start before float n of the stream; a command's")
    w("// arguments may run past n but never past avail, the floats the view holds.")
    w("// One switch jump per command; false when the replay stopped.")
    w("bool replayCommands(const GLfloat* p, size_t n, size_t avail) {")
    w("size_t pos = 0;", 1)
    w("while (pos < n) {", 1)
    w("if (pos >= avail) return replayMalformed(pos);", 2)
    w("const GLenum op = streamUint(p[pos]);", 2)
    w("switch (op) {", 2)
    for f in sorted((f for f in table.funcs if f.opcode is not None), key=lambda f: f.opcode):
        emit_replay_case(w, f)
    w("default:", 3)
    w("return replayUnknownCommand(pos, op);", 4)
    w("}", 2)
    w("}", 1)
    w("return true;", 1)
    w("}")
    w()
    w("}  // namespace")
    return w.text()


def generate(table_path, out_path):
    stem = os.path.splitext(os.path.basename(table_path))[0]
    table = parse_table(table_path)
    text = emit(table, stem)
    os.makedirs(os.path.dirname(out_path) or ".", exist_ok=True)
    write_file(out_path, text)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table", help="the WebGL function table (.gltable)")
    parser.add_argument("--out", required=True, help="the include file to write")
    args = parser.parse_args(argv)
    try:
        generate(args.table, args.out)
    except TableError as e:
        print("webglgen: %s" % e, file=sys.stderr)
        return 1
    except OSError as e:
        print("webglgen: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
