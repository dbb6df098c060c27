#!/usr/bin/env python3
"""Every text the program looks up, against the translation files.

  check-locales.py check SRC LOCALES    fails when a translation file lacks a text or changes its
                                        placeholders, and when a lookup's text cannot be read from
                                        the sources; lists translations the program no longer uses
  check-locales.py list SRC             the looked-up texts with where they are written (JSON)
  check-locales.py missing SRC LOCALES  per file, the texts it lacks (JSON), for translators

A text is read from the sources when the first argument of a lookup (`L10n::tr`, `L10n::text`,
Region Share's `Texts::tr`, or a wrapper of them) is
  - a string literal, bare or in QStringLiteral / QString::fromUtf8 / QString / QLatin1String;
  - `condition ? a : b` of such arguments;
  - a parameter of the enclosing function or lambda: that function is then a wrapper, and the
    same rules read the arguments of its calls;
  - a local name initialised from such an argument in the enclosing function;
  - an entry of TABLE_LOOKUPS below: a lookup of a table whose texts are marked with QT_TR_NOOP.
Texts marked with QT_TR_NOOP anywhere are collected too. Any other lookup fails the check, so
that no text reaches the user untranslated because this script could not see it.
"""
import json
import pathlib
import re
import sys

# Lookups of a table of texts, by file name and argument. The table's texts must be marked with
# QT_TR_NOOP where they are written, in the same file.
TABLE_LOOKUPS = {
    ("HotKeys.cpp", "QString::fromUtf8(info(action).title)"): "the titles of the hotkey actions",
    ("MenuContent.cpp", "title"): "the corners of the camera bubble",
    ("MenuContent.cpp", "delay.title"): "the delays of a delayed screenshot",
    ("MenuContent.cpp", "delay.toClipboard"): "the delays of a delayed screenshot to the clipboard",
    ("TranslationPlan.cpp", "name"): "the names of the translation languages",
}

# The lookup functions themselves, and the files that define them.
LOOKUPS = ("L10n::tr", "L10n::text", "Texts::tr")
DEFINITIONS = {"support/L10n.cpp", "regionshare/Texts.cpp"}

LITERAL = re.compile(
    r'(?:u8|u|U|L)?(?:R"(?P<delim>[^()\\\s]{0,16})\((?P<raw>.*?)\)(?P=delim)"'
    r'|"(?P<body>(?:[^"\\\n]|\\.)*)")', re.S)
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'", "?": "?",
           "a": "\a", "b": "\b", "f": "\f", "v": "\v"}
PLACEHOLDER = re.compile(r"\{\w+\}|%\d+")
IDENT = r"[A-Za-z_]\w*"


class Unreadable(Exception):
    pass


def unescape(body):
    out, i = [], 0
    while i < len(body):
        if body[i] != "\\":
            out.append(body[i])
            i += 1
            continue
        n = body[i + 1]
        if n == "x":
            digits = re.match(r"[0-9a-fA-F]+", body[i + 2:]).group(0)
            out.append(chr(int(digits, 16)))
            i += 2 + len(digits)
        elif n in "uU":
            width = 4 if n == "u" else 8
            out.append(chr(int(body[i + 2:i + 2 + width], 16)))
            i += 2 + width
        elif n in "01234567":
            digits = re.match(r"[0-7]{1,3}", body[i + 1:]).group(0)
            out.append(chr(int(digits, 8)))
            i += 1 + len(digits)
        else:
            out.append(ESCAPES.get(n, n))
            i += 2
    return "".join(out)


