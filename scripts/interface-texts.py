#!/usr/bin/env python3
"""The texts the program shows, collected from its sources.

Every text is written in English at the place that shows it and looked up there through
`L10n::tr` / `L10n::text` (or a `tr` of its own, as Region Share's `Texts::tr`). This script
finds them:

  interface-texts.py list SRC [--json]       every looked-up text (JSON: text -> locations)
  interface-texts.py unresolved SRC          lookups whose text this script cannot see
  interface-texts.py check SRC LOCALES...    fails when a text names the other desktop

A text is found when it is
  - a literal in the first argument of a lookup (both sides of a `?:` count);
  - a literal passed to a function of the same file that looks up one of its parameters
    (`notify(QStringLiteral("Recording discarded"), ...)` where notify does `L10n::tr(title)`);
  - a literal assigned to a local name that is then looked up;
  - marked where it is written with Qt's QT_TR_NOOP (tables of titles).

The desktop wording check reads every string literal of the sources, not only looked-up
texts, and every key and value of the translation files.
"""
import json
import pathlib
import re
import sys

# Texts whose wording named the other desktop, and the Linux wording that replaced them.
# Windows not built yet take their texts from here.
LINUX_WORDING = {
    "Tovrika lives in the menu bar, near the clock. Click the icon to record.":
        "Tovrika lives in the system tray, near the clock. Click the icon to record.",
    "Use macOS Screenshot Tool":
        "Use System Screenshot Tool",
    "The file is saved in Movies/Tovrika.":
        "The file is saved in {folder}.",
    "{error} The file is saved in Movies/Tovrika.":
        "{error} The file is saved in {folder}.",
    "It's saved in Movies/Tovrika either way.":
        "It's saved in {folder} either way.",
    "It's saved in Movies/Tovrika.":
        "It's saved in {folder}.",
    "{error} The segments are saved in Movies/Tovrika.":
        "{error} The segments are saved in {folder}.",
    "Videos over 2 GB can't be shared. The file is saved in Movies/Tovrika.":
        "Videos over 2 GB can't be shared. The file is saved in {folder}.",
    "The file is in Movies/Tovrika and was opened for you. Tovrika reset so you can try again.":
        "The file is in {folder} and was opened for you. Tovrika reset so you can try again.",
    "The recording looks silent. macOS recorded from \"{device}\" — check System Settings → Sound → Input. "
    "The video is still being shared.":
        "The recording looks silent. Tovrika recorded from \"{device}\" — check the input device in your "
        "desktop's sound settings. The video is still being shared.",
    "macOS blocked the microphone. Grant Tovrika access in System Settings → Privacy & Security → Microphone, "
    "then try again. Screen capture can still work without a mic.":
        "The microphone could not be opened. Check the input device in your desktop's sound settings, then try "
        "again. Screen capture can still work without a mic.",
    "macOS blocked screen capture. Grant Tovrika access in System Settings → Privacy & Security → Screen & "
    "System Audio Recording, then try again.":
        "Tovrika could not capture the screen. Screen recording needs an X11 session; log in to one, then try "
        "again.",
    # The hotkey settings window.
    "Click a shortcut, then press the new key combination. Include ⌘, ⌥, or ⌃ so it can't fire while typing.":
        "Click a shortcut, then press the new key combination. Include Ctrl, Alt or Super so it can't fire "
        "while typing.",
    "Include ⌘, ⌥, or ⌃ in the combination.":
        "Include Ctrl, Alt or Super in the combination.",
    "Press keys… (⎋ cancels)":
        "Press keys… (Esc cancels)",
    "Tip: with “Use macOS Screenshot Tool” on, disable the system ⌘⇧4 shortcut (System Settings → Keyboard → "
    "Keyboard Shortcuts → Screenshots), then record ⌘⇧4 for Screenshot Selected Area above — the standard Mac "
    "shortcut becomes a Tovrika capture.":
        "Tip: with “Use System Screenshot Tool” on, turn off your desktop's own area-screenshot shortcut in its "
        "keyboard settings, then record that combination for Screenshot Selected Area above — the familiar "
        "shortcut becomes a Tovrika capture.",
    "{combo} is macOS’s screenshot shortcut. Disable it in System Settings → Keyboard → Keyboard Shortcuts → "
    "Screenshots, or pick Option-Shift instead — otherwise it often works once and then stops.":
        "{combo} is your desktop's screenshot shortcut. Turn it off in your desktop's keyboard settings, or pick "
        "Alt+Shift instead — otherwise it often works once and then stops.",
    # Tovrika Region Share.
    "Could not start screen capture.\nAllow it under System Settings → Privacy & Security → Screen Recording, "
    "then relaunch.\n({reason})":
        "Could not start screen capture.\nTovrika Region Share needs an X11 session that lets programs read the "
        "screen; log in to one, then relaunch.\n({reason})",
}

# What no text of a Linux program should say.
OTHER_DESKTOP = [
    re.compile(r"macOS"),
    re.compile(r"\bMac\b"),
    re.compile(r"System Settings"),
    re.compile(r"Movies/"),
    re.compile(r"\bmenu[ -]bar\b", re.I),
    re.compile(r"\bDock\b"),
    re.compile(r"\bFinder\b"),
    re.compile(r"Option-Shift"),
    re.compile(r"[⌘⌥⌃⇧⎋]"),
]

