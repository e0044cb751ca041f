"""A program on a pseudo-terminal, as a person at a terminal meets it: the
terminal tests start it, type lines and wait for what the screen must
show.

    t = Terminal([program, arg...], cwd, "name")   # in a UTF-8 locale
    t.wait_for("> ")
    t.type_line("<Fib 10>")
    status = t.wait_exit()
"""
import os
import pty
import select
import time


def wait_exit(pid, seconds=30.0):
    """The child's wait status once it has ended, or None after seconds."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
        time.sleep(0.05)
    return None


class Terminal:
    def __init__(self, argv, cwd, name, utf8=True):
        """Starts argv in cwd on a new pseudo-terminal. With utf8 the
        locale is C.UTF-8 and nothing of the caller's own locale, colours
        or home is passed on; without, the environment is the caller's.
        name prefixes every failure."""
        self.name = name
        self.screen = b""
        self.seen = 0  # what the last wait found ends here
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            if utf8:
                env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "LANG", "NO_COLOR")}
                env.update(LANG="C.UTF-8", TERM="dumb", HOME="/nonexistent")
                os.execve(argv[0], argv, env)
            os.execv(argv[0], argv)

    def fail(self, why):
        """Ends the test: kills the program and shows the screen."""
        try:
            os.kill(self.pid, 9)
        except ProcessLookupError:
            pass
        raise SystemExit("%s: %s; screen:\n%s" % (self.name, why, self.screen.decode("utf-8", "replace")))

    def read(self, seconds):
        """Adds what the terminal shows within seconds to the screen; False
        when the program's side is closed."""
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 4096)
        except OSError:
            data = b""
        self.screen += data
        return bool(data)

    def wait_for(self, text, seconds=30.0):
        """Reads the terminal until text (str or bytes) shows after what the
        last wait found (generous: the machine may be busy)."""
        if isinstance(text, str):
            text = text.encode("utf-8")
        deadline = time.time() + seconds
        while text not in self.screen[self.seen:]:
            left = deadline - time.time()
            if left <= 0:
                self.fail("no %r on the screen" % text)
            if not self.read(left):
                self.fail("the program ended before %r showed" % text)
        self.seen = self.screen.index(text, self.seen) + len(text)

    def type_line(self, line):
        os.write(self.fd, line.encode("utf-8") + b"\r")

    def press(self, key):
        os.write(self.fd, key)

    def wait_exit(self, seconds=30.0):
        """The program's wait status once it has ended, or None."""
        return wait_exit(self.pid, seconds)

    def finish(self, seconds=5.0):
        """Reads until the program's side closes or seconds pass, then waits
        for the program's end: what showed after the last wait, and the
        wait status."""
        deadline = time.time() + seconds
        while time.time() < deadline and self.read(max(0.0, deadline - time.time())):
            pass
        status = self.wait_exit()
        if status is None:
            self.fail("the program did not end")
        os.close(self.fd)
        return self.screen[self.seen:], status
