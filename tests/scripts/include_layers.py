#!/usr/bin/env python3
"""Fails on any #include that the layer table in ARCHITECTURE.md forbids.

usage: include_layers.py [--fixture FIXTURE_DIR] SOURCE_DIR

With --fixture it first checks itself on a small tree whose refused lines end in
"// refused": it must report exactly those lines, and nothing else, before it checks
SOURCE_DIR.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".ipp", ".inl")
LAYERS = ("core", "shell", "desktop")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
REFUSED_MARK = "// refused"

# Headers of the GTK, WebKit and GLib families (and the GLib-based stores): the core is built
# and tested without any of them.
DESKTOP_STACK = re.compile(
    r"^(gtk|gdk|gdk-pixbuf|gio|glib|gobject|gmodule|webkit|webkit2|webkitgtk[^/]*|jsc"
    r"|JavaScriptCore|libsoup|libsecret|dbus|atk|pango|cairo)(/|\.h$|-object\.h$)"
)


def top_folder(path):
    return path.split("/", 1)[0]


def resolve(including, header, quoted, root):
    """The include as a path from the source root, or None when it names no file of ours.

    A quoted include is looked up beside the including file first, as the compiler does, so a
    relative path cannot step around a rule.
    """
    if quoted:
        beside = os.path.normpath(os.path.join(os.path.dirname(including), header))
        if not beside.startswith("..") and os.path.isfile(os.path.join(root, beside)):
            return beside.replace(os.sep, "/")
    named = os.path.normpath(header).replace(os.sep, "/")
    return named if top_folder(named) in LAYERS else None


def refusal(including, header, target):
    """Why the layer table forbids this include, or None when it allows it."""
    layer = top_folder(including)
    if layer == "core":
        if DESKTOP_STACK.match(header):
            return "the core takes no GTK, WebKit or GLib"
        if target is None:
            return None
        if top_folder(target) != "core":
            return "the core includes nothing of the shell or the desktop"
        # The shell may take core/util, so core/util must not reach further into the core.
        if including.startswith("core/util/") and not target.startswith("core/util/"):
            return "core/util includes only core/util"
        return None
    if layer == "shell":
        if target is None:
            return None
        if top_folder(target) == "desktop":
            return "the shell includes nothing of the desktop"
        if top_folder(target) == "core" and not target.startswith("core/util/"):
            return "the shell takes core/util only"
        return None
    if layer == "desktop":
        # Commands, services and the shared vocabulary stand on desktop/common, never the root.
        if target is not None and including.count("/") > 1 and target.count("/") == 1:
            if top_folder(target) == "desktop":
                return "only the desktop's root includes the root"
        return None
    return None


def source_files(root):
    for layer in LAYERS:
        for folder, _, names in os.walk(os.path.join(root, layer)):
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    full = os.path.join(folder, name)
                    yield os.path.relpath(full, root).replace(os.sep, "/")


def check(root):
    """Every refused include as (path, line number, header, reason), and the files read."""
    found = []
    files = 0
    for path in sorted(source_files(root)):
        files += 1
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, start=1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quoted, header = match.group(1) == '"', match.group(2)
                reason = refusal(path, header, resolve(path, header, quoted, root))
                if reason:
                    found.append((path, number, header, reason))
    return found, files


def marked_lines(root):
    marked = set()
    for path in source_files(root):
        with open(os.path.join(root, path), encoding="utf-8") as source:
            for number, line in enumerate(source, start=1):
                if line.rstrip().endswith(REFUSED_MARK):
                    marked.add((path, number))
    return marked


def self_test(fixture):
    found, _ = check(fixture)
    reported = {(path, number) for path, number, _, _ in found}
    expected = marked_lines(fixture)
    if not expected:
        print(f"FAIL: the fixture {fixture} marks no refused include")
        return False
    ok = True
    for path, number in sorted(expected - reported):
        print(f"FAIL: self-test: {path}:{number} breaks a rule but passed")
        ok = False
    for path, number in sorted(reported - expected):
        print(f"FAIL: self-test: {path}:{number} was refused but is allowed")
        ok = False
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixture")
    parser.add_argument("source_dir")
    args = parser.parse_args()

    if args.fixture and not self_test(args.fixture):
        return 1
    found, files = check(args.source_dir)
    if files == 0:
        print(f"FAIL: no source files under {args.source_dir}")
        return 1
    for path, number, header, reason in found:
        print(f"{path}:{number}: includes {header}: {reason}")
    if found:
        print(f"include layers: {len(found)} refused includes (see ARCHITECTURE.md)")
        return 1
    print(f"include layers: {files} files ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
