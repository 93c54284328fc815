#!/usr/bin/env python3
"""Checks that every path HACKING.md and README.md name is a file or folder of the tree.

A word is a path when it holds a "/" and starts with a folder of the checkout or of src/ (and is
read from there), or when it is a file name with a source or build extension
(found anywhere in the tree). A path without an extension may name a folder or a .h/.cpp pair.
Placeholders, globs and addresses (`fuzz/<name>`, `*.cpp`, `http://…`) are not paths; data files
the app writes (`conversations.json`) have no extension of ours, and build output
(`build-test/…`) starts with no folder of the tree."""
import os
import re
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
DOCS = ("HACKING.md", "README.md")
FILE_NAME = re.compile(r"^[A-Za-z0-9_.+-]+\.(h|cpp|py|sh|cmake|md|txt)$")
NOT_A_PATH = re.compile(r"[<>*?$…\"']|://|^/")
# Marks around a word that are not part of it: backticks, brackets and punctuation.
AROUND = "`()[]{},.;:!"


def tree():
    """The files of the checkout (tracked or new, not ignored) and the folders that hold them."""
    try:
        out = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=ROOT,
                             check=True, capture_output=True).stdout.decode("utf-8")
        files = {f for f in out.split("\0") if f and os.path.exists(os.path.join(ROOT, f))}
    except (OSError, subprocess.CalledProcessError):
        files = set()
        for root, dirs, names in os.walk(ROOT):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            for name in names:
                files.add(os.path.relpath(os.path.join(root, name), ROOT).replace(os.sep, "/"))
    folders = {"/".join(f.split("/")[:i]) for f in files for i in range(1, f.count("/") + 1)}
    return files, folders


def names(path, files, folders):
    """Whether a path relative to the checkout names a file, a folder or a .h/.cpp pair."""
    path = path.rstrip("/")
    if path in files or path in folders:
        return True
    return not os.path.splitext(path)[1] and any(path + ext in files for ext in (".h", ".cpp"))


def words(text):
    for number, line in enumerate(text.splitlines(), 1):
        for word in re.split(r"\s+|\]\(", line):
            word = re.sub(r"'s$", "", word.strip(AROUND)).strip(AROUND)
            if word.startswith("./"):
                word = word[2:]
            if word and not NOT_A_PATH.search(word):
                yield number, word


def main():
    files, folders = tree()
    tops = {f for f in folders if "/" not in f}
    src_tops = {f[len("src/"):] for f in folders if f.count("/") == 1 and f.startswith("src/")}
    base_names = {f.rsplit("/", 1)[-1] for f in files}
    problems = []
    for doc in DOCS:
        with open(os.path.join(ROOT, doc), encoding="utf-8") as f:
            text = f.read()
        for number, word in words(text):
            if "/" in word:
                first = word.split("/")[0]
                if first not in tops and first not in src_tops:
                    continue
                found = names(word, files, folders) or names("src/" + word, files, folders)
            elif FILE_NAME.match(word):
                found = word in base_names
            else:
                continue
            if not found:
                problems.append(f"{doc}:{number}: {word} names no file or folder")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
