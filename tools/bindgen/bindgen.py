#!/usr/bin/env python3
"""Binding generator: turns one binding table (NAME.bind) into NAME.h and
NAME.cpp, the binding bodies, wrappers and register functions of one script
module. Standard library only; the build runs it (see cmake/BindGen.cmake).

The table format is described in tools/bindgen/README.md. Every name and log
line number is an explicit column: nothing printed by a binding is derived.
"""

import argparse
import os
import re
import sys

SCALAR_PARAM = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
CXX_NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$")
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
OBJECT_KINDS = ("obj", "objnn", "rooted", "ptr")

MEMBER_KINDS = ("func", "static", "getter", "setter", "prop", "ctor", "dtor", "form", "function")
# What may stand under an object row: free functions and, hand-written, accessors.
OBJECT_MEMBER_KINDS = ("function", "getter", "setter", "form")
OBJECT_PATH = re.compile(r"^(-|[A-Za-z_$][A-Za-z0-9_$]*(\.[A-Za-z_$][A-Za-z0-9_$]*)*)$")


class TableError(Exception):
    def __init__(self, where, message):
        super().__init__("%s: %s" % (where, message))


class TypeDef:
    def __init__(self, name, cxx, read, write, number=False):
        self.name = name
        self.cxx = cxx
        self.read = read
        self.write = write
        # number: the reader takes a Number without side effects, and the writer makes
        # a Number or a Boolean and never fails (members of such types get number bodies).
        self.number = number


class Param:
    """One argument or result type of a signature."""

    def __init__(self, text, where):
        self.text = text
        self.kind = "scalar"
        self.native = None
        # A result written `rooted:T&` is a reference the call returns; its address is converted.
        self.byref = False
        m = re.match(r"^([A-Za-z]+):(?!:)(.*)$", text)
        if m:
            kind, native = m.group(1), m.group(2)
            if kind == "rooted" and native.endswith("&"):
                native = native[:-1]
                self.byref = True
            if kind not in OBJECT_KINDS or not CXX_NAME.match(native):
                raise TableError(where, "bad object type '%s' (use obj:, objnn:, rooted: or ptr: and a C++ class)" %
                                 text)
            self.kind = kind
            self.native = native
        elif not SCALAR_PARAM.match(text):
            raise TableError(where, "bad type name '%s'" % text)


class Form:
    """One native form of a member: its parameters and result."""

    def __init__(self, params, optional_from, result, where):
        self.params = params
        self.optional_from = optional_from
        self.result = result
        self.where = where
        self.args_line = None
        self.result_line = None


class Member:
    def __init__(self, kind, where):
        self.kind = kind
        self.where = where
        self.script = None
        self.native = None
        self.fn = None
        self.forms = []
        self.type = None
        self.hook = False
        self.overload = False
        self.expect = None
        self.also_method = False
        self.manual = False
        self.lines = {}
        self.default_args_lines = None
        self.default_result_lines = None
        # lines=N: the member's lines are numbered from N (see assign_lines).
        self.lines_base = None
        # keep=I[,J]: argument indexes whose script objects the new object keeps alive
        # (the native keeps a plain pointer to them).
        self.keep = []
        # Set while emitting: the member also has a number body (see takes_number_body),
        # serving this form.
        self.number_body = False
        self.number_form = None

    def accepts_any_count(self):
        """A constructor without forms, or with one empty form and no count line,
        takes any arguments (they go on to _ctor) and never fails."""
        if self.kind != "ctor":
            return False
        if not self.forms:
            return True
        return len(self.forms) == 1 and not self.forms[0].params and self.lines.get("count") is None


class ClassDef:
    def __init__(self, script, where):
        self.script = script
        self.where = where
        self.native = None
        self.parent = None
        self.refcounted = None
        self.create_proto = True
        self.extend = False
        self.statics = None
        self.members = []

    @property
    def class_var(self):
        return "%s_class" % self.statics

    @property
    def proto_var(self):
        return "%s_proto" % self.statics


class ObjectDef:
    """A script object that carries free functions (the global object, jsb, ...)."""

    def __init__(self, path, where):
        self.path = path
        self.where = where
        self.fresh = False
        self.members = []
        self.index = 0

    @property
    def steps(self):
        return [] if self.path == "-" else self.path.split(".")

    @property
    def register_fn(self):
        tag = "global" if self.path == "-" else self.path.replace(".", "_").replace("$", "_")
        return "js_register_object%d_%s" % (self.index, tag)


def statics_prefix(native):
    return "jsb_" + native.replace("::", "_")


class Module:
    def __init__(self, stem):
        self.stem = stem
        self.path = None
        self.manual_path = None
        self.register = None
        self.namespace = None
        self.registry = True
        self.after = None
        self.includes = []
        self.types = {}
        self.classes = []
        self.objects = []
        self.order = []  # classes and objects as the table lists them


# ---------------------------------------------------------------------------
# Parsing

def tokenize(line):
    text = line.split("#", 1)[0] if not line.lstrip().startswith("#") else ""
    return text.split()


def split_options(tokens, where, allowed_keys, allowed_flags):
    """Splits key=value options and bare flags off the end of a row."""
    positional, options, flags = [], {}, set()
    for tok in tokens:
        if "=" in tok and not tok.startswith("("):
            key, _, value = tok.partition("=")
            if key not in allowed_keys:
                raise TableError(where, "unknown option '%s'" % key)
            if key in options:
                raise TableError(where, "option '%s' given twice" % key)
            options[key] = value
        elif tok in allowed_flags:
            flags.add(tok)
        else:
            positional.append(tok)
    return positional, options, flags


def parse_line_number(value, where, key):
    if value == "-":
        return None
    if not re.match(r"^[0-9]+$", value):
        raise TableError(where, "%s= needs a line number, not '%s'" % (key, value))
    return int(value)


def parse_line_list(value, where, key):
    return [parse_line_number(v, where, key) for v in value.split(",")]


