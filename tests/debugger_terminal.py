#!/usr/bin/env python3
"""refal --debug on a terminal: a pseudo-terminal stands for one, in a
UTF-8 locale. The debugger prompts before each command, writes its steps
in UTF-8 (the arrow, the program's Cyrillic letters); Ctrl-C stops what
a command runs and the debugger goes on; after quit the run goes on
unwatched, and Ctrl-C ends it as it would any run. When the terminal goes
away (a hangup) in the middle of a command, the run ends too: it never
spins on unwatched.

    tests/debugger_terminal.py REFAL
"""
import os
import pty
import select
import sys
import tempfile
import time

PROGRAM = "$ENTRY Go { = <Print <Hi 'мир'>> <Spin>; }\nHi { e.x = 'Привет, ' e.x; }\nSpin { = <Spin>; }\n"


def wait_exit(pid, seconds=30.0):
    """The child's wait status once it has ended, or None after seconds."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
        time.sleep(0.05)
    return None


def main():
    refal = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp()
    with open(os.path.join(folder, "hi.ref"), "w", encoding="utf-8") as f:
        f.write(PROGRAM)
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(folder)
        env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "LANG", "NO_COLOR")}
        env.update(LANG="C.UTF-8", TERM="dumb", HOME="/nonexistent")
        os.execve(refal, [refal, "--debug", "hi.ref"], env)

    screen = b""
    seen = 0

    def wait_for(text, seconds=30.0):
        """Reads the terminal until text shows after what the last wait
        found (generous: the machine is busy)."""
        nonlocal screen, seen
        text = text.encode("utf-8")
        deadline = time.time() + seconds
        while text not in screen[seen:]:
            left = deadline - time.time()
            if left <= 0:
                os.kill(pid, 9)
                raise SystemExit("debugger_terminal: no %r on the screen:\n%s" % (text, screen.decode("utf-8", "replace")))
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    data = b""
                if not data:
                    raise SystemExit("debugger_terminal: the debugger ended; screen:\n" + screen.decode("utf-8", "replace"))
                screen += data
        seen = screen.index(text, seen) + len(text)

    def type_line(line):
        os.write(fd, line.encode("utf-8") + b"\r")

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
    os.write(fd, b"\x03")
    wait_for("  <Spin>  →  <Spin>\r\n")
    wait_for("stopped at an interrupt (Ctrl-C)\r\n")
    wait_for("(rdb) ")
    type_line("quit")
    time.sleep(0.5)
    os.write(fd, b"\x03")
    wait_for("interrupted (SIGINT)")
    status = wait_exit(pid)
    if status is None:
        os.kill(pid, 9)
        raise SystemExit("debugger_terminal: refal did not end after quit")
    if os.WEXITSTATUS(status) != 130:
        raise SystemExit("debugger_terminal: exit status %d, not 130" % os.WEXITSTATUS(status))
    hangup(refal, folder)
    print("debugger_terminal: ok")


def hangup(refal, folder):
    """The terminal closed while continue runs an endless loop: refal ends
    as a hangup ends a run (128 + SIGHUP), within the wait."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.execv(refal, [refal, "--debug", "hi.ref"])
    screen = b""
    deadline = time.time() + 30
    while b"(rdb) " not in screen and time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 1.0)
        if ready:
            try:
                screen += os.read(fd, 4096)
            except OSError:
                break
    os.write(fd, b"continue\r")
    time.sleep(1.0)
    os.close(fd)
    status = wait_exit(pid)
    if status is None:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        raise SystemExit("debugger_terminal: refal went on running after its terminal went away")
    ended = os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)
    if ended != 129:
        raise SystemExit("debugger_terminal: after a hangup, exit status %d, not 129" % ended)


main()
