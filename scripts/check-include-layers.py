#!/usr/bin/env python3
"""Fails when a source folder includes a folder above it.

The layers, highest first. A folder may include its own files and any folder of a lower
layer; folders of the same layer may only include each other where a reason is given below.
"""
import pathlib
import re
import sys

LAYERS = [
    ["ui"],                                                   # views that observe AppState
    ["app"],                                                  # state and the controllers
    ["capture", "annotation", "pickers", "hotkeys", "dialogs", "updates"],  # what app drives and awaits
    ["service"],
    ["auth"],
    ["platform"],
    ["support"],
    ["screencast"],                                           # the ScreenCast portal, shared with Region Share
]

# Same-layer includes that are allowed, with the reason.
SIDEWAYS = {
    ("capture", "hotkeys"): "overlays catch Escape through the hotkeys' Escape catcher",
    ("hotkeys", "dialogs"): "a refused hotkey is announced through the notifier",
    ("pickers", "dialogs"): "pickers show their failures in alerts",
    ("annotation", "dialogs"): "the editor shows its failures in alerts",
    ("updates", "dialogs"): "update problems are shown in alerts, a found update is announced through the notifier",
}

# Region Share is a program of its own: it includes only itself and the pieces both programs
# share, which include nothing of either.
ISOLATED = {"regionshare"}
SHARED = {"screencast"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.M)


def rank(folder):
    for index, layer in enumerate(LAYERS):
        if folder in layer:
            return index
    return None


def main(src):
    root = pathlib.Path(src)
    problems = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp") or len(path.relative_to(root).parts) < 2:
            continue
        folder = path.relative_to(root).parts[0]
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if target == folder or not (root / target).is_dir():
                continue
            where = f"{path.relative_to(root)} includes {target}/"
            if folder in ISOLATED and target in SHARED:
                continue
            if folder in ISOLATED or target in ISOLATED:
                problems.append(f"{where}: {folder if folder in ISOLATED else target} stands alone")
                continue
            mine, theirs = rank(folder), rank(target)
            if mine is None or theirs is None:
                problems.append(f"{where}: folder missing from the layer list")
            elif theirs < mine:
                problems.append(f"{where}: goes upward")
            elif theirs == mine and (folder, target) not in SIDEWAYS:
                problems.append(f"{where}: same layer, no reason recorded")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "src"))