def parse_signature(text, where):
    """'(int32,obj:ns::T,[int32])->bool' -> (params, optional_from, result)."""
    m = re.match(r"^\((.*)\)(?:->(.+))?$", text)
    if not m:
        raise TableError(where, "bad signature '%s'" % text)
    inner, result_text = m.group(1), m.group(2)
    params = []
    optional_from = None
    if inner.strip():
        for i, part in enumerate(inner.split(",")):
            part = part.strip()
            optional = part.startswith("[") and part.endswith("]")
            if optional:
                part = part[1:-1].strip()
                if optional_from is None:
                    optional_from = i
            elif optional_from is not None:
                raise TableError(where, "optional parameters must come last in '%s'" % text)
            params.append(Param(part, where))
    result = None
    if result_text and result_text != "void":
        result = Param(result_text, where)
    return params, optional_from, result


def parse_table(path, stem):
    module = Module(stem)
    current_class = None
    current_member = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, raw in enumerate(lines, 1):
        where = "%s:%d" % (path, number)
        tokens = tokenize(raw)
        if not tokens:
            continue
        head, rest = tokens[0], tokens[1:]
        if head == "module":
            pos, opts, flags = split_options(rest, where, {"path", "register", "namespace", "registry", "manual", "after"}, set())
            if pos:
                raise TableError(where, "unexpected '%s' in module row" % " ".join(pos))
            for key in ("path", "register", "namespace"):
                if key not in opts:
                    raise TableError(where, "module needs %s=" % key)
            module.path = opts["path"]
            module.manual_path = opts.get("manual")
            module.register = opts["register"]
            module.namespace = None if opts["namespace"] == "-" else opts["namespace"]
            if not IDENT.match(module.register):
                raise TableError(where, "bad register function name '%s'" % module.register)
            registry = opts.get("registry", "yes")
            if registry not in ("yes", "no"):
                raise TableError(where, "registry= is yes or no")
            module.registry = registry == "yes"
            module.after = opts.get("after")
            if module.after is not None and not IDENT.match(module.after):
                raise TableError(where, "bad after= function name '%s'" % module.after)
        elif head == "include":
            if len(rest) != 1:
                raise TableError(where, "include takes one header path")
            module.includes.append(rest[0])
        elif head == "type":
            pos, opts, flags = split_options(rest, where, {"cxx", "read", "write"}, {"number"})
            if len(pos) != 1 or set(opts) != {"cxx", "read", "write"}:
                raise TableError(where, "type needs NAME cxx= read= write=")
            module.types[pos[0]] = TypeDef(pos[0], opts["cxx"], opts["read"], opts["write"], "number" in flags)
        elif head == "class":
            pos, opts, flags = split_options(rest, where, {"native", "parent", "statics"},
                                             {"ref", "nonref", "noproto", "extend"})
            if len(pos) != 1:
                raise TableError(where, "class needs one script name")
            if "native" not in opts or not CXX_NAME.match(opts["native"]):
                raise TableError(where, "class needs native=<C++ class>")
            if "ref" in flags and "nonref" in flags:
                raise TableError(where, "a class is ref or nonref, not both")
            cls = ClassDef(pos[0], where)
            cls.native = opts["native"]
            cls.parent = opts.get("parent")
            if cls.parent and not CXX_NAME.match(cls.parent):
                raise TableError(where, "bad parent '%s'" % cls.parent)
            cls.refcounted = True if "ref" in flags else (False if "nonref" in flags else None)
            cls.create_proto = "noproto" not in flags
            cls.extend = "extend" in flags
            cls.statics = opts.get("statics", statics_prefix(cls.native))
            module.classes.append(cls)
            module.order.append(cls)
            current_class = cls
            current_member = None
        elif head == "object":
            pos, opts, flags = split_options(rest, where, set(), {"fresh"})
            if len(pos) != 1 or not OBJECT_PATH.match(pos[0]):
                raise TableError(where, "object needs one path: '-' (the global object) or names joined by '.'")
            obj = ObjectDef(pos[0], where)
            obj.fresh = "fresh" in flags
            if obj.fresh and obj.path == "-":
                raise TableError(where, "the global object cannot be made fresh")
            obj.index = len(module.objects)
            module.objects.append(obj)
            module.order.append(obj)
            current_class = obj
            current_member = None
        elif head in MEMBER_KINDS:
            if current_class is None:
                raise TableError(where, "'%s' row before any class" % head)
            is_object = isinstance(current_class, ObjectDef)
            if is_object and head not in OBJECT_MEMBER_KINDS:
                raise TableError(where, "'%s' row under an object (function, getter or setter)" % head)
            if not is_object and head == "function":
                raise TableError(where, "'function' row under a class (use func or static)")
            if head == "form":
                if current_member is None or current_member.kind not in ("func", "static", "ctor", "function"):
                    raise TableError(where, "form must follow a func, static, function or ctor row")
                pos, opts, _ = split_options(rest, where, {"args", "result"}, set())
                if len(pos) != 1:
                    raise TableError(where, "form takes one signature")
                params, optional_from, result = parse_signature(pos[0], where)
                if optional_from is not None:
                    raise TableError(where, "a form row lists one count: no optional parameters")
                form = Form(params, None, result, where)
                form.args_line = parse_line_number(opts["args"], where, "args") if "args" in opts else None
                form.result_line = parse_line_number(opts["result"], where, "result") if "result" in opts else None
                current_member.forms.append(form)
                continue
            if head == "prop":
                if is_object:
                    raise TableError(where, "'prop' row under an object (function, getter or setter)")
                current_class.members.extend(parse_prop(rest, where))
                current_member = None
                continue
            current_member = parse_member(head, rest, where)
            current_class.members.append(current_member)
        else:
            raise TableError(where, "unknown row '%s'" % head)
    if module.path is None:
        raise TableError(path, "missing module row")
    return module


LINE_KEYS = {"native", "args", "result", "count", "invoke", "value"}


