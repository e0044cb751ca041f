#!/usr/bin/env python3
"""refal's session on a terminal: a pseudo-terminal stands for one, the
keys are typed, and the screen must show the greeting, the prompt, each
value after the line that asked for it, and a caret under a mistake.

    tests/terminal/refal_terminal_test.py REFAL EXAMPLES
"""
import os
import sys
import time

from session import Terminal


def main():
    refal, examples = os.path.abspath(sys.argv[1]), sys.argv[2]
    t = Terminal([refal], examples, "refal_terminal")

    def type_line(line, then):
        t.type_line(line)
        t.wait_for(then)

    t.wait_for("refal ")
    t.wait_for("\n> ")
    type_line(":load fib.ref", "> ")
    type_line("<Fib 10>", "55\r\n")
    type_line("Hi { e.x = 'Привет, ' e.x; }", "> ")
    type_line("<Hi 'мир'>", "'Привет, мир'\r\n")
    type_line("<Fib 10", "'<' is not closed with '>'")
    t.wait_for("<Fib 10")
    t.wait_for("^")
    t.wait_for("> ")
    # Ctrl-C during an evaluation ends that evaluation only, and the
    # session goes on.
    type_line("Spin { = <Spin>; }", "> ")
    t.type_line("<Spin>")
    time.sleep(0.5)
    t.press(b"\x03")
    t.wait_for("interrupted (SIGINT)")
    t.wait_for("> ")
    type_line("<Fib 10>", "55\r\n")
    t.wait_for("> ")
    t.type_line(":quit")
    status = t.wait_exit()
    if status is None:
        t.fail("the session did not end at :quit")
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        t.fail("refal ended with status %r" % status)
    print("refal_terminal: 1 passed, 0 failed")


main()
