#!/usr/bin/env python3
"""refrun as a person meets it in a terminal: run under a pseudo-terminal,
a prompt shows before the program waits for its answer, lines show as they
are printed, and Ctrl-C ends the run with what was printed and the report.

Usage: refrun_terminal_test.py REFRUN REFASM
"""
import os
import pty
import select
import subprocess
import sys
import tempfile
import time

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


def spawn(args):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(args[0], args)
    return pid, fd


def read_until(fd, wanted, seconds):
    """What the terminal shows until `wanted` appears or the time is up."""
    seen = b""
    end = time.monotonic() + seconds
    while wanted not in seen:
        left = end - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    return seen


def finish(pid, fd):
    """The rest of what the terminal shows, and the exit status."""
    rest = read_until(fd, b"\0never", 5)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return rest, status


with tempfile.TemporaryDirectory() as d:
    # The prompt shows before the program waits: nothing has been typed yet.
    image = assemble(d, "prompt", PROMPT)
    pid, fd = spawn([REFRUN, image, "-", "-"])
    shown = read_until(fd, b"> ", 5)
    check(shown.endswith(b"> "), "the prompt shows before the read waits: %r" % shown)
    os.write(fd, b"abc\n")
    rest, status = finish(pid, fd)
    check(b"got: abc" in rest, "the answer is read and printed: %r" % rest)
    check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, "exit status 0: %r" % status)

    # A line shows while the program runs on; Ctrl-C ends the run with the
    # report, and the process ends of the signal.
    image = assemble(d, "loop", LOOP)
    pid, fd = spawn([REFRUN, "--utf8", image, "/dev/null", "-"])
    shown = read_until(fd, b"first line", 5)
    check(b"first line" in shown, "a printed line shows while the run goes on: %r" % shown)
    time.sleep(0.2)
    os.write(fd, b"\x03")  # Ctrl-C, which the terminal turns into SIGINT
    rest, status = finish(pid, fd)
    text = (shown + rest).decode("utf-8", "replace")
    check("cc=1" in text and "ПЗ: K /Loop/ ." in text, "the report follows: %r" % text)
    check("interrupted (SIGINT)" in text, "standard error says why: %r" % text)
    check(os.WIFSIGNALED(status) and os.WTERMSIG(status) == 2, "ends of SIGINT: %r" % status)

if failures:
    sys.exit(1)
print("ok")