SOURCE_SUFFIXES = (".cpp", ".h")

# --- reading C++ ---------------------------------------------------------------------------

LITERAL = re.compile(
    r'(?P<prefix>u8|u|U|L)?'
    r'(?:R"(?P<delim>[^()\\\s]{0,16})\((?P<raw>.*?)\)(?P=delim)"'
    r'|"(?P<body>(?:[^"\\\n]|\\.)*)")',
    re.S)
CHAR_LITERAL = re.compile(r"'(?:[^'\\\n]|\\.)+'")
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'", "?": "?",
           "a": "\a", "b": "\b", "f": "\f", "v": "\v"}


def unescape(body):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        n = body[i + 1]
        if n == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(chr(int(m.group(0), 16)))
            i += 2 + len(m.group(0))
        elif n in "uU":
            width = 4 if n == "u" else 8
            out.append(chr(int(body[i + 2:i + 2 + width], 16)))
            i += 2 + width
        elif n in "01234567" and re.match(r"[0-7]{2,3}", body[i + 1:]):
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(chr(int(m.group(0), 8)))
            i += 1 + len(m.group(0))
        else:
            out.append(ESCAPES.get(n, n))
            i += 2
    return "".join(out)


class Source:
    """One file with its comments blanked out and its string literals found.

    `code` keeps every offset of the file: comments become blanks, and each literal group
    (adjacent literals that the compiler joins) becomes a placeholder of the same length."""

    def __init__(self, path, text):
        self.path = path
        self.text = text
        self.literals = []  # (start, end, value) of each joined group
        self.code = self._scan(text)

    def line(self, offset):
        return self.text.count("\n", 0, offset) + 1

    def _scan(self, text):
        code = list(text)
        pieces = []  # (start, end, value) of single literals
        i = 0
        while i < len(text):
            if text.startswith("//", i):
                end = text.find("\n", i)
                end = len(text) if end < 0 else end
                code[i:end] = " " * (end - i)
                i = end
                continue
            if text.startswith("/*", i):
                end = text.find("*/", i + 2)
                end = len(text) if end < 0 else end + 2
                code[i:end] = [c if c == "\n" else " " for c in text[i:end]]
                i = end
                continue
            if text[i] == "'" and not (i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")):
                m = CHAR_LITERAL.match(text, i)
                if m:
                    i = m.end()
                    continue
            m = LITERAL.match(text, i)
            if m and (text[i] == '"' or m.group("prefix") or text[i] == "R") and \
                    not (i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")):
                value = m.group("raw") if m.group("raw") is not None else unescape(m.group("body"))
                pieces.append((i, m.end(), value))
                i = m.end()
                continue
            i += 1
        # Join adjacent literals (only blanks between them).
        for start, end, value in pieces:
            if self.literals and text[self.literals[-1][1]:start].strip() == "":
                first, _, joined = self.literals[-1]
                self.literals[-1] = (first, end, joined + value)
            else:
                self.literals.append((start, end, value))
        for index, (start, end, _) in enumerate(self.literals):
            marker = f"\x01{index}\x02"
            filler = marker + " " * (end - start - len(marker)) if end - start >= len(marker) else None
            if filler is None:  # shorter than the marker: keep offsets, mark the first char
                filler = "\x03" * (end - start)
            for k, c in enumerate(filler):
                code[start + k] = c
        return "".join(code)

    def literals_in(self, start, end):
        return [value for (s, e, value) in self.literals if s >= start and e <= end]


def matching_paren(code, open_index):
    depth = 0
    for i in range(open_index, len(code)):
        if code[i] in "([{":
            depth += 1
        elif code[i] in ")]}":
            depth -= 1
            if depth == 0:
                return i
    return len(code)


def split_arguments(code, open_index):
    """(start, end) of each top-level argument of the call whose '(' is at open_index."""
    close = matching_paren(code, open_index)
    args, depth, start = [], 0, open_index + 1
    for i in range(open_index + 1, close):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            args.append((start, i))
            start = i + 1
    if code[start:close].strip():
        args.append((start, close))
    return args


LOOKUP = re.compile(r"(?<![\w.>])(?:(?:L10n|Texts|QObject|QCoreApplication)::)?(?P<name>tr|text)\s*\(")
NOOP = re.compile(r"\bQT_TR_NOOP\s*\(")
DECLARATION = re.compile(r"^\s*(?:const\s+)?[\w:<>]+\s*[&*]*\s+[&*]*\w+\s*$")
IDENTIFIER = re.compile(r"^\s*(\w+)\s*$")


def lookups(source):
    """(offset, first argument span) of each lookup call; definitions are skipped."""
    code = source.code
    for m in LOOKUP.finditer(code):
        qualified = m.group(0).startswith(("L10n", "Texts", "QObject", "QCoreApplication"))
        if m.group("name") == "text" and not qualified:
            continue  # plain text() is any widget's getter
        open_index = m.end() - 1
        args = split_arguments(code, open_index)
        if not args:
            continue
        first = args[0]
        if DECLARATION.match(code[first[0]:first[1]]):
            continue  # `QString tr(const char *english)`: a helper being defined
        yield m.start(), first


def function_taking(code, name, before):
    """The nearest function defined before `before` with a parameter called `name`:
    (function name, parameter index)."""
    found = None
    for m in re.finditer(r"\b(\w+)\s*\(([^()]*)\)\s*(?:const\s*)?\{", code[:before]):
        params = [p.strip() for p in m.group(2).split(",")]
        for index, param in enumerate(params):
            if re.search(r"\b" + re.escape(name) + r"\s*(?:=.*)?$", param):
                found = (m.group(1), index, m.start())
    return found


def collect_file(source, texts, unresolved):
    code = source.code

    def add(value, offset):
        texts.setdefault(value, []).append(f"{source.path}:{source.line(offset)}")

    for m in NOOP.finditer(code):
        for start, end in split_arguments(code, m.end() - 1)[:1]:
            for value in source.literals_in(start, end):
                add(value, start)

    for offset, (start, end) in lookups(source):
        values = source.literals_in(start, end)
        if values:
            for value in values:
                add(value, start)
            continue
        argument = code[start:end]
        names = re.findall(r"\b[A-Za-z_]\w*\b", argument)
        helpers = [function_taking(code, name, offset) for name in names]
        if any(f and f[0] in ("tr", "text") for f in helpers):
            continue  # a lookup helper passing its parameter on: its callers are collected
        ident = IDENTIFIER.match(argument)
        resolved = False
        if ident:
            name = ident.group(1)
            function = function_taking(code, name, offset)
            if function:
                fname, index, defined_at = function
                for call in re.finditer(r"(?<![\w.>])" + re.escape(fname) + r"\s*\(", code):
                    if call.start() == defined_at:
                        continue
                    args = split_arguments(code, call.end() - 1)
                    if index < len(args):
                        for value in source.literals_in(*args[index]):
                            add(value, args[index][0])
                            resolved = True
            if not resolved:
                assignment = None
                for a in re.finditer(r"\b" + re.escape(name) + r"\s*=(?!=)", code[:offset]):
                    assignment = a
                if assignment:
                    stop = code.find(";", assignment.end())
                    for value in source.literals_in(assignment.end(), stop):
                        add(value, assignment.end())
                        resolved = True
        if not resolved and not NOOP.search(code):
            unresolved.append(f"{source.path}:{source.line(offset)}: {code[start:end].strip()}")


def sources(src):
    root = pathlib.Path(src)
    for path in sorted(root.rglob("*")):
        if path.suffix in SOURCE_SUFFIXES and path.is_file():
            yield Source(str(path.relative_to(root.parent)), path.read_text(encoding="utf-8"))


def collect(src):
    """Every looked-up text with where it is written, and the lookups nothing resolved."""
    texts, unresolved = {}, []
    for source in sources(src):
        collect_file(source, texts, unresolved)
    return texts, unresolved


# --- the desktop wording check -------------------------------------------------------------

def other_desktop(text):
    return [p.pattern for p in OTHER_DESKTOP if p.search(text)]


def check(src, locale_dirs):
    problems = []
    for source in sources(src):
        for start, _, value in source.literals:
            if other_desktop(value):
                where = f"{source.path}:{source.line(start)}"
                advice = LINUX_WORDING.get(value)
                problems.append(f"{where}: {value!r} names the other desktop"
                                + (f"; the Linux wording is {advice!r}" if advice else ""))
    for folder in locale_dirs:
        for path in sorted(pathlib.Path(folder).glob("*.json")):
            table = json.loads(path.read_text(encoding="utf-8"))
            for key, value in table.items():
                if other_desktop(key) or other_desktop(value):
                    problems.append(f"{path}: {key!r} → {value!r} names the other desktop")
    for old, new in LINUX_WORDING.items():
        if other_desktop(new):
            problems.append(f"the Linux wording of {old!r} still names the other desktop")
        if sorted(re.findall(r"\{\w+\}", old.replace("Movies/Tovrika", "{folder}"))) != \
                sorted(re.findall(r"\{\w+\}", new)):
            problems.append(f"the Linux wording of {old!r} changes its placeholders")
    texts, unresolved = collect(src)
    for problem in problems:
        print(problem)
    print(f"{len(texts)} interface texts; {len(unresolved)} lookups whose text is not visible here"
          + "".join(f"\n  {u}" for u in unresolved))
    return 1 if problems else 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "list":
        texts, _ = collect(argv[2])
        if "--json" in argv:
            print(json.dumps(texts, ensure_ascii=False, indent=1, sort_keys=True))
        else:
            for text in sorted(texts):
                print(json.dumps(text, ensure_ascii=False))
        return 0
    if len(argv) == 3 and argv[1] == "unresolved":
        for line in collect(argv[2])[1]:
            print(line)
        return 0
    if len(argv) >= 3 and argv[1] == "check":
        return check(argv[2], argv[3:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
