"""The examples' menu of the playground: every program of examples/ (Refal
source or listing) with its input and the files it includes, as JSON."""
import json
import os
import sys

folder = sys.argv[1]


def text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def trace_from(source):
    """The step a "//! trace N" (";! trace N" in a listing) line asks to trace from; 0: none."""
    for line in source.splitlines():
        words = line[3:].split() if line.startswith(("//!", ";!")) else []
        if line.startswith(";!"):
            words = line[2:].split()
        if len(words) == 2 and words[0] == "trace":
            return int(words[1])
    return 0


examples = []
for name in sorted(os.listdir(folder)):
    base, ext = os.path.splitext(name)
    if ext in (".ref", ".lst") and os.path.isfile(os.path.join(folder, name)):
        examples.append({"id": name, "name": name, "source": text(os.path.join(folder, name)),
                         "input": text(os.path.join(folder, base + ".input")), "files": {}})
# A program in several files: a folder with main.ref, the files it includes beside it.
for sub in sorted(os.listdir(folder)):
    path = os.path.join(folder, sub)
    if os.path.isdir(path) and os.path.isfile(os.path.join(path, "main.ref")):
        files = {n: text(os.path.join(path, n)) for n in sorted(os.listdir(path)) if n.endswith(".ref") and n != "main.ref"}
        examples.append({"id": sub + "/main.ref", "name": "main.ref", "source": text(os.path.join(path, "main.ref")),
                         "input": text(os.path.join(path, "main.input")), "files": files})
for e in examples:
    e["trace"] = trace_from(e["source"])
json.dump(examples, sys.stdout, ensure_ascii=False, indent=0)