def parse_prop(rest, where):
    """prop SCRIPT NATIVE GETFN SETFN TYPE lines=N: a getter and a setter in one row.
    The getter's lines are N (native) and N+1 (invoke), the setter's N+2 (native),
    N+3 (value) and N+4 (invoke)."""
    pos, opts, _ = split_options(rest, where, {"lines"}, set())
    if len(pos) != 5:
        raise TableError(where, "prop needs SCRIPT NATIVE GETFN SETFN TYPE lines=N")
    if "lines" not in opts:
        raise TableError(where, "prop needs lines=<first line>")
    base = parse_line_number(opts["lines"], where, "lines")
    if base is None:
        raise TableError(where, "prop needs lines=<first line>")
    script, native, get_fn, set_fn, type_name = pos
    getter = parse_member("getter", [script, native, get_fn, type_name, "lines=%d" % base], where)
    setter = parse_member("setter", [script, native, set_fn, type_name, "lines=%d" % (base + 2)], where)
    return [getter, setter]


def parse_member(kind, rest, where):
    member = Member(kind, where)
    pos, opts, flags = split_options(rest, where, LINE_KEYS | {"expect", "lines", "keep"},
                                     {"hook", "overload", "method", "manual"})
    member.hook = "hook" in flags
    member.manual = "manual" in flags
    if member.manual and not member.hook:
        raise TableError(where, "'manual' is for hook rows: their lines belong to the hand-written file")
    member.overload = "overload" in flags
    member.also_method = "method" in flags
    if member.also_method and kind != "ctor":
        raise TableError(where, "'method' is a ctor flag")
    if "expect" in opts:
        if not re.match(r"^[0-9]+$", opts["expect"]):
            raise TableError(where, "expect= needs a count")
        member.expect = int(opts["expect"])
    if "keep" in opts:
        if kind != "ctor" or not re.match(r"^[0-9]+(,[0-9]+)*$", opts["keep"]):
            raise TableError(where, "keep= is a ctor option: keep=I[,J] (argument indexes)")
        member.keep = [int(v) for v in opts["keep"].split(",")]
    arg_lines = None
    result_lines = None
    for key, value in opts.items():
        if key in ("expect", "keep"):
            continue
        if key == "lines":
            member.lines_base = parse_line_number(value, where, key)
            if member.lines_base is None:
                raise TableError(where, "lines= needs the member's first line number")
            continue
        if key in ("args", "result"):
            values = parse_line_list(value, where, key)
            if key == "args":
                arg_lines = values
            else:
                result_lines = values
        else:
            member.lines[key] = parse_line_number(value, where, key)

    if kind in ("func", "static", "function"):
        if len(pos) not in (3, 4):
            raise TableError(where, "%s needs SCRIPT NATIVE FN [SIGNATURE]" % kind)
        member.script, member.native, member.fn = pos[0], pos[1], pos[2]
        sig = pos[3] if len(pos) == 4 else None
    elif kind in ("getter", "setter"):
        if len(pos) != 4:
            raise TableError(where, "%s needs SCRIPT NATIVE FN TYPE" % kind)
        member.script, member.native, member.fn = pos[0], pos[1], pos[2]
        member.type = Param(pos[3], where)
        sig = None
    elif kind == "ctor":
        if len(pos) not in (1, 2):
            raise TableError(where, "ctor needs FN [SIGNATURE]")
        member.fn = pos[0]
        sig = pos[1] if len(pos) == 2 else None
    else:  # dtor
        if len(pos) != 1:
            raise TableError(where, "dtor needs FN")
        member.fn = pos[0]
        sig = None
    if not IDENT.match(member.fn):
        raise TableError(where, "bad binding function name '%s'" % member.fn)

    if sig is not None:
        params, optional_from, result = parse_signature(sig, where)
        if optional_from is None:
            member.forms.append(Form(params, None, result, where))
        else:
            # One form per accepted count, from the required ones up to all.
            for count in range(optional_from, len(params) + 1):
                member.forms.append(Form(params[:count], None, result, where))
    for i, form in enumerate(member.forms):
        if arg_lines:
            form.args_line = arg_lines[i] if i < len(arg_lines) else arg_lines[-1]
        if result_lines:
            form.result_line = result_lines[i] if i < len(result_lines) else result_lines[-1]
    # Lines given on the member row serve forms added later by form rows.
    member.default_args_lines = arg_lines
    member.default_result_lines = result_lines
    return member


# ---------------------------------------------------------------------------
# Checking

def load_types(paths):
    types = {}
    for path in paths:
        module = parse_types_only(path)
        types.update(module)
    return types


def parse_types_only(path):
    types = {}
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f.read().splitlines(), 1):
            where = "%s:%d" % (path, number)
            tokens = tokenize(raw)
            if not tokens:
                continue
            if tokens[0] != "type":
                raise TableError(where, "a type file holds only type rows")
            pos, opts, flags = split_options(tokens[1:], where, {"cxx", "read", "write"}, {"number"})
            if len(pos) != 1 or set(opts) != {"cxx", "read", "write"}:
                raise TableError(where, "type needs NAME cxx= read= write=")
            types[pos[0]] = TypeDef(pos[0], opts["cxx"], opts["read"], opts["write"], "number" in flags)
    return types


def require_line(member, key, what):
    value = member.lines.get(key)
    if value is None:
        raise TableError(member.where, "%s %s needs %s=<line> (%s)" % (member.kind, member.fn, key, what))
    return value


