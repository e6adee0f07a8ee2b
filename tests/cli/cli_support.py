"""What the tests of vellumir-import share: running the program (also as an unprivileged user),
scratch directories, generated trees, and reading a store the way a mail reader does."""

import fcntl
import hashlib
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.environ.get("VELLUMIR_IMPORT", "")
GENERATOR = os.path.join(HERE, "..", "..", "bench", "import", "generate_tree.py")
NOBODY = 65534

# Every run is bounded; a hung program fails its test instead of the whole suite's time limit.
RUN_TIMEOUT = 120

# "already there" is told only by a store that was reached, the expunged messages only when there were any.
SUMMARY = re.compile(r"^(\d+) directories, (\d+) messages stored(?:, (\d+) already there)?"
                     r"(?:, \d+ expunged passed over)?, (\d+) directories with "
                     r"errors, ([0-9.]+) s elapsed$", re.MULTILINE)


def require_program():
    if not PROGRAM or not os.access(PROGRAM, os.X_OK):
        sys.exit("VELLUMIR_IMPORT must name the vellumir-import program")


class Scratch:
    """A temporary directory that an unprivileged user can reach, removed afterwards."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="vellumir-cli-")
        os.chmod(self.path, 0o755)
        self.home = self.join("home")
        os.makedirs(os.path.join(self.home, "config"))
        os.chmod(self.home, 0o777)
        os.chmod(os.path.join(self.home, "config"), 0o777)

    def join(self, *parts):
        return os.path.join(self.path, *parts)

    def close(self):
        make_all_removable(self.path)
        shutil.rmtree(self.path, ignore_errors=True)


def make_all_removable(path):
    for directory, subdirectories, _ in os.walk(path):
        for name in subdirectories:
            try:
                os.chmod(os.path.join(directory, name), 0o755)
            except OSError:
                pass


def environment(scratch, extra=None):
    """The program's environment: a home of its own, so no user setting of the store leaks in."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": scratch.home,
           "XDG_CONFIG_HOME": os.path.join(scratch.home, "config"), "LANG": "C.UTF-8"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    env.update(extra or {})
    return env


def as_user(uid):
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]


def command(arguments, user=None):
    return (as_user(user) if user is not None else []) + [PROGRAM] + list(arguments)


def run(scratch, arguments, user=None, timeout=RUN_TIMEOUT, extra_environment=None, cwd=None):
    """Runs the program to its end; stdout and stderr as text (bytes kept where not UTF-8)."""
    return subprocess.run(command(arguments, user), env=environment(scratch, extra_environment), cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                          text=True, errors="surrogateescape")


def start(scratch, arguments, user=None, **popen):
    return subprocess.Popen(command(arguments, user), env=environment(scratch), stdin=subprocess.DEVNULL, **popen)


