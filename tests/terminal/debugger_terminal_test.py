#!/usr/bin/env python3
"""refal --debug on a terminal: a pseudo-terminal stands for one, in a
UTF-8 locale. The debugger prompts before each command, writes its steps
in UTF-8 (the arrow, the program's Cyrillic letters); Ctrl-C stops what
a command runs and the debugger goes on; after quit the run goes on
unwatched, and Ctrl-C ends it as it would any run. When the terminal goes
away (a hangup) in the middle of a command, the run ends too: it never
spins on unwatched.

    tests/terminal/debugger_terminal_test.py REFAL
"""
import os
import sys
import tempfile
import time

from session import Terminal

PROGRAM = "$ENTRY Go { = <Print <Hi 'мир'>> <Spin>; }\nHi { e.x = 'Привет, ' e.x; }\nSpin { = <Spin>; }\n"


def main():
    refal = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp()
    with open(os.path.join(folder, "hi.ref"), "w", encoding="utf-8") as f:
        f.write(PROGRAM)
    t = Terminal([refal, "--debug", "hi.ref"], folder, "debugger_terminal")
    wait_for, type_line = t.wait_for, t.type_line

    wait_for("next 1: <Go>  (hi.ref:1)\r\n(rdb) ")
    type_line("step")
    wait_for("1  Go (hi.ref:1)  <Go>  →  <Print <Hi 'мир'>> <Spin>\r\n")
    wait_for("next 2: <Hi 'мир'>  (hi.ref:2)\r\n(rdb) ")
    type_line("s")
    wait_for("2  Hi (hi.ref:2)  <Hi 'мир'>  →  'Привет, мир'\r\n")
    wait_for("(rdb) ")
    type_line("vars")
    wait_for("  e.x = 'мир'\r\n(rdb) ")
    type_line("continue")
    wait_for("Привет, мир\r\n")
    time.sleep(0.5)
    t.press(b"\x03")
    wait_for("  <Spin>  →  <Spin>\r\n")
    wait_for("stopped at an interrupt (Ctrl-C)\r\n")
    wait_for("(rdb) ")
    type_line("quit")
    time.sleep(0.5)
    t.press(b"\x03")
    wait_for("interrupted (SIGINT)")
    status = t.wait_exit()
    if status is None:
        t.fail("refal did not end after quit")
    if os.WEXITSTATUS(status) != 130:
        t.fail("exit status %d, not 130" % os.WEXITSTATUS(status))
    hangup(refal, folder)
    print("debugger_terminal: ok")


def hangup(refal, folder):
    """The terminal closed while continue runs an endless loop: refal ends
    as a hangup ends a run (128 + SIGHUP), within the wait."""
    t = Terminal([refal, "--debug", "hi.ref"], folder, "debugger_terminal", utf8=False)
    t.wait_for("(rdb) ")
    t.type_line("continue")
    time.sleep(1.0)
    os.close(t.fd)
    status = t.wait_exit()
    if status is None:
        os.kill(t.pid, 9)
        os.waitpid(t.pid, 0)
        raise SystemExit("debugger_terminal: refal went on running after its terminal went away")
    ended = os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)
    if ended != 129:
        raise SystemExit("debugger_terminal: after a hangup, exit status %d, not 129" % ended)


main()