def check_module(module, types):
    all_types = dict(types)
    all_types.update(module.types)
    module.all_types = all_types
    seen_natives = set()
    fns = set()
    for entry in module.order:
        for m in entry.members:
            if m.manual and not module.manual_path:
                raise TableError(m.where, "a manual row needs manual=<path> on the module row")
    for cls in module.classes:
        if cls.native in seen_natives and cls.statics == statics_prefix(cls.native):
            raise TableError(cls.where, "native class %s bound twice: give one statics=" % cls.native)
        seen_natives.add(cls.native)
        if cls.parent:
            parents = [c for c in module.classes if c.native == cls.parent]
            if parents and module.classes.index(parents[0]) > module.classes.index(cls):
                raise TableError(cls.where, "parent %s must be registered before %s" % (cls.parent, cls.script))
        ctors = [m for m in cls.members if m.kind == "ctor"]
        dtors = [m for m in cls.members if m.kind == "dtor"]
        if len(ctors) > 1 or len(dtors) > 1:
            raise TableError(cls.where, "a class has at most one ctor and one dtor")
        if (ctors and not ctors[0].hook or dtors and not dtors[0].hook) and cls.refcounted is None:
            raise TableError(cls.where, "class %s needs ref or nonref for its generated ctor/dtor" % cls.script)
        props = {}
        for m in cls.members:
            if m.fn in fns and m.kind != "form":
                raise TableError(m.where, "binding function %s defined twice" % m.fn)
            fns.add(m.fn)
            check_member(module, cls, m, all_types)
            if m.kind in ("getter", "setter"):
                slot = props.setdefault(m.script, {})
                if m.kind in slot:
                    raise TableError(m.where, "property %s has two %ss" % (m.script, m.kind))
                slot[m.kind] = m
        for name, slot in props.items():
            if "getter" not in slot:
                raise TableError(slot["setter"].where, "property %s has a setter but no getter" % name)
    hooks = {}
    for obj in module.objects:
        props = {}
        for m in obj.members:
            if m.kind in ("getter", "setter") and not m.hook:
                raise TableError(m.where, "an accessor of an object is hand-written: mark it hook")
            if m.kind == "function" and not m.hook and (m.native == "-" or not CXX_NAME.match(m.native)):
                raise TableError(m.where, "function %s needs a C++ function to call, or hook" % m.fn)
            if m.fn in fns:
                # One hand-written body may serve several names (a do-nothing body).
                first = hooks.get(m.fn)
                if not (m.hook and first is not None and first.lines.get("invoke") == m.lines.get("invoke")):
                    raise TableError(m.where, "binding function %s defined twice" % m.fn)
            else:
                fns.add(m.fn)
                if m.hook:
                    hooks[m.fn] = m
            check_member(module, obj, m, all_types)
            if m.kind in ("getter", "setter"):
                slot = props.setdefault(m.script, {})
                if m.kind in slot:
                    raise TableError(m.where, "property %s has two %ss" % (m.script, m.kind))
                slot[m.kind] = m
        for name, slot in props.items():
            if "getter" not in slot:
                raise TableError(slot["setter"].where, "property %s has a setter but no getter" % name)


def check_param(param, all_types, where):
    if param.kind == "scalar" and param.text not in all_types:
        raise TableError(where, "unknown type '%s' (add a type row)" % param.text)


def assign_lines(m):
    """lines=N numbers the lines a member can print from N, in the order its body
    prints them and its wrapper's last: Invalid Native Object (members with a
    receiver), one Error processing arguments line per form, the wrong-count line,
    a setter's Error processing new value, then Failed to invoke. A hook takes
    only its invoke line. A line written explicitly on the row wins over its number
    (the number is still used up)."""
    if m.lines_base is None:
        return
    numbers = iter(range(m.lines_base, m.lines_base + 1000))
    if m.hook:
        m.lines.setdefault("invoke", next(numbers))
        return
    if m.kind in ("func", "getter", "setter"):
        m.lines.setdefault("native", next(numbers))
    if m.kind in ("func", "static", "function", "ctor") and not m.accepts_any_count():
        for form in m.forms:
            line = next(numbers)
            if form.args_line is None:
                form.args_line = line
        m.lines.setdefault("count", next(numbers))
    if m.kind == "setter":
        m.lines.setdefault("value", next(numbers))
    if not m.accepts_any_count():
        m.lines.setdefault("invoke", next(numbers))


def check_member(module, cls, m, all_types):
    for form in m.forms:
        if form.args_line is None and m.default_args_lines:
            form.args_line = m.default_args_lines[-1]
        if form.result_line is None and m.default_result_lines:
            form.result_line = m.default_result_lines[-1]
    assign_lines(m)
    for form in m.forms:
        for p in form.params:
            check_param(p, all_types, form.where)
            if p.kind == "rooted":
                raise TableError(form.where, "rooted: is a result type; use obj: for arguments")
        if form.result:
            check_param(form.result, all_types, form.where)
            if form.result.kind in ("ptr", "objnn"):
                raise TableError(form.where, "%s: is an argument type; use obj: or rooted: for results" %
                                 form.result.kind)
    if m.type is not None:
        check_param(m.type, all_types, m.where)
        if m.type.kind != "scalar":
            raise TableError(m.where, "property types are scalar types")
    generated_never_fails = not m.hook and (m.kind == "dtor" or m.accepts_any_count())
    # A hand-written body that never fails says so with invoke=-.
    hook_never_fails = m.hook and "invoke" in m.lines
    if not generated_never_fails and not hook_never_fails:
        require_line(m, "invoke", "the wrapper's Failed to invoke line")
    if m.hook:
        return
    if m.kind in ("func", "getter", "setter"):
        require_line(m, "native", "Invalid Native Object")
    if m.kind == "setter":
        require_line(m, "value", "Error processing new value")
    if m.kind in ("func", "static", "ctor", "function"):
        if not m.forms and m.kind != "ctor":
            raise TableError(m.where, "%s %s needs a signature" % (m.kind, m.fn))
        counts = [len(f.params) for f in m.forms]
        if not m.overload and len(set(counts)) != len(counts):
            raise TableError(m.where, "two forms of %s take %s arguments: mark it overload" % (m.fn, counts))
        if not m.accepts_any_count():
            require_line(m, "count", "wrong number of arguments")
        for form in m.forms:
            # Overloads go on to the next form when arguments do not convert.
            if form.params and form.args_line is None and not m.overload:
                raise TableError(form.where, "%s needs args=<line> (Error processing arguments)" % m.fn)
            if form.result and form.result_line is None and form.args_line is None:
                raise TableError(form.where, "%s needs result=<line> for its result conversion" % m.fn)
        if m.kind == "ctor":
            for form in m.forms:
                if form.result:
                    raise TableError(form.where, "a constructor has no result")


# ---------------------------------------------------------------------------
# Emitting

class Writer:
    def __init__(self):
        self.lines = []

    def __call__(self, text="", indent=0):
        self.lines.append(("    " * indent + text) if text else "")

    def text(self):
        return "\n".join(self.lines) + "\n"


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def module_tag(module):
    return module.stem