class WatchedRun:
    """A started program whose log is read line by line as it comes (the program writes it line
    buffered, into a pipe too), so that a test acts at a point that the run shows: after a line of
    its log, or once its store holds some files. Standard error is gathered beside it."""

    def __init__(self, scratch, arguments):
        self.process = start(scratch, arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._lock = threading.Lock()
        self._lines = []
        self._errors = []
        self._readers = [threading.Thread(target=self._gather, args=(self.process.stdout, self._lines), daemon=True),
                         threading.Thread(target=self._gather, args=(self.process.stderr, self._errors), daemon=True)]
        for reader in self._readers:
            reader.start()

    def _gather(self, stream, into):
        for line in stream:
            with self._lock:
                into.append(line.decode(errors="surrogateescape"))

    def lines(self):
        """The lines of the log so far, each with its line end."""
        with self._lock:
            return list(self._lines)

    def wait_for(self, condition, timeout=RUN_TIMEOUT, interval=0.002):
        """Waits until condition(self) holds or the program has ended. True when it held while the
        program still ran (which may end at any moment after)."""
        held = False

        def reached():
            nonlocal held
            running = self.process.poll() is None
            held = running and bool(condition(self))
            return held or not running

        wait_until(reached, timeout, interval)
        return held

    def send(self, *signals):
        for signum in signals:
            self.process.send_signal(signum)

    def finish(self, timeout=RUN_TIMEOUT):
        """(exit status, log, standard error) once the program has ended."""
        try:
            self.process.wait(timeout=timeout)
        finally:
            self.close()
        for reader in self._readers:
            reader.join(timeout=timeout)
        self.process.stdout.close()
        self.process.stderr.close()
        with self._lock:
            return self.process.returncode, "".join(self._lines), "".join(self._errors)

    def close(self):
        """Ends the program if it still runs."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def generate_tree(path, messages, seed=1, folders=None, max_size=None):
    arguments = [sys.executable, GENERATOR, "--messages", str(messages), "--seed", str(seed)]
    if folders is not None:
        arguments += ["--folders", str(folders)]
    if max_size is not None:
        arguments += ["--max-size", str(max_size), "--min-size", str(min(2048, max_size))]
    subprocess.run(arguments + [path], check=True, stdout=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
    return path


def summary_of(stderr):
    """The figures of the one summary line: directories, messages stored, directories with errors,
    seconds."""
    directories, messages, _, errors, seconds = summary_line(stderr)
    return int(directories), int(messages), int(errors), float(seconds)


def stored_and_already_there(stderr):
    """The summary's messages stored, and those the store held already (None when not told)."""
    _, messages, already_there, _, _ = summary_line(stderr)
    return int(messages), int(already_there) if already_there else None


def summary_line(stderr):
    found = SUMMARY.findall(stderr)
    if len(found) != 1:
        raise AssertionError(f"expected one summary line in {stderr!r}")
    return found[0]


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as stream:
        stream.write(data)


def source_files(tree):
    """Every file of the tree: digest of its bytes -> its path."""
    files = {}
    for directory, _, names in os.walk(tree):
        for name in names:
            path = os.path.join(directory, name)
            if not os.path.isfile(path):  # a dangling link: nothing to import
                continue
            with open(path, "rb") as stream:
                files.setdefault(hashlib.sha256(stream.read()).digest(), path)
    return files


def visible_messages(store):
    """Paths of the messages a mail reader sees: the files in every folder's new/ and cur/."""
    found = []
    for directory, _, names in os.walk(store):
        if os.path.basename(directory) in ("new", "cur"):
            found.extend(os.path.join(directory, name) for name in names)
    return found


def unmatched_messages(store, sources):
    """Visible messages that are not byte for byte one of the source files, and the sources that
    were delivered more than once (digest -> count)."""
    strangers = []
    delivered = {}
    for path in visible_messages(store):
        with open(path, "rb") as stream:
            data = stream.read()
        digest = hashlib.sha256(data).digest()
        source = sources.get(digest)
        if source is None or read_bytes(source) != data:
            strangers.append(path)
        else:
            delivered[digest] = delivered.get(digest, 0) + 1
    return strangers, delivered


def read_bytes(path):
    with open(path, "rb") as stream:
        return stream.read()


def wait_until(predicate, timeout, interval=0.01):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()


def try_mount(target, options, source="tmpfs", fstype="tmpfs"):
    """Mounts or gives the reason it cannot (not root, no privilege in this container)."""
    os.makedirs(target, exist_ok=True)
    result = subprocess.run(["mount", "-t", fstype, "-o", options, source, target], capture_output=True, text=True)
    return None if result.returncode == 0 else (result.stderr.strip() or f"mount exited {result.returncode}")


def unmount(target):
    subprocess.run(["umount", target], capture_output=True)


def can_switch_user():
    probe = subprocess.run(as_user(NOBODY) + ["true"], capture_output=True)
    return probe.returncode == 0


class TerminalOutput:
    """Standard output of a started program on a pseudo-terminal, so that its lines arrive as they
    are written (a pipe would hold them in the program's buffer until it ends)."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        self._chunks = []
        self._lock = threading.Lock()
        self._reader = None

    def attach(self):
        """Call after the program has started with stdout=self.slave."""
        os.close(self.slave)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # the program's side is closed
                break
            if not chunk:
                break
            with self._lock:
                self._chunks.append(chunk)

    def text(self):
        with self._lock:
            data = b"".join(self._chunks)
        return data.replace(b"\r\n", b"\n").decode(errors="surrogateescape")

    def close(self):
        if self._reader is not None:
            self._reader.join(timeout=RUN_TIMEOUT)
        os.close(self.master)


def _take_terminal():
    """In the child, after setsid: standard input, a pseudo-terminal, becomes the controlling one."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class TerminalRun:
    """A program started in a session of its own whose controlling terminal is a pseudo-terminal, as
    from a terminal window; standard output and error go to pipes, so that what the terminal shows
    is told apart from them."""

    def __init__(self, arguments, env):
        self.master, self.slave = pty.openpty()
        self._shown = b""
        self._lock = threading.Lock()
        self.process = subprocess.Popen(arguments, env=env, stdin=self.slave, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, start_new_session=True, preexec_fn=_take_terminal)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:  # no side of the terminal is open any more
                break
            if not chunk:
                break
            with self._lock:
                self._shown += chunk

    def shown(self):
        """Everything the program wrote on the terminal so far (echoed input included)."""
        with self._lock:
            return self._shown

    def wait_for(self, text, timeout=RUN_TIMEOUT):
        return wait_until(lambda: text in self.shown() or self.process.poll() is not None, timeout) and \
            text in self.shown()

    def type(self, data):
        os.write(self.master, data)

    def echoes(self):
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def finish(self, timeout=RUN_TIMEOUT):
        """(status, stdout, stderr) once the program has ended; the terminal stays readable."""
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, out.decode(errors="surrogateescape"), err.decode(errors="surrogateescape")

    def close(self):
        """Ends the program if it still runs and closes the terminal; shown() then holds all it wrote."""
        if self.master is None:
            return
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()
        os.close(self.slave)
        self._reader.join(timeout=RUN_TIMEOUT)
        os.close(self.master)
        self.master = None
