"""The dragonBones binding table names every class and member that script reaches:
the list in tests/data/dragonbones/script_members.txt against the rows the
generator reads (its own parser), with each member's reporting function name,
each class's parent and the registration order."""
import os
import sys
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "bindgen"))
import bindgen  # noqa: E402

TABLE = os.path.join(ROOT, "src", "scripting", "js-bindings", "auto", "jsb_orvel_dragonbones_auto.bind")
LIST = os.path.join(ROOT, "tests", "data", "dragonbones", "script_members.txt")
PREFIX = "js_orvel_dragonbones_"


def read_list(path):
    """[(class, parent, [(kind, name, reports)])] in file order."""
    classes = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            tokens = raw.split("#", 1)[0].split()
            if not tokens:
                continue
            opts = dict(t.split("=", 1) for t in tokens if "=" in t)
            words = [t for t in tokens if "=" not in t]
            if words[0] == "class":
                classes.append((words[1], opts.get("parent"), []))
            else:
                name = words[1] if len(words) > 1 else None
                classes[-1][2].append((words[0], name, opts.get("reports")))
    return classes


def expected_rows(cls, kind, name, reports):
    """The (row kind, script name, function) rows one listed member needs."""
    if kind == "method":
        return {("func", name, reports or "%s%s_%s" % (PREFIX, cls, name))}
    if kind == "static":
        return {("static", name, reports or "%s%s_%s" % (PREFIX, cls, name))}
    if kind == "property":
        return {("getter", name, "%s%s_get_%s" % (PREFIX, cls, name)),
                ("setter", name, "%s%s_set_%s" % (PREFIX, cls, name))}
    if kind == "getter":
        return {("getter", name, "%s%s_get_%s" % (PREFIX, cls, name))}
    if kind == "ctor":
        return {("ctor", None, "%s%s_constructor" % (PREFIX, cls))}
    if kind == "dtor":
        return {("dtor", None, "js_dragonBones_%s_finalize" % cls)}
    raise ValueError("unknown member kind %s" % kind)


class DragonBonesMembersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.listed = read_list(LIST)
        cls.module = bindgen.parse_table(TABLE, "jsb_orvel_dragonbones_auto")

    def table_rows(self, cls):
        return {(m.kind, m.script if m.kind not in ("ctor", "dtor") else None, m.fn) for m in cls.members}

    def test_classes_are_registered_in_the_listed_order_with_their_parents(self):
        script_of = {c.native: c.script for c in self.module.classes}
        table = [(c.script, script_of.get(c.parent) if c.parent else None) for c in self.module.classes]
        self.assertEqual(table, [(name, parent) for name, parent, _ in self.listed])

    def test_every_listed_member_has_its_row_and_no_row_is_unlisted(self):
        tables = {c.script: c for c in self.module.classes}
        for name, _, members in self.listed:
            with self.subTest(cls=name):
                self.assertIn(name, tables)
                want = set()
                for kind, member, reports in members:
                    want |= expected_rows(name, kind, member, reports)
                got = self.table_rows(tables[name])
                self.assertEqual(sorted(want - got, key=str), [], "listed members without a row")
                self.assertEqual(sorted(got - want, key=str), [], "rows the list does not name")


if __name__ == "__main__":
    unittest.main()
