#!/usr/bin/env python3
"""The locale check against small source trees: what it reads, and what it refuses to guess."""
import importlib.util
import io
import json
import pathlib
import shutil
import tempfile
import unittest
import weakref
from contextlib import redirect_stdout

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-locales.py"
spec = importlib.util.spec_from_file_location("check_locales", SCRIPT)
check_locales = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_locales)

READABLE = r'''
namespace {
QString tr(const char *english) { return L10n::tr(QString::fromUtf8(english)); }
void notify(const QString &title, const QString &body) { Notifier::show(L10n::tr(title), L10n::tr(body)); }
auto error = [](int code, const QString &english) { return L10n::text(english, {}); };
}
void f(bool many, int n)
{
    tr("Sign Out");
    notify(QStringLiteral("Recording discarded"), QStringLiteral("Nothing was saved "
                                                                 "or uploaded."));
    error(3, many ? QStringLiteral("{count} people") : QStringLiteral("{count} person"));
    const QString title = n > 1 ? QStringLiteral("Folders") : QStringLiteral("Folder");
    L10n::tr(title);
    L10n::text(QStringLiteral("Paused at {time}"), {{QStringLiteral("time"), QString()}});
    Texts::tr(QStringLiteral("the X server refused the picture (error %1)")).arg(n);
    // L10n::tr(QStringLiteral("commented out"));
    log(QStringLiteral("not looked up"));
}
static const char *const corners[] = {QT_TR_NOOP("Top Left")};
'''


class Tree:
    def __init__(self, files):
        root = tempfile.mkdtemp()
        weakref.finalize(self, shutil.rmtree, root)
        self.src = pathlib.Path(root) / "src"
        for name, text in files.items():
            (self.src / name).parent.mkdir(parents=True, exist_ok=True)
            (self.src / name).write_text(text, encoding="utf-8")
        self.locales = pathlib.Path(root) / "locales"
        self.locales.mkdir()

    def collect(self, table_lookups=None):
        collector = check_locales.Collector(str(self.src), table_lookups or {})
        return set(collector.collect()), collector.problems

    def check(self, tables):
        for code, table in tables.items():
            (self.locales / f"{code}.json").write_text(json.dumps(table, ensure_ascii=False), encoding="utf-8")
        out = io.StringIO()
        with redirect_stdout(out):
            status = check_locales.check(str(self.src), str(self.locales), {})
        return status, out.getvalue()


class Collecting(unittest.TestCase):
    def test_reads_literals_wrappers_choices_locals_and_marks(self):
        texts, problems = Tree({"ui/A.cpp": READABLE}).collect()
        self.assertEqual(problems, [])
        self.assertEqual(texts, {
            "Sign Out", "Recording discarded", "Nothing was saved or uploaded.", "{count} people",
            "{count} person", "Folders", "Folder", "Paused at {time}",
            "the X server refused the picture (error %1)", "Top Left"})

    def test_fails_on_a_lookup_it_cannot_read(self):
        cases = {
            "a call": "void f() { L10n::tr(makeText()); }",
            "a concatenation": 'void f(QString x) { g(); L10n::tr(QStringLiteral("A ") + x); }',
            "a member": "void f(const Item &item) { L10n::tr(item.title); }",
            "an unmarked table": 'QString t(int i) { return L10n::tr(names[i]); }',
        }
        for name, body in cases.items():
            with self.subTest(name):
                _, problems = Tree({"x/B.cpp": body}).collect()
                self.assertEqual(len(problems), 1, problems)
                self.assertIn("cannot read the text of this lookup", problems[0])

    def test_a_wrapper_nobody_calls_is_reported(self):
        _, problems = Tree({"x/C.cpp": "QString say(const QString &what) { return L10n::tr(what); }"}).collect()
        self.assertEqual(len(problems), 1)
        self.assertIn("has no call", problems[0])


class Checking(unittest.TestCase):
    SOURCE = {"x/D.cpp": 'void f() { L10n::text(QStringLiteral("Copy Last Link ({slug})")); '
                         'L10n::tr(QStringLiteral("Quit")); }'}

    def test_complete_files_pass(self):
        status, out = Tree(self.SOURCE).check({
            "de-DE": {"Copy Last Link ({slug})": "Letzten Link kopieren ({slug})", "Quit": "Beenden"}})
        self.assertEqual(status, 0, out)

    def test_each_fault_of_a_file_is_named(self):
        cases = [
            ({"Copy Last Link ({slug})": "Letzten Link kopieren ({slug})"}, "lacks 'Quit'"),
            ({"Copy Last Link ({slug})": "Letzten Link kopieren ({link})", "Quit": "Beenden"}, "has the placeholders"),
            ({"Copy Last Link ({slug})": "Link ({slug}) ({slug})", "Quit": "Beenden"}, "has the placeholders"),
            ({"Copy Last Link ({slug})": "Letzten Link kopieren ({slug})", "Quit": " "}, "is empty"),
        ]
        for table, expected in cases:
            with self.subTest(expected):
                status, out = Tree(self.SOURCE).check({"de-DE": table})
                self.assertEqual(status, 1)
                self.assertIn(expected, out)

    def test_unused_translations_are_listed_without_failing(self):
        status, out = Tree(self.SOURCE).check({
            "de-DE": {"Copy Last Link ({slug})": "x ({slug})", "Quit": "Beenden", "Gone": "Weg"}})
        self.assertEqual(status, 0, out)
        self.assertIn("keeps 'Gone', which the program no longer shows", out)

    def test_a_malformed_file_fails(self):
        tree = Tree(self.SOURCE)
        (tree.locales / "it-IT.json").write_text('{"Quit": ', encoding="utf-8")
        status, out = tree.check({})
        self.assertEqual(status, 1)
        self.assertIn("it-IT.json: not JSON", out)


class Tables(unittest.TestCase):
    LOOKUP = {("E.cpp", "title"): "the corners"}

    def test_a_listed_table_needs_its_marks(self):
        body = "void f(){ for (const auto &[title, v] : corners()) L10n::tr(title); }\n"
        marked = 'static const char *const c[] = {QT_TR_NOOP("Top Left")};\n' + body
        _, problems = Tree({"ui/E.cpp": body}).collect(self.LOOKUP)
        self.assertEqual(len(problems), 1)
        self.assertIn("no QT_TR_NOOP marks", problems[0])
        texts, problems = Tree({"ui/E.cpp": marked}).collect(self.LOOKUP)
        self.assertEqual((texts, problems), ({"Top Left"}, []))

    def test_a_listed_table_that_is_gone_is_reported(self):
        _, problems = Tree({"ui/E.cpp": "void f() {}"}).collect(self.LOOKUP)
        self.assertEqual(len(problems), 1)
        self.assertIn("listed here is gone", problems[0])


if __name__ == "__main__":
    unittest.main()
