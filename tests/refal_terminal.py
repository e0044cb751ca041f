#!/usr/bin/env python3
"""refal's session on a terminal: a pseudo-terminal stands for one, the
keys are typed, and the screen must show the greeting, the prompt, each
value after the line that asked for it, and a caret under a mistake.

    tests/refal_terminal.py REFAL EXAMPLES
"""
import os
import pty
import select
import sys
import time


def main():
    refal, examples = os.path.abspath(sys.argv[1]), sys.argv[2]
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(examples)
        env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "LANG", "NO_COLOR")}
        env.update(LANG="C.UTF-8", TERM="dumb", HOME="/nonexistent")
        os.execve(refal, [refal], env)

    screen = b""
    seen = 0  # what the last wait found ends here

    def wait_for(text, seconds=30.0):
        """Reads the terminal until text shows after what the last wait
        found (generous: the machine is busy)."""
        nonlocal screen, seen
        deadline = time.time() + seconds
        while text not in screen[seen:]:
            left = deadline - time.time()
            if left <= 0:
                raise SystemExit("refal_terminal: no %r on the screen:\n%s" % (text, screen.decode("utf-8", "replace")))
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    data = b""
                if not data:
                    raise SystemExit("refal_terminal: the session ended; screen:\n" + screen.decode("utf-8", "replace"))
                screen += data
        seen = screen.index(text, seen) + len(text)

    def type_line(line, then):
        os.write(fd, line.encode("utf-8") + b"\r")
        wait_for(then.encode("utf-8"))

    wait_for(b"refal ")
    wait_for(b"\n> ")
    type_line(":load fib.ref", "> ")
    type_line("<Fib 10>", "55\r\n")
    type_line("Hi { e.x = 'Привет, ' e.x; }", "> ")
    type_line("<Hi 'мир'>", "'Привет, мир'\r\n")
    type_line("<Fib 10", "'<' is not closed with '>'")
    wait_for(b"<Fib 10")
    wait_for(b"^")
    wait_for(b"> ")
    # Ctrl-C during an evaluation ends that evaluation only, and the
    # session goes on.
    type_line("Spin { = <Spin>; }", "> ")
    os.write(fd, b"<Spin>\r")
    time.sleep(0.5)
    os.write(fd, b"\x03")
    wait_for(b"interrupted (SIGINT)")
    wait_for(b"> ")
    type_line("<Fib 10>", "55\r\n")
    wait_for(b"> ")
    os.write(fd, b":quit\r")
    status = None
    deadline = time.time() + 30
    while status is None and time.time() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == 0:
            status = None
            time.sleep(0.05)
    if status is None:
        os.kill(pid, 9)
        raise SystemExit("refal_terminal: the session did not end at :quit")
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        raise SystemExit("refal_terminal: refal ended with status %r" % status)
    print("refal_terminal: 1 passed, 0 failed")


main()