def arg_decl(param, index, all_types):
    if param.kind == "scalar":
        return "%s arg%d = {};" % (all_types[param.text].cxx, index)
    return "%s* arg%d = nullptr;" % (param.native, index)


def arg_read_expr(module, param, index, all_types):
    """The conversion of argument index into argN: true when it converted."""
    src = "args[%d]" % index
    if param.kind == "scalar":
        return "%s(%s, &arg%d)" % (all_types[param.text].read, src, index)
    if param.kind == "ptr":
        return "se::bind::toAnyNativeObject(%s, &arg%d)" % (src, index)
    read = "se::bind::toNativeObject(%s, %s, &arg%d)" % (src, class_var_for(module, param.native), index)
    if param.kind == "objnn":
        # Undefined and null give no object here: they do not convert.
        return "(%s.isObject() && %s)" % (src, read)
    return read


def arg_read(module, param, index, all_types):
    return "ok &= %s;" % arg_read_expr(module, param, index, all_types)


def class_var_for(module, native):
    for cls in module.classes:
        if cls.native == native:
            return cls.class_var
    return "%s_class" % statics_prefix(native)


def result_decl(param, all_types):
    if param.kind == "scalar":
        return all_types[param.text].cxx
    # const: the writers take const pointers, and runtime getters often return them.
    return "const %s*" % param.native


def result_write(param, expr, target, all_types):
    if param.kind == "scalar":
        return "%s(%s, %s)" % (all_types[param.text].write, expr, target)
    if param.kind == "rooted":
        return "native_ptr_to_rooted_seval<%s>(%s, %s)" % (param.native, expr, target)
    return "native_ptr_to_seval<%s>(%s, %s)" % (param.native, expr, target)


def foreign_classes(module):
    """Classes of other modules that this one names (parents, object arguments)."""
    local = {c.native for c in module.classes}
    names = []

    def add(native):
        if native not in local and native not in names:
            names.append(native)

    for cls in module.classes:
        if cls.parent:
            add(cls.parent)
        for m in cls.members:
            for form in m.forms:
                for p in form.params:
                    if p.kind in ("obj", "objnn"):
                        add(p.native)
    return names


def emit_header(module):
    w = Writer()
    w("// Generated by tools/bindgen/bindgen.py from %s.bind; do not edit." % module.stem)
    w("// Script bindings of the module %s. Main thread only." % module_tag(module))
    w("#pragma once")
    w()
    w("namespace se {")
    w("class Class;")
    w("class Object;")
    w("}  // namespace se")
    w()
    for cls in module.classes:
        w("extern se::Class* %s;" % cls.class_var)
        w("extern se::Object* %s;" % cls.proto_var)
    if module.classes:
        w()
    w("bool %s(se::Object* obj);" % module.register)
    return w.text()


def emit_cpp(module, header_include):
    t = module.all_types
    w = Writer()
    w("// Generated by tools/bindgen/bindgen.py from %s.bind; do not edit." % module.stem)
    w("// Script bindings of the module %s. Main thread only." % module_tag(module))
    w('#include "%s"' % header_include)
    w()
    w('#include "scripting/js-bindings/jswrapper/v8/Binding.h"')
    w('#include "scripting/js-bindings/jswrapper/v8/NativeHandOver.h"')
    w('#include "scripting/js-bindings/jswrapper/v8/RootedObjectHolder.h"')
    w('#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"')
    for inc in module.includes:
        w('#include "%s"' % inc)
    w()
    foreign = foreign_classes(module)
    if foreign:
        w("// Classes of other modules.")
        for native in foreign:
            w("extern se::Class* %s_class;" % statics_prefix(native))
            w("extern se::Object* %s_proto;" % statics_prefix(native))
        w()
    w("namespace {")
    w("constexpr const char kPath[] = %s;" % c_string(module.path))
    if module.manual_path:
        w("// Where the hand-written bodies of manual rows print their lines from.")
        w("constexpr const char kManualPath[] = %s;" % c_string(module.manual_path))
    w("}  // namespace")
    module.emitted = set()
    for entry in module.order:
        w()
        if isinstance(entry, ObjectDef):
            emit_object(w, module, entry, t)
        else:
            emit_class(w, module, entry, t)
    w()
    emit_module_register(w, module)
    return w.text()


def emit_object(w, module, obj, t):
    w("// Object %s" % ("(the global object)" if obj.path == "-" else obj.path))
    for m in obj.members:
        if emit_member(w, module, obj, m, t):
            w()
    w("static bool %s(se::Object* global) {" % obj.register_fn)
    w("se::Object* parent = global;", 1)
    steps = obj.steps
    for i, name in enumerate(steps):
        var = "step%d" % i
        w("se::Value %s;" % var, 1)
        fresh = obj.fresh and i == len(steps) - 1
        if fresh:
            w("// A new object at every registration: nothing of an earlier one survives.", 1)
            w("{", 1)
        else:
            w("if (!parent->getProperty(%s, &%s) || !%s.isObject()) {" % (c_string(name), var, var), 1)
        w("se::RootedObjectHolder holder(se::Object::createPlainObject());", 2)
        w("if (!holder.get()) return false;", 2)
        w("%s.setObject(holder);" % var, 2)
        w("if (!parent->setProperty(%s, %s)) return false;" % (c_string(name), var), 2)
        w("}", 1)
        w("parent = %s.toObject();" % var, 1)
    w("bool ok = true;", 1)
    # In table order: a property goes in at its getter row.
    for m in obj.members:
        if m.kind == "getter":
            setter = next((x for x in obj.members if x.kind == "setter" and x.script == m.script), None)
            w("ok = ok && parent->defineProperty(%s, %s, %s);" % (c_string(m.script), wrapper_of(m),
                                                                   wrapper_of(setter) if setter else "nullptr"), 1)
        elif m.kind == "function":
            w("ok = ok && parent->defineFunction(%s, %s);" % (c_string(m.script), wrapper_of(m)), 1)
    w("return ok;", 1)
    w("}")


