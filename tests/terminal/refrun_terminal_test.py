#!/usr/bin/env python3
"""refrun as a person meets it in a terminal: run under a pseudo-terminal,
a prompt shows before the program waits for its answer, lines show as they
are printed, and Ctrl-C ends the run with what was printed and the report.

Usage: refrun_terminal_test.py REFRUN REFASM
"""
import os
import subprocess
import sys
import tempfile
import time

from session import Terminal

REFRUN, REFASM = sys.argv[1], sys.argv[2]

# Asks "> ", reads a line and prints it back behind "got: ".
PROMPT = """Go: SkipName "Go"
 OpenLabelledCall @T
 BuildChars "> "
 CloseCall
 OpenLabelledCall @P
 BuildChars "got: "
 OpenLabelledCall @R
 CloseCall
 CloseCall
 EndStep
T: SkipName "T"
 CallBuiltin PrintText
P: SkipName "P"
 CallBuiltin PrintText
R: SkipName "R"
 CallBuiltin ReadLine
"""

# Prints a line, then loops for ever.
LOOP = """Go: SkipName "Go"
 OpenLabelledCall @P
 BuildChars "first line"
 CloseCall
 OpenLabelledCall @Loop
 CloseCall
 EndStep
P: SkipName "P"
 CallBuiltin PrintLine
Loop: SkipName "Loop"
 OpenLabelledCall @Loop
 CloseCall
 EndStep
"""

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def assemble(directory, name, listing):
    source = os.path.join(directory, name + ".lst")
    image = os.path.join(directory, name + ".img")
    with open(source, "w") as f:
        f.write(listing)
    subprocess.run([REFASM, source, "-o", image], check=True)
    return image


with tempfile.TemporaryDirectory() as d:
    # The prompt shows before the program waits: nothing has been typed yet.
    image = assemble(d, "prompt", PROMPT)
    t = Terminal([REFRUN, image, "-", "-"], d, "refrun_terminal", utf8=False)
    t.wait_for(b"> ", 5)
    check(t.screen.endswith(b"> "), "the prompt shows before the read waits: %r" % t.screen)
    t.press(b"abc\n")
    rest, status = t.finish()
    check(b"got: abc" in rest, "the answer is read and printed: %r" % rest)
    check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, "exit status 0: %r" % status)

    # A line shows while the program runs on; Ctrl-C ends the run with the
    # report, and the process ends of the signal.
    image = assemble(d, "loop", LOOP)
    t = Terminal([REFRUN, "--utf8", image, "/dev/null", "-"], d, "refrun_terminal", utf8=False)
    t.wait_for(b"first line", 5)
    time.sleep(0.2)
    t.press(b"\x03")  # Ctrl-C, which the terminal turns into SIGINT
    _, status = t.finish()
    text = t.screen.decode("utf-8", "replace")
    check("cc=1" in text and "ПЗ: K /Loop/ ." in text, "the report follows: %r" % text)
    check("interrupted (SIGINT)" in text, "standard error says why: %r" % text)
    check(os.WIFSIGNALED(status) and os.WTERMSIG(status) == 2, "ends of SIGINT: %r" % status)

if failures:
    sys.exit(1)
print("ok")