class Source:
    """A file whose comments are blanked and whose literal groups (adjacent literals, joined as
    the compiler joins them) are each replaced by a \x01 padded to the same length, so that
    offsets and lines stay those of the file."""

    def __init__(self, root, path):
        self.path = str(path.relative_to(root))
        self.text = path.read_text(encoding="utf-8")
        self.literals = []
        self.code = self._blank(self.text)

    def line(self, offset):
        return self.text.count("\n", 0, offset) + 1

    def where(self, offset):
        return f"src/{self.path}:{self.line(offset)}"

    def _blank(self, text):
        code = list(text)
        pieces, i = [], 0
        while i < len(text):
            c = text[i]
            if text.startswith("//", i):
                end = text.find("\n", i)
                end = len(text) if end < 0 else end
                code[i:end] = " " * (end - i)
                i = end
            elif text.startswith("/*", i):
                end = text.find("*/", i + 2)
                end = len(text) if end < 0 else end + 2
                code[i:end] = [ch if ch == "\n" else " " for ch in text[i:end]]
                i = end
            elif c == "'" and not (text[i - 1].isalnum() or text[i - 1] == "_"):
                m = re.compile(r"'(?:[^'\\\n]|\\.)+'").match(text, i)
                i = m.end() if m else i + 1
            elif (c in '"uULR') and not (i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")) \
                    and (m := LITERAL.match(text, i)):
                value = m.group("raw") if m.group("raw") is not None else unescape(m.group("body"))
                pieces.append((i, m.end(), value))
                i = m.end()
            else:
                i += 1
        for start, end, value in pieces:
            if self.literals and text[self.literals[-1][1]:start].strip() == "":
                self.literals[-1] = (self.literals[-1][0], end, self.literals[-1][2] + value)
            else:
                self.literals.append((start, end, value))
        for start, end, _ in self.literals:
            code[start:end] = "\x01" + " " * (end - start - 1)
        return "".join(code)

    def literal(self, offset):
        return next(value for (start, _, value) in self.literals if start == offset)


def closing(code, open_index):
    depth = 0
    for i in range(open_index, len(code)):
        if code[i] in "([{":
            depth += 1
        elif code[i] in ")]}":
            depth -= 1
            if depth == 0:
                return i
    raise Unreadable("unbalanced brackets")


def arguments(code, open_index):
    """(start, end) of each top-level argument of the call whose '(' is at open_index."""
    close = closing(code, open_index)
    args, depth, start = [], 0, open_index + 1
    for i in range(open_index + 1, close):
        if code[i] in "([{":
            depth += 1
        elif code[i] in ")]}":
            depth -= 1
        elif code[i] == "," and depth == 0:
            args.append((start, i))
            start = i + 1
    if code[start:close].strip():
        args.append((start, close))
    return args


def top_level_split(expression, separator):
    """Splits at the first top-level occurrence of `separator`."""
    depth = 0
    for i, c in enumerate(expression):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif depth == 0 and expression.startswith(separator, i):
            return expression[:i], expression[i + len(separator):]
    return None


FUNCTION_HEAD = re.compile(r"(?P<name>" + IDENT + r"(?:::~?" + IDENT + r")*)\s*\((?P<params>[^(){};]*)\)\s*"
                           r"(?:const\s*)?(?:noexcept\s*)?(?:->\s*[\w:<>,\s*&]+?\s*)?$")
LAMBDA_HEAD = re.compile(r"(?:auto|const\s+auto)\s+(?P<name>" + IDENT + r")\s*=\s*\[[^\[\]]*\]\s*"
                         r"\((?P<params>[^(){};]*)\)\s*(?:mutable\s*)?(?:->\s*[\w:<>,\s*&]+?\s*)?$")


def parameter_names(params):
    names = []
    for param in params.split(","):
        param = param.split("=")[0].strip()
        m = re.search(r"(" + IDENT + r")\s*(?:\[\s*\])?$", param)
        names.append(m.group(1) if m else None)
    return names


def enclosing_functions(code, offset):
    """The functions and named lambdas whose bodies contain `offset`, innermost first:
    (name, parameter names, body start, body end, definition offset)."""
    found, depth = [], 0
    for i in range(offset - 1, -1, -1):
        if code[i] == "}":
            depth += 1
        elif code[i] == "{":
            if depth > 0:
                depth -= 1
                continue
            head = code[max(0, i - 600):i]
            for pattern in (LAMBDA_HEAD, FUNCTION_HEAD):
                m = pattern.search(head)
                if m and m.group("name") not in ("if", "for", "while", "switch", "catch", "return"):
                    found.append((m.group("name"), parameter_names(m.group("params")), i, closing(code, i),
                                  i - len(head) + m.start("name")))
                    break
    return found


class Collector:
    def __init__(self, src, table_lookups=None):
        self.table_lookups = TABLE_LOOKUPS if table_lookups is None else table_lookups
        root = pathlib.Path(src)
        self.sources = [Source(root, p) for p in sorted(root.rglob("*"))
                        if p.suffix in (".cpp", ".h") and p.is_file()]
        self.texts = {}
        self.problems = []
        self.wrappers = {}  # (file or None for any, name) -> set of looked-up parameter indices
        self.noop_files = set()

    def add(self, value, source, offset):
        self.texts.setdefault(value, []).append(source.where(offset))

    def resolve(self, source, start, end, offset):
        """Collects the texts an argument can take; answers new wrappers found on the way."""
        code = source.code
        expression = code[start:end].strip()
        if (pathlib.Path(source.path).name, " ".join(expression.split())) in self.table_lookups:
            if source.path not in self.noop_files:
                raise Unreadable(f"{source.where(offset)}: the table looked up here has no QT_TR_NOOP marks")
            return []
        inner = re.fullmatch(r"(?:QStringLiteral|QString::fromUtf8|QString|QLatin1String|QStringView)\s*\((.*)\)",
                             expression, re.S)
        if inner and top_level_split(inner.group(1), ",") is None:
            return self.resolve(source, start + code[start:end].index("(") + 1,
                                start + code[start:end].rindex(")"), offset)
        if re.fullmatch(r"\x01\s*(?:_s|_L1)?", expression):
            self.add(source.literal(code.index("\x01", start)), source, offset)
            return []
        condition = top_level_split(expression, "?")
        if condition:
            branches = top_level_split(condition[1], ":")
            if branches and "::" not in branches[0][-1:] + branches[1][:1]:
                base = start + code[start:end].index(expression)
                first = base + len(condition[0]) + 1
                second = first + len(branches[0]) + 1
                return (self.resolve(source, first, first + len(branches[0]), offset)
                        + self.resolve(source, second, second + len(branches[1]), offset))
        if re.fullmatch(IDENT, expression):
            for name, params, body, body_end, defined in enclosing_functions(code, offset):
                if expression in params:
                    scope = None if "::" in name or source.path.endswith(".h") else source.path
                    return [(scope, name.split("::")[-1], params.index(expression), source, defined)]
                local = None
                for m in re.finditer(r"\b" + expression + r"\s*=(?!=)", code[body:offset]):
                    local = m
                if local:
                    value_start = body + local.end()
                    return self.resolve(source, value_start, code.index(";", value_start), offset)
        raise Unreadable(f"{source.where(offset)}: cannot read the text of this lookup: "
                         f"{' '.join(source.text[start:end].split())}")

    def calls(self, pattern):
        for source in self.sources:
            if source.path in DEFINITIONS:
                continue
            for m in re.finditer(pattern, source.code):
                yield source, m

    def collect(self):
        for source in self.sources:
            for m in re.finditer(r"\bQT_TR_NOOP\s*\(\s*(\x01)\s*\)", source.code):
                self.add(source.literal(m.start(1)), source, m.start())
                self.noop_files.add(source.path)
        pending = [("|".join(re.escape(name) for name in LOOKUPS), 0, None, None)]
        seen = set()
        while pending:
            name_pattern, index, scope, definition = pending.pop()
            pattern = r"(?<![\w.>:])(?:" + name_pattern + r")\s*\("
            found = 0
            for source, m in self.calls(pattern):
                if scope is not None and source.path != scope:
                    continue
                if definition and definition == (source.path, m.start()):
                    continue
                args = arguments(source.code, m.end() - 1)
                if len(args) <= index:
                    # A declaration of a wrapper without its parameters named (in a header).
                    continue
                start, end = args[index]
                if re.fullmatch(r"\s*(?:const\s+)?[\w:<>]+(?:\s+|\s*[&*]+\s*)" + IDENT + r"\s*(?:=.*)?", source.code[start:end],
                                re.S):
                    continue  # a declaration or definition of the wrapper itself
                found += 1
                try:
                    for scope_, wrapper, param, wsource, defined in self.resolve(source, start, end, m.start()):
                        key = (scope_, wrapper, param)
                        if key not in seen:
                            seen.add(key)
                            pending.append((r"\b" + re.escape(wrapper), param, scope_, (wsource.path, defined)))
                except Unreadable as error:
                    self.problems.append(str(error))
            if definition and not found:
                self.problems.append(f"src/{definition[0]}: the wrapper around {name_pattern[2:]} has no call "
                                     "this script can find")
        for (name, expression), _ in self.table_lookups.items():
            if not any(pathlib.Path(s.path).name == name and expression in " ".join(s.code.split())
                       for s in self.sources):
                self.problems.append(f"{name}: the table lookup `{expression}` listed here is gone")
        return self.texts


def placeholders(text):
    return sorted(PLACEHOLDER.findall(text))


def load(path):
    try:
        table = json.loads(path.read_text(encoding="utf-8"))
    except json.JSONDecodeError as error:
        raise ValueError(f"{path}: not JSON ({error})")
    if not isinstance(table, dict) or not all(isinstance(v, str) for v in table.values()):
        raise ValueError(f"{path}: not one JSON object of texts")
    return table


def check(src, locales, table_lookups=None):
    collector = Collector(src, table_lookups)
    texts = collector.collect()
    problems = list(collector.problems)
    unused = []
    files = sorted(pathlib.Path(locales).glob("*.json"))
    if not files:
        problems.append(f"{locales}: no translation files")
    for path in files:
        try:
            table = load(path)
        except ValueError as error:
            problems.append(str(error))
            continue
        for text in sorted(texts):
            if text not in table:
                problems.append(f"{path.name}: lacks {text!r} ({texts[text][0]})")
            elif not table[text].strip():
                problems.append(f"{path.name}: the translation of {text!r} is empty")
            elif placeholders(table[text]) != placeholders(text):
                problems.append(f"{path.name}: the translation of {text!r} has the placeholders "
                                f"{placeholders(table[text])}, not {placeholders(text)}")
        # Not a failure: while a rewording travels between branches the file may carry both.
        unused += [f"{path.name}: keeps {key!r}, which the program no longer shows"
                   for key in sorted(set(table) - set(texts))]
    for line in problems + unused:
        print(line)
    print(f"{len(texts)} texts, {len(files)} translation files, {len(problems)} problems, "
          f"{len(unused)} unused translations")
    return 1 if problems else 0


def main(argv):
    if len(argv) == 4 and argv[1] == "check":
        return check(argv[2], argv[3])
    if len(argv) == 3 and argv[1] == "list":
        collector = Collector(argv[2])
        texts = collector.collect()
        print(json.dumps(texts, ensure_ascii=False, indent=1, sort_keys=True))
        for problem in collector.problems:
            print(problem, file=sys.stderr)
        return 1 if collector.problems else 0
    if len(argv) == 4 and argv[1] == "missing":
        texts = Collector(argv[2]).collect()
        print(json.dumps({p.name: sorted(set(texts) - set(load(p)))
                          for p in sorted(pathlib.Path(argv[3]).glob("*.json"))}, ensure_ascii=False, indent=1))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