def site_name(fn):
    return "kSite_%s" % fn


def emit_site(w, member, line):
    path = "kManualPath" if member.manual else "kPath"
    w("constexpr se::bind::Site %s{%s, %s, %d};" % (site_name(member.fn), c_string(member.fn), path, line))


def emit_class(w, module, cls, t):
    w("// %s (%s)" % (cls.script, cls.native))
    w("se::Class* %s = nullptr;" % cls.class_var)
    w("se::Object* %s = nullptr;" % cls.proto_var)
    w()
    dtor = next((m for m in cls.members if m.kind == "dtor"), None)
    for m in cls.members:
        if m.kind == "dtor":
            continue
        emit_member(w, module, cls, m, t)
        w()
    if dtor:
        emit_member(w, module, cls, dtor, t)
        w()
    ctor = next((m for m in cls.members if m.kind == "ctor"), None)
    if ctor:
        fin = "se::bind::finalizer<%s, &%s>" % (dtor.fn, site_name(dtor.fn)) if dtor else "nullptr"
        w("constexpr se::FunctionCallback %s_wrapper =" % ctor.fn)
        w("se::bind::constructor<%s, &%s, &%s, %s>;" % (ctor.fn, site_name(ctor.fn), cls.class_var, fin), 1)
        w()
    emit_class_register(w, module, cls, ctor, dtor)


def emit_member(w, module, cls, m, t):
    if m.fn in module.emitted:
        return False  # a shared hand-written body: declared with its first row
    module.emitted.add(m.fn)
    invoke = m.lines.get("invoke")
    emit_site(w, m, invoke if invoke is not None else 0)
    if m.hook:
        w("// Hand-written body.")
        w("bool %s(se::State& s);" % m.fn)
        return True
    if m.kind in ("func", "static", "function"):
        emit_function_body(w, module, cls, m, t)
        if takes_number_body(m, t):
            m.number_body = True
            m.number_form = number_form(m, t)
            w()
            emit_number_body(w, cls, m, t)
    elif m.kind == "getter":
        emit_getter_body(w, cls, m, t)
    elif m.kind == "setter":
        emit_setter_body(w, cls, m, t)
    elif m.kind == "ctor":
        emit_ctor_body(w, module, cls, m, t)
    elif m.kind == "dtor":
        emit_dtor_body(w, cls, m)
    return True


def emit_receiver_check(w, cls, m):
    w("auto* cobj = static_cast<%s*>(s.nativeThisObject());" % cls.native, 1)
    w("if (!cobj) return se::bind::invalidNative(kPath, %d, %s);" % (m.lines["native"], c_string(m.fn)), 1)


def emit_form_reads(w, module, form, t, indent):
    """Converts every argument of the form, then the body tests them together."""
    w("bool ok = true;", indent)
    for i, p in enumerate(form.params):
        w(arg_decl(p, i, t), indent)
    for i, p in enumerate(form.params):
        w(arg_read(module, p, i, t), indent)


def emit_overload_reads(w, module, form, t, indent):
    """Converts the form's arguments in order and leaves the form (break) at the first
    that does not convert: the later ones are not read (no reader runs for nothing)."""
    for i, p in enumerate(form.params):
        w(arg_decl(p, i, t), indent)
    for i, p in enumerate(form.params):
        w("if (!%s) break;" % arg_read_expr(module, p, i, t), indent)


def call_expr(cls, m, form):
    args = ", ".join("arg%d" % i for i in range(len(form.params)))
    if m.kind == "function":
        return "%s(%s)" % (m.native, args)
    if m.kind == "static":
        return "%s::%s(%s)" % (cls.native, m.native, args)
    return "cobj->%s(%s)" % (m.native, args)


def emit_function_body(w, module, cls, m, t):
    w("static bool %s(se::State& s) {" % m.fn)
    if m.kind == "func":
        emit_receiver_check(w, cls, m)
    if any(f.params for f in m.forms):
        w("const auto& args = s.args();", 1)
    w("size_t argc = s.args().size();", 1)
    emit_forms(w, module, cls, m, t)
    w("}")


# Numeric members take at most this many arguments on their number path (the wrapper
# runtime's kMaxNumberArgs).
MAX_NUMBER_ARGS = 6


def is_number_form(form, t):
    """A form whose arguments (at most MAX_NUMBER_ARGS) and result are all numeric."""
    if len(form.params) > MAX_NUMBER_ARGS:
        return False
    params = list(form.params) + ([form.result] if form.result else [])
    return all(p.kind == "scalar" and not p.byref and t[p.text].number for p in params)


def number_form(m, t):
    """The form a number body serves: the one form of a member, or the first numeric form
    of an overloaded member whose count no other form takes (a call of that count has
    nowhere else to go). None when the member has no such form."""
    if m.hook:
        return None
    if not m.overload:
        return m.forms[0] if len(m.forms) == 1 and is_number_form(m.forms[0], t) else None
    counts = [len(f.params) for f in m.forms]
    for form in m.forms:
        if counts.count(len(form.params)) == 1 and is_number_form(form, t):
            return form
    return None


def takes_number_body(m, t):
    return number_form(m, t) is not None


def number_body_name(m):
    return "%s_number" % m.fn


