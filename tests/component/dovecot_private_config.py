#!/usr/bin/env python3
"""The README's private Dovecot configuration works as given.

Takes the shell lines of the README's Dovecot section that write the configuration, runs them as
an unprivileged user with a scratch home whose ~/Maildir a vellumir-import run has filled, starts
Dovecot with the configuration they wrote, and checks over IMAP that the user logs in with the
documented password, that every folder is selectable with its messages, and that the store's
Sent folder is marked \\Sent. Only the port is changed, to one that is free.

usage: dovecot_private_config.py <README.md> <vellumir-import>
"""

import imaplib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
DOVECOT = shutil.which("dovecot") or "/usr/sbin/dovecot"
DOCUMENTED_PORT = "10143"
EXPORT = {"a.eml": 1, "Inbox/m1.eml": 2, "Inbox/m2.eml": 3, "Inbox/Old/o.eml": 4, "Sent/s.eml": 5}
# Folder: its messages. The chosen directory's files go to INBOX too.
FOLDERS = {"INBOX": 3, "INBOX/Old": 1, "Sent Items": 1}


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def documented_lines(readme):
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    section = text.split("### Reading the store with Dovecot", 1)[1].split("\n### ", 1)[0]
    for block in re.findall(r"```sh\n(.*?)```", section, re.S):
        if "dovecot.conf" in block:
            return block
    fail("no shell lines that write dovecot.conf in the README's Dovecot section")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    readme, importer = sys.argv[1], sys.argv[2]
    if not os.path.exists(DOVECOT):
        print("SKIP: no dovecot")
        return SKIP
    lines = documented_lines(readme)
    if DOCUMENTED_PORT not in lines:
        fail("the documented port %s is not in the lines" % DOCUMENTED_PORT)
    port = free_port()
    lines = lines.replace(DOCUMENTED_PORT, str(port))

    user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
    scratch = tempfile.mkdtemp(prefix="vellumir-private-dovecot-")
    os.chmod(scratch, 0o755)
    home = os.path.join(scratch, "home")
    os.mkdir(home)
    export = os.path.join(scratch, "export")
    for path, number in EXPORT.items():
        os.makedirs(os.path.dirname(os.path.join(export, path)), exist_ok=True)
        with open(os.path.join(export, path), "wb") as f:
            f.write(b"Subject: %d\r\nMessage-ID: <%d@example.org>\r\n\r\nbody\r\n" % (number, number))
    if user:
        for directory in (home, export):
            for root, dirs, files in os.walk(directory):
                for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                    os.chown(name, 65534, 65534)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8"}
    process = None
    try:
        result = subprocess.run(user + [importer, export], env=env, capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            fail("vellumir-import ended with %d\n%s%s" % (result.returncode, result.stdout, result.stderr))
        result = subprocess.run(user + ["bash", "-e", "-c", lines], env=env, capture_output=True, text=True,
                                timeout=30)
        if result.returncode != 0:
            fail("the README's lines ended with %d\n%s" % (result.returncode, result.stderr))
        conf = os.path.join(home, "vellumir-dovecot", "dovecot.conf")
        process = subprocess.Popen(user + [DOVECOT, "-F", "-c", conf], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        imap = connect(port, process, home)
        name = subprocess.run(user + ["id", "-un"], capture_output=True, text=True).stdout.strip()
        imap.login(name, "secret")
        status, listed = imap.list('""', '"*"')
        folders = {}
        for line in listed:
            match = re.match(rb'\((.*?)\) "/" "?(.*?)"?$', line)
            folders[match.group(2).decode()] = match.group(1).decode().split()
        if set(folders) != set(FOLDERS):
            fail("folders listed: %r" % folders)
        if "\\Sent" not in folders["Sent Items"]:
            fail("Sent Items is not marked \\Sent: %r" % folders)
        for folder, count in FOLDERS.items():
            status, data = imap.select('"%s"' % folder, readonly=True)
            if status != "OK" or data != [str(count).encode()]:
                fail("SELECT %s: %s %r, not %d messages" % (folder, status, data, count))
        imap.logout()
    finally:
        if process is not None:
            process.terminate()
            process.wait(timeout=15)
        shutil.rmtree(scratch, ignore_errors=True)
    print("OK")
    return 0


def connect(port, process, home):
    deadline = time.time() + 20
    while time.time() < deadline:
        if process.poll() is not None:
            fail("Dovecot stopped at start:\n" + process.stdout.read().decode("utf-8", "replace") + log(home))
        try:
            return imaplib.IMAP4("127.0.0.1", port, timeout=10)
        except OSError:
            time.sleep(0.1)
    fail("Dovecot did not listen on port %d\n%s" % (port, log(home)))


def log(home):
    try:
        with open(os.path.join(home, "vellumir-dovecot", "dovecot.log"), errors="replace") as f:
            return f.read()
    except OSError:
        return ""


if __name__ == "__main__":
    sys.exit(main())