def emit_number_body(w, cls, m, t):
    """The same body over plain doubles: the wrapper calls it when every argument is a
    Number and the count is the form's. Its lines are the general body's: an overloaded
    member's count line where a form's argument does not convert."""
    form = number_form(m, t)
    fn = c_string(m.fn)
    # Parameters a body does not read stay unnamed.
    params = ["void*" + (" nativeThis" if m.kind == "func" else ""),
              "const double*" + (" argv" if form.params else ""),
              "se::Value&" + (" rval" if form.result else "")]
    w("static bool %s(%s) {" % (number_body_name(m), ", ".join(params)))
    if m.kind == "func":
        w("auto* cobj = static_cast<%s*>(nativeThis);" % cls.native, 1)
        w("if (!cobj) return se::bind::invalidNative(kPath, %d, %s);" % (m.lines["native"], fn), 1)
    if form.params:
        w("bool ok = true;", 1)
        for i, p in enumerate(form.params):
            w(arg_decl(p, i, t), 1)
        for i, p in enumerate(form.params):
            w("ok &= %s(se::Value(argv[%d]), &arg%d);" % (t[p.text].read, i, i), 1)
        if m.overload:
            w("if (!ok) return se::bind::wrongArgCount(kPath, %d, %d);" % (m.lines["count"], len(form.params)), 1)
        else:
            w("if (!ok) return se::bind::argumentError(kPath, %d, %s);" % (form.args_line, fn), 1)
    if form.result:
        line = form.result_line if form.result_line is not None else form.args_line
        w("%s result = %s;" % (result_decl(form.result, t), call_expr(cls, m, form)), 1)
        w("if (!%s) {" % result_write(form.result, "result", "&rval", t), 1)
        w("return se::bind::argumentError(kPath, %d, %s);" % (line, fn), 2)
        w("}", 1)
    else:
        w("%s;" % call_expr(cls, m, form), 1)
    w("return true;", 1)
    w("}")


def emit_forms(w, module, cls, m, t, construct=False):
    fn = c_string(m.fn)
    if m.overload:
        # A refused path has its own line: no count line follows it.
        w("const uint64_t refusedBefore = se::refusedPathCount();", 1)
    for form in m.forms:
        w("if (argc == %d) {" % len(form.params), 1)
        if m.overload:
            w("do {", 2)
            inner = 3
        else:
            inner = 2
        if form.params and m.overload:
            emit_overload_reads(w, module, form, t, inner)
        elif form.params:
            emit_form_reads(w, module, form, t, inner)
            w("if (!ok) return se::bind::argumentError(kPath, %d, %s);" % (form.args_line, fn), inner)
        if construct:
            emit_construct(w, cls, form, inner, m.keep)
        elif form.result:
            line = form.result_line if form.result_line is not None else form.args_line
            call = call_expr(cls, m, form)
            if form.result.byref:
                call = "&(%s)" % call
            w("%s result = %s;" % (result_decl(form.result, t), call), inner)
            w("if (!%s) {" % result_write(form.result, "result", "&s.rval()", t), inner)
            w("return se::bind::argumentError(kPath, %d, %s);" % (line, fn), inner + 1)
            w("}", inner)
        else:
            w("%s;" % call_expr(cls, m, form), inner)
        w("return true;", inner)
        if m.overload:
            w("} while (false);", 2)
        w("}", 1)
    if m.overload:
        w("return se::bind::noFormTook(kPath, %d, argc, refusedBefore);" % m.lines["count"], 1)
    else:
        expect = m.expect if m.expect is not None else max(len(f.params) for f in m.forms)
        w("return se::bind::wrongArgCount(kPath, %d, argc, %d);" % (m.lines["count"], expect), 1)


def emit_construct(w, cls, form, indent, keep=()):
    args = ", ".join("arg%d" % i for i in range(len(form.params)))
    w("auto* cobj = new %s(%s);" % (cls.native, args), indent)
    hold = "adopt" if cls.refcounted else "own"
    w("se::attachNative(s.thisObject(), cobj, se::NativeHold::%s);" % hold, indent)
    for index in keep:
        if index < len(form.params):
            w("if (args[%d].isObject()) s.thisObject()->addKeepAliveLink(args[%d].toObject());" % (index, index),
              indent)


def emit_ctor_body(w, module, cls, m, t):
    w("static bool %s(se::State& s) {" % m.fn)
    if m.accepts_any_count():
        w("// Takes any arguments; they go on to _ctor.", 1)
        emit_construct(w, cls, Form([], None, None, m.where), 1)
        w("return true;", 1)
    else:
        if any(f.params for f in m.forms):
            w("const auto& args = s.args();", 1)
        w("size_t argc = s.args().size();", 1)
        emit_forms(w, module, cls, m, t, construct=True)
    w("}")



def emit_dtor_body(w, cls, m):
    w("static bool %s(se::State& s) {" % m.fn)
    if cls.refcounted:
        w("se::releaseNative(static_cast<%s*>(s.nativeThisObject()), se::NativeRelease::now);" % cls.native, 1)
    else:
        w("// Only objects that a script constructor created are ours to delete.", 1)
        w("se::releaseNative(static_cast<%s*>(s.nativeThisObject()));" % cls.native, 1)
    w("return true;", 1)
    w("}")


def member_access(m, setter_value=None):
    native = m.native
    if native.endswith("()"):
        name = native[:-2]
        if setter_value is None:
            return "cobj->%s()" % name
        return "cobj->%s(%s)" % (name, setter_value)
    if setter_value is None:
        return "cobj->%s" % native
    return "cobj->%s = %s" % (native, setter_value)


def is_field(m):
    return not m.native.endswith("()")


def emit_getter_body(w, cls, m, t):
    w("static bool %s(se::State& s) {" % m.fn)
    if is_field(m):
        # One shared body per class and field type: the field is an argument.
        w("return se::bind::getField<%s>(s, &%s::%s, %s, kPath, %d, %s);" % (
            cls.native, cls.native, m.native, t[m.type.text].write, m.lines["native"], c_string(m.fn)), 1)
        w("}")
        return
    emit_receiver_check(w, cls, m)
    w("se::Value jsret;", 1)
    w("%s;" % result_write(m.type, member_access(m), "&jsret", t), 1)
    w("s.rval() = jsret;", 1)
    w("return true;", 1)
    w("}")


def emit_setter_body(w, cls, m, t):
    w("static bool %s(se::State& s) {" % m.fn)
    if is_field(m):
        w("return se::bind::setField<%s>(s, &%s::%s, %s, kPath, %d, %d, %s);" % (
            cls.native, cls.native, m.native, t[m.type.text].read, m.lines["native"], m.lines["value"],
            c_string(m.fn)), 1)
        w("}")
        return
    emit_receiver_check(w, cls, m)
    w("%s value = {};" % t[m.type.text].cxx, 1)
    w("if (!%s(s.args()[0], &value)) {" % t[m.type.text].read, 1)
    w("return se::bind::newValueError(kPath, %d, %s);" % (m.lines["value"], c_string(m.fn)), 2)
    w("}", 1)
    w("%s;" % member_access(m, "value"), 1)
    w("return true;", 1)
    w("}")


def wrapper_of(m, cls=None):
    # An instance member of a class names the class: the wrapper checks the receiver.
    receiver = ", &%s" % cls.class_var if cls is not None and m.kind in ("func", "getter", "setter") else ""
    if m.kind in ("func", "static", "function"):
        if m.number_body:
            return "se::bind::numberFunction<%s, %s, %d, &%s%s>" % (
                m.fn, number_body_name(m), len(m.number_form.params), site_name(m.fn), receiver)
        return "se::bind::function<%s, &%s%s>" % (m.fn, site_name(m.fn), receiver)
    if m.kind == "getter":
        return "se::bind::getter<%s, &%s%s>" % (m.fn, site_name(m.fn), receiver)
    if m.kind == "setter":
        return "se::bind::setter<%s, &%s%s>" % (m.fn, site_name(m.fn), receiver)
    raise AssertionError(m.kind)


def register_fn_name(cls):
    return "js_register_%s" % cls.native.replace("::", "_")


def emit_class_register(w, module, cls, ctor, dtor):
    parent = "nullptr"
    if cls.parent:
        parent = next((c.proto_var for c in module.classes if c.native == cls.parent),
                      "%s_proto" % statics_prefix(cls.parent))
    w("static bool %s(se::Object* obj) {" % register_fn_name(cls))
    ctor_arg = "%s_wrapper" % ctor.fn if ctor else "nullptr"
    w("se::Class* cls = se::Class::create(%s, obj, %s, %s);" % (c_string(cls.script), parent, ctor_arg), 1)
    w("if (!cls) return false;", 1)
    if not cls.create_proto:
        w("cls->setCreateProto(false);", 1)
    props = []
    for m in cls.members:
        if m.kind in ("getter", "setter") and m.script not in props:
            props.append(m.script)
    for name in props:
        getter = next((m for m in cls.members if m.kind == "getter" and m.script == name), None)
        setter = next((m for m in cls.members if m.kind == "setter" and m.script == name), None)
        w("cls->defineProperty(%s, %s, %s);" % (c_string(name), wrapper_of(getter, cls),
                                                 wrapper_of(setter, cls) if setter else "nullptr"), 1)
    for m in cls.members:
        if m.kind == "func":
            w("cls->defineFunction(%s, %s);" % (c_string(m.script), wrapper_of(m, cls)), 1)
    if ctor and ctor.also_method:
        w('cls->defineFunction("ctor", %s_wrapper);' % ctor.fn, 1)
    for m in cls.members:
        if m.kind == "static":
            w("cls->defineStaticFunction(%s, %s);" % (c_string(m.script), wrapper_of(m)), 1)
    if dtor:
        w("cls->defineFinalizeFunction(se::bind::finalizer<%s, &%s>);" % (dtor.fn, site_name(dtor.fn)), 1)
    w("if (!cls->install()) return false;", 1)
    if module.registry:
        w("JSBClassType::registerClass<%s>(cls);" % cls.native, 1)
    w("%s = cls->getProto();" % cls.proto_var, 1)
    w("%s = cls;" % cls.class_var, 1)
    if cls.extend:
        if not module.namespace:
            raise TableError(cls.where, "extend needs a module namespace")
        w("jsb_set_extend_property(%s, %s);" % (c_string(module.namespace), c_string(cls.script)), 1)
    w("return true;", 1)
    w("}")


def emit_module_register(w, module):
    after = module.after
    if after:
        w("// Hand-written: the module's own set-up after its classes are installed.")
        w("bool %s(se::Object* ns);" % after)
        w()
    w("bool %s(se::Object* obj) {" % module.register)
    if module.namespace:
        ns = c_string(module.namespace)
        w("se::Value nsVal;", 1)
        w("if (!obj->getProperty(%s, &nsVal) || !nsVal.isObject()) {" % ns, 1)
        w("se::RootedObjectHolder holder(se::Object::createPlainObject());", 2)
        w("nsVal.setObject(holder);", 2)
        w("obj->setProperty(%s, nsVal);" % ns, 2)
        w("}", 1)
        w("se::Object* ns = nsVal.toObject();", 1)
    else:
        w("se::Object* ns = obj;", 1)
    if module.objects:
        w("bool ok = true;", 1)
    for entry in module.order:
        if isinstance(entry, ObjectDef):
            w("ok = %s(obj) && ok;" % entry.register_fn, 1)
        else:
            w("%s(ns);" % register_fn_name(entry), 1)
    if after:
        w("return %s(ns)%s;" % (after, " && ok" if module.objects else ""), 1)
    else:
        if not module.classes:
            w("(void)ns;", 1)
        w("return %s;" % ("ok" if module.objects else "true"), 1)
    w("}")


# ---------------------------------------------------------------------------

def write_file(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def generate(table, out_dir, include_dir, type_files):
    stem = os.path.splitext(os.path.basename(table))[0]
    types = load_types(type_files)
    module = parse_table(table, stem)
    check_module(module, types)
    header_include = (include_dir.rstrip("/") + "/" if include_dir else "") + stem + ".h"
    header = emit_header(module)
    cpp = emit_cpp(module, header_include)
    os.makedirs(out_dir, exist_ok=True)
    write_file(os.path.join(out_dir, stem + ".h"), header)
    write_file(os.path.join(out_dir, stem + ".cpp"), cpp)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table", help="the module's binding table (NAME.bind)")
    parser.add_argument("--out-dir", required=True, help="where NAME.h and NAME.cpp go")
    parser.add_argument("--include-dir", default="", help="include path of NAME.h as the .cpp names it")
    parser.add_argument("--types", action="append", default=[], help="type table(s) loaded before the module's own")
    args = parser.parse_args(argv)
    try:
        generate(args.table, args.out_dir, args.include_dir, args.types)
    except TableError as e:
        print("bindgen: %s" % e, file=sys.stderr)
        return 1
    except OSError as e:
        print("bindgen: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
