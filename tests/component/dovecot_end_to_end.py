#!/usr/bin/env python3
"""An import run into a fresh store, served by a real Dovecot.

Builds a tree shaped like a Thunderbird export, imports it with the engine and the store
component (component_import_run), then starts Dovecot on 127.0.0.1 with a private
configuration whose only storage setting is the store's documented mail_location line, and
checks over IMAP that every folder is listed and selectable and nothing else is (the store's
mark at its top included), that every message's bytes are its file's (NUL bytes included,
which Dovecot serves as 0x80; it serves a bare LF as CRLF), that its received date (INTERNALDATE) comes from its first
Received: header, else Delivery-date:, else Date:, and that its FLAGS (system flags and
keywords) are those its Thunderbird or mbox state headers say.

Then the same tree is imported again while Dovecot serves the store, after a user has read and
flagged mail over IMAP: every folder keeps its message count and every message its flags. And a
generated tree whose run is stopped after a few hundred messages, then run again, ends with every
message exactly once. And a Thunderbird mail directory (mbox files with NAME.sbd/ sub-folders,
Thunderbird's own files, CRLF, From lines in bodies, an expunged message) is served with each of
its messages as a folder of the store. Last, a whole profile of two accounts is served with the
default account's folders at the top and the other's below a folder named after it.

usage: dovecot_end_to_end.py <component_import_run>
"""

import base64
import email
import email.utils
import imaplib
import os
import pwd
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from datetime import datetime

SKIP = 77
DOVECOT = shutil.which("dovecot") or "/usr/sbin/dovecot"
SENT_NAME = "Sent"

# (path relative to the export, file bytes). A directory entry with None is an empty folder.
EXPORT = [
    ("top.eml", b"Subject: at the top\r\nDate: Sat, 6 Jan 2001 06:06:06 +0000\r\n\r\nfiles of the chosen "
                b"directory go to the Inbox\r\n"),
    ("Inbox/crlf.eml", b"From: a@example.org\r\nTo: b@example.org\r\nSubject: CRLF\r\n"
                       b"Date: Mon, 5 Jan 2004 10:00:00 +0000\r\n\r\nHello\r\n"),
    ("Inbox/lf.eml", b"From: a@example.org\nSubject: LF\nDate: Tue, 15 Nov 1994 08:12:31 GMT\n\nline 1\nline 2\n"),
    ("Inbox/latin1.eml", b"Subject: Gr\xfc\xdfe\r\nDate: 15 Nov 94 08:12 EST\r\n\r\n\xe4\xf6\xfc \x80\x81\x8d\x9d\xff\r\n"),
    ("Inbox/empty.eml", b""),
    ("Inbox/nul.eml", b"Subject: NUL\nDate: Wed, 02 Oct 2002 13:00:00 +0200 (CEST)\n\nbefore\0after\n"),
    ("Inbox/1", b"Subject: no extension\nDate: Fri, 21 Nov 1997 09:55:06 -0600\n\nx\n"),
    ("Inbox/Work/w.eml", b"Subject: work\r\nDate: Mon, 5 Jan 2004 15:30:00 +0530\r\n\r\nw\r\n"),
    ("Inbox/Work/2024/x.eml", b"Subject: spaces\r\nDate:   Fri,  5   Jan  2024   10:00:00    +0100  \r\n\r\nx\r\n"),
    ("Inbox/Sent/nested-sent.eml", b"Subject: a Sent below the top\nDate: Sun, 29 Feb 2004 12:00:00 +0000\n\nn\n"),
    ("inbox/lower.eml", b"Subject: lower-case inbox\nDate: Thu, 1 Jan 2015 00:00:00 +0000\n\nl\n"),
    ("Sent/s1.eml", b"Subject: sent\r\nDate: Tue, 1 Aug 2023 08:00:00 -0700\r\n\r\ns\r\n"),
    ("Drafts/d.eml", b"Subject: draft\nDate: Wed, 2 Aug 2023 09:00:00 PDT\n\nd\n"),
    ("Trash/t.eml", b"Subject: trash\nDate: Thu, 3 Aug 2023 10:00:00 +0000 (UTC)\n\nt\n"),
    ("Archiv v1.2/a.eml", b"Subject: dots\nDate: Fri, 4 Aug 2023 11:00:00 +0200\n\na\n"),
    ("Größe & Maße/g.eml", b"Subject: umlauts\nDate: 5 Aug 2023 12:00:00 +0000\n\ng\n"),
    ("Ünïcödé/Ελληνικά/e.eml", b"Subject: greek\nDate: Sun, 6 Aug 2023 13:00:00 +0300\n\ne\n"),
    ("Projects/p.eml", b"Subject: projects\nDate: Mon, 7 Aug 2023 14:00:00 +0000\n\np\n"),
    ("Projects/cur/c.eml", b"Subject: a folder named cur\nDate: Tue, 8 Aug 2023 15:00:00 +0000\n\nc\n"),
    ("Projects/new/n.eml", b"Subject: a folder named new\nDate: Wed, 9 Aug 2023 16:00:00 +0000\n\nn\n"),
    ("Projects/tmp/t.eml", b"Subject: a folder named tmp\nDate: Thu, 10 Aug 2023 17:00:00 +0000\n\nt\n"),
    ("Empty", None),
    ("Tagged/read-starred-forwarded.eml",
     b"X-Mozilla-Status: 1005\r\nX-Mozilla-Status2: 00000000\r\nX-Mozilla-Keys: todo $label2                \r\n"
     b"Subject: state\r\nDate: Mon, 5 Jan 2004 10:00:00 +0000\r\n\r\ns\r\n"),
    ("Tagged/imap-deleted-receipt-label.eml",
     b"X-Mozilla-Status: 0002\nX-Mozilla-Status2: 06a00000\nX-Mozilla-Keys: \nX-Mozilla-Keys: later todo\n"
     b"Subject: high bits\nDate: Mon, 5 Jan 2004 10:00:00 +0000\n\nh\n"),
    ("Tagged/compaction.eml", b"X-Mozilla-Status: 0008\nSubject: deleted, not compacted\n\nc\n"),
    ("Tagged/unread-received.eml",
     b"Received: from a.example\n\tby b.example; Tue, 6 Jan 2004 11:00:00 +0100\n"
     b"Received: by a.example; Mon, 5 Jan 2004 09:00:00 +0000\nX-Mozilla-Status: 0000\n"
     b"Subject: seen by the program, unread\nDate: Mon, 5 Jan 2004 08:00:00 +0000\n\nu\n"),
    ("Tagged/mbox.eml", b"Status: RO\nX-Status: AT\nDelivery-date: Wed, 7 Jan 2004 12:00:00 +0000\n"
                        b"Subject: mbox state\nDate: Mon, 5 Jan 2004 08:00:00 +0000\n\nm\n"),
    ("Tagged/malformed.eml", b"X-Mozilla-Status: 0001x\nSubject: no state that counts\n\nx\n"),
]

# The FLAGS each message is served with, besides \Recent; a file not named here has none.
FLAGS = {
    "Tagged/read-starred-forwarded.eml": {"\\Seen", "\\Flagged", "$Forwarded", "todo", "$label2"},
    "Tagged/imap-deleted-receipt-label.eml": {"\\Answered", "\\Deleted", "$MDNSent", "$label3", "later", "todo"},
    "Tagged/compaction.eml": {"\\Deleted"},
    "Tagged/mbox.eml": {"\\Seen", "\\Answered", "\\Draft"},
}


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def imap_folder(relative_dir):
    """The IMAP name of the store folder that an export directory becomes."""
    parts = relative_dir.split("/")
    if parts[0] == SENT_NAME:
        parts[0] = "Sent Items"
    elif parts[0].lower() == "inbox":
        parts[0] = "INBOX"
    return "/".join(parts)


def expected_store():
    """{IMAP folder: [(path, file bytes)]} for every folder the import makes."""
    folders = {"INBOX": []}
    for path, data in EXPORT:
        directory = path if data is None else os.path.dirname(path)
        parts = directory.split("/") if directory else []
        for depth in range(1, len(parts) + 1):
            folders.setdefault(imap_folder("/".join(parts[:depth])), [])
        if data is not None:
            folders[imap_folder(directory) if directory else "INBOX"].append((path, data))
    return folders


def mutf7_encode(text):
    out, pending = [], []

    def flush():
        if pending:
            raw = "".join(pending).encode("utf-16-be")
            out.append("&" + base64.b64encode(raw).decode().rstrip("=").replace("/", ",") + "-")
            pending.clear()

    for ch in text:
        if 0x20 <= ord(ch) <= 0x7E:
            flush()
            out.append("&-" if ch == "&" else ch)
        else:
            pending.append(ch)
    flush()
    return "".join(out)


def mutf7_decode(text):
    def piece(match):
        body = match.group(1)
        if not body:
            return "&"
        raw = body.replace(",", "/")
        raw += "=" * (-len(raw) % 4)
        return base64.b64decode(raw).decode("utf-16-be")

    return re.sub(r"&([^-]*)-", piece, text)


def quoted(name):
    return '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'


def served_bytes(data):
    """What Dovecot serves for a message file: bare LF as CRLF, and a NUL byte as 0x80, since a
    literal carries none."""
    return re.sub(rb"(?<!\r)\n", b"\r\n", data.replace(b"\0", b"\x80"))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def write_tree(root):
    for path, data in EXPORT:
        full = os.path.join(root, path)
        if data is None:
            os.makedirs(full, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)


def run_import(driver, export, store, stop_at=None):
    env = dict(os.environ, VELLUMIR_STORE=store)
    env.pop("VELLUMIR_SENT_ITEMS", None)
    env.pop("VELLUMIR_DUPLICATES", None)
    started = time.time()
    arguments = [driver, export, SENT_NAME] + ([str(stop_at)] if stop_at is not None else [])
    result = subprocess.run(arguments, env=env, capture_output=True, timeout=120)
    finished = time.time()
    output = result.stdout.decode("utf-8", "replace")
    # A stopped run leaves the rows it did not reach unfinished, which the driver reports with 1.
    if result.returncode != 0 and not (stop_at is not None and result.returncode == 1):
        fail("the import run ended with status %d\n%s\n%s" % (result.returncode, output,
                                                              result.stderr.decode("utf-8", "replace")))
    return started, finished


def dovecot_users():
    """(uid, gid) of the mail user (Dovecot refuses root), and the users of Dovecot's own processes."""
    if os.geteuid() == 0:
        return (65534, 65534), {}
    me = pwd.getpwuid(os.geteuid()).pw_name
    return (os.geteuid(), os.getegid()), {"default_internal_user": me, "default_login_user": me}


def hand_store_to_mail_user(store):
    """Dovecot reads the store as the mail user, which is not root."""
    (uid, gid), _ = dovecot_users()
    if os.geteuid() == 0:
        for directory, _, files in os.walk(store):
            os.chown(directory, uid, gid)
            for name in files:
                os.chown(os.path.join(directory, name), uid, gid)


def start_dovecot(work, store, port):
    (uid, gid), own_users = dovecot_users()
    hand_store_to_mail_user(store)
    passwd = os.path.join(work, "passwd")
    with open(passwd, "w") as f:
        f.write("vellumir:{PLAIN}secret:%d:%d::%s::\n" % (uid, gid, work))
    os.chmod(passwd, 0o644)
    conf = os.path.join(work, "dovecot.conf")
    settings = {
        "base_dir": os.path.join(work, "run"),
        "state_dir": os.path.join(work, "state"),
        "log_path": os.path.join(work, "dovecot.log"),
        "protocols": "imap",
        "listen": "127.0.0.1",
        "ssl": "no",
        "disable_plaintext_auth": "no",
        "auth_mechanisms": "plain",
        "mail_location": "maildir:%s:LAYOUT=fs:UTF-8:FULLDIRNAME=.maildir:MAILBOXDIR=folders" % store,
    }
    settings.update(own_users)
    with open(conf, "w") as f:
        for key, value in settings.items():
            f.write("%s = %s\n" % (key, value))
        f.write("passdb {\n  driver = passwd-file\n  args = %s\n}\n" % passwd)
        f.write("userdb {\n  driver = passwd-file\n  args = %s\n}\n" % passwd)
        f.write("service imap-login {\n  inet_listener imap {\n    address = 127.0.0.1\n    port = %d\n  }\n"
                "  inet_listener imaps {\n    port = 0\n  }\n}\n" % port)
    process = subprocess.Popen([DOVECOT, "-F", "-c", conf], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    deadline = time.time() + 20
    while time.time() < deadline:
        if process.poll() is not None:
            fail("Dovecot stopped at start:\n" + process.stdout.read().decode("utf-8", "replace") + read_log(work))
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return process
        except OSError:
            time.sleep(0.1)
    stop_dovecot(process)
    fail("Dovecot did not listen on port %d\n%s" % (port, read_log(work)))


def stop_dovecot(process):
    process.terminate()
    try:
        process.wait(timeout=15)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=15)


def read_log(work):
    try:
        with open(os.path.join(work, "dovecot.log"), errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def listed_folders(imap):
    status, lines = imap.list('""', '"*"')
    if status != "OK":
        fail("LIST failed: %r" % lines)
    folders = {}
    for line in lines:
        if isinstance(line, tuple):
            head, name = line[0].decode(), line[1].decode()
            flags = re.match(r"\(([^)]*)\)", head).group(1)
        else:
            match = re.match(r'\(([^)]*)\) (?:"[^"]*"|NIL) (.*)$', line.decode())
            flags, name = match.group(1), match.group(2)
            if name.startswith('"'):
                name = re.sub(r'\\(.)', r'\1', name[1:-1])
        folders[mutf7_decode(name)] = flags
    return folders


def fetch_messages(imap, folder):
    status, data = imap.select(quoted(mutf7_encode(folder)), readonly=True)
    if status != "OK":
        fail("SELECT %s failed: %r" % (folder, data))
    count = int(data[0])
    if count == 0:
        return []
    status, data = imap.fetch("1:*", "(FLAGS INTERNALDATE BODY.PEEK[])")
    if status != "OK":
        fail("FETCH in %s failed: %r" % (folder, data))
    messages = []
    for item in data:
        if isinstance(item, tuple):
            date = re.search(rb'INTERNALDATE "([^"]+)"', item[0]).group(1).decode()
            received = datetime.strptime(date.strip(), "%d-%b-%Y %H:%M:%S %z").timestamp()
            flags = set(re.search(rb"FLAGS \(([^)]*)\)", item[0]).group(1).decode().split()) - {"\\Recent"}
            messages.append((item[1], received, flags))
    if len(messages) != count:
        fail("%s holds %d messages, FETCH gave %d" % (folder, count, len(messages)))
    return messages


def arrival(data):
    """The received date the store gives a message file: its first Received: header's date-time,
    else Delivery-date:, else Date:; None for the time of import."""
    headers = email.message_from_bytes(data)
    received = headers["Received"]
    candidates = [received.rsplit(";", 1)[1] if received and ";" in received else None,
                  headers["Delivery-date"], headers["Date"]]
    for value in candidates:
        if value is not None:
            try:
                return email.utils.parsedate_to_datetime(" ".join(value.split())).timestamp()
            except (TypeError, ValueError):
                pass
    return None


def check_store(imap, started, finished, flag_changes=None):
    """flag_changes: {path: flags} for messages whose flags a user changed over IMAP."""
    wanted_flags = dict(FLAGS, **(flag_changes or {}))
    expected = expected_store()
    listed = listed_folders(imap)
    if set(listed) != set(expected):
        fail("listed folders %s, expected %s" % (sorted(listed), sorted(expected)))
    for folder, flags in listed.items():
        if "\\Noselect" in flags or "\\NonExistent" in flags:
            fail("%s is listed as %s" % (folder, flags))
    for folder, files in expected.items():
        messages = fetch_messages(imap, folder)
        if sorted(body for body, _, _ in messages) != sorted(served_bytes(data) for _, data in files):
            fail("the messages of %s differ from their files:\n%r\n%r" % (folder, sorted(messages), sorted(files)))
        for path, data in files:
            served = served_bytes(data)
            received, flags = next((date, flags) for body, date, flags in messages if body == served)
            expected_date = arrival(data)
            if expected_date is None:
                if not started - 2 <= received <= finished + 2:
                    fail("an undated message in %s was received at %s, not at import" % (folder, received))
            elif received != expected_date:
                fail("%s was received at %s, its headers say %s" % (path, received, expected_date))
            if flags != wanted_flags.get(path, set()):
                fail("%s has the flags %s, expected %s" % (path, sorted(flags), sorted(wanted_flags.get(path, set()))))
    print("checked %d folders and %d messages, their flags and dates" % (len(expected), sum(len(f) for f in expected.values())))


def message_counts(imap, folders):
    counts = {}
    for folder in folders:
        status, data = imap.status(quoted(mutf7_encode(folder)), "(MESSAGES)")
        if status != "OK":
            fail("STATUS %s failed: %r" % (folder, data))
        counts[folder] = int(re.search(rb"MESSAGES (\d+)", data[0]).group(1))
    return counts


def read_and_flag_over_imap(imap):
    """What a user does in a mail reader: opens the Inbox, which moves its new mail into cur/, and
    flags one message, which renames its file. Gives the changed flags by export path."""
    status, data = imap.select("INBOX")
    if status != "OK":
        fail("SELECT INBOX failed: %r" % data)
    wanted = served_bytes(dict(EXPORT)["Inbox/1"])
    status, data = imap.fetch("1:*", "(BODY.PEEK[])")
    number = next(item[0].split()[0].decode() for item in data if isinstance(item, tuple) and item[1] == wanted)
    status, data = imap.store(number, "+FLAGS", "\\Flagged")
    if status != "OK":
        fail("STORE failed: %r" % data)
    imap.close()
    return {"Inbox/1": {"\\Flagged"}}


def check_rerun(driver, export, store, imap, first_run):
    """The same tree imported again, over what a user has changed, stores nothing new. first_run:
    (started, finished) of the import that stored the messages, whose time undated ones keep."""
    folders = list(expected_store())
    before = message_counts(imap, folders)
    changes = read_and_flag_over_imap(imap)
    run_import(driver, export, store)
    hand_store_to_mail_user(store)
    after = message_counts(imap, folders)
    if after != before:
        fail("a second import changed the message counts: %s" %
             {folder: (before[folder], after[folder]) for folder in folders if before[folder] != after[folder]})
    check_store(imap, *first_run, changes)
    print("a second import of the same tree stored nothing again and left every flag as it was")


def generated_sources(export):
    """{IMAP folder: sorted served bytes} of a generated tree."""
    folders = {}
    for directory, _, names in os.walk(export):
        relative = os.path.relpath(directory, export)
        folder = "INBOX" if relative == "." else imap_folder(relative)
        for name in names:
            with open(os.path.join(directory, name), "rb") as f:
                folders.setdefault(folder, []).append(served_bytes(f.read()))
    return {folder: sorted(messages) for folder, messages in folders.items()}


def check_stopped_and_resumed(driver, work):
    """A run stopped after a few hundred messages, then run again, stores every message once."""
    export = os.path.join(work, "generated")
    store = os.path.join(work, "Resumed")
    generator = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "import",
                             "generate_tree.py")
    subprocess.run([sys.executable, generator, "--messages", "1200", "--seed", "3", "--max-size", "6000",
                    "--state", export], check=True, stdout=subprocess.DEVNULL, timeout=120)
    run_import(driver, export, store, stop_at=300)
    stored = len([name for directory, _, names in os.walk(store)
                  if os.path.basename(directory) in ("cur", "new") for name in names])
    if not 0 < stored < 1200:
        fail("the stopped run stored %d of 1200 messages" % stored)
    run_import(driver, export, store)
    return store, export, stored


def check_resumed_store(imap, export, stopped_at):
    expected = generated_sources(export)
    for folder, sources in expected.items():
        served = sorted(body for body, _, _ in fetch_messages(imap, folder))
        if served != sources:
            fail("after a stopped run and a second one, %s holds %d messages for %d files" %
                 (folder, len(served), len(sources)))
    print("a run stopped after %d messages and run again holds each of %d messages once" %
          (stopped_at, sum(len(messages) for messages in expected.values())))


ENVELOPE = b"From - Mon Jan  5 10:00:00 2004\n"
# (mbox file relative to the mail directory, its messages; None for a file that is no folder).
MAIL_DIRECTORY = [
    ("Inbox", [b"X-Mozilla-Status: 0001\nSubject: one\nDate: Mon, 5 Jan 2004 10:00:00 +0000\n\n"
               b"From here on, we talk.\n\nFrom me, prose.\n>From escaped\n",
               b"Subject: two\nDate: Tue, 6 Jan 2004 10:00:00 +0000\n\nGr\xfc\xdfe\n"]),
    ("Sent", [b"Subject: sent\r\nDate: Wed, 7 Jan 2004 10:00:00 +0000\r\n\r\ncrlf\r\n"]),
    ("Archives", []),
    ("Archives.sbd/2023", [b"Subject: archived\nDate: Thu, 8 Jan 2004 10:00:00 +0000\n\nno final newline"]),
    ("Archives.sbd/v1.2", [b"Subject: dotted\nDate: Fri, 9 Jan 2004 10:00:00 +0000\n\nv\n"]),
    ("Trash", [b"X-Mozilla-Status: 0009\nSubject: expunged\n\nx\n",
               b"X-Mozilla-Status: 0001\nSubject: kept\nDate: Sat, 10 Jan 2004 10:00:00 +0000\n\nk\n"]),
    ("Ünïcödé", [b"Subject: non-ASCII folder\nDate: Sun, 11 Jan 2004 10:00:00 +0000\n\nu\n"]),
]
MAIL_DIRECTORY_FOLDERS = {"INBOX": "Inbox", "Sent Items": "Sent", "Archives": "Archives",
                          "Archives/2023": "Archives.sbd/2023", "Archives/v1.2": "Archives.sbd/v1.2",
                          "Trash": "Trash", "Ünïcödé": "Ünïcödé"}


def write_mbox(path, messages):
    """An mbox file as Thunderbird keeps it: each message after an envelope line, an empty summary beside it."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as stream:
        stream.write(b"\n".join(ENVELOPE + message for message in messages))
    with open(path + ".msf", "wb") as stream:
        stream.write(b"")


def write_mail_directory(root):
    for name, messages in MAIL_DIRECTORY:
        write_mbox(os.path.join(root, name), messages)
    for own in ("msgFilterRules.dat", "popstate.dat", "folderTree.json", "session.json"):
        with open(os.path.join(root, own), "wb") as stream:
            stream.write(b"not mail\n")


def check_mail_directory_store(imap):
    listed = listed_folders(imap)
    for folder, mbox in MAIL_DIRECTORY_FOLDERS.items():
        if folder not in listed:
            fail("the mail directory's folder %s is not listed: %s" % (folder, sorted(listed)))
        wanted = sorted(served_bytes(message) for message in dict(MAIL_DIRECTORY)[mbox]
                        if not message.startswith(b"X-Mozilla-Status: 0009"))
        served = sorted(body for body, _, _ in fetch_messages(imap, folder))
        if served != wanted:
            fail("%s serves %r for the messages %r of the mbox %s" % (folder, served, wanted, mbox))
    print("a Thunderbird mail directory is served as %d folders, each message byte for byte" %
          len(MAIL_DIRECTORY_FOLDERS))


# A whole profile of two accounts: the default (IMAP, its folders at the top of the store) and a
# POP account with a non-ASCII name, which becomes a folder named after it.
PROFILE_PREFS = [
    ("mail.account.account1.server", '"server1"'), ("mail.account.account2.server", '"server2"'),
    ("mail.accountmanager.accounts", '"account1,account2"'),
    ("mail.accountmanager.defaultaccount", '"account1"'),
    ("mail.server.server1.directory-rel", '"[ProfD]ImapMail/imap.example.com"'),
    ("mail.server.server1.name", '"ann@example.com"'), ("mail.server.server1.type", '"imap"'),
    ("mail.server.server2.directory-rel", '"[ProfD]Mail/pop.example.net"'),
    ("mail.server.server2.name", '"J\\u00fcrgen\'s Konto"'), ("mail.server.server2.type", '"pop3"'),
]
PROFILE_ACCOUNT = "Jürgen's Konto"
# (mbox file relative to the profile, the IMAP folder it becomes, its messages).
PROFILE = [
    ("ImapMail/imap.example.com/INBOX", "INBOX",
     [b"Subject: imap one\nDate: Mon, 5 Jan 2004 10:00:00 +0000\n\nFrom the server.\n\nFrom a body line.\n",
      b"Subject: imap two\r\nDate: Tue, 6 Jan 2004 10:00:00 +0000\r\n\r\nbody \x80\xff\r\n"]),
    ("ImapMail/imap.example.com/Sent", "Sent Items",
     [b"Subject: imap sent\nDate: Wed, 7 Jan 2004 10:00:00 +0000\n\nsent\n"]),
    ("ImapMail/imap.example.com/Projects.sbd/v1.2", "Projects/v1.2",
     [b"Subject: nested\nDate: Thu, 8 Jan 2004 10:00:00 +0000\n\n>From escaped\n"]),
    ("Mail/pop.example.net/Inbox", PROFILE_ACCOUNT + "/Inbox",
     [b"Subject: work\nDate: Fri, 9 Jan 2004 10:00:00 +0000\n\nw\n",
      b"X-Mozilla-Status: 0009\nSubject: expunged\n\nx\n"]),
    ("Mail/pop.example.net/Sent", PROFILE_ACCOUNT + "/Sent",
     [b"Subject: work sent\nDate: Sat, 10 Jan 2004 10:00:00 +0000\n\nno final newline"]),
]


def write_profile(root):
    os.makedirs(root)
    with open(os.path.join(root, "prefs.js"), "wb") as stream:
        stream.write(b"// Mozilla User Preferences\n\n")
        for name, value in PROFILE_PREFS:
            stream.write(b'user_pref("%s", %s);\n' % (name.encode(), value.encode()))
    for name, _, messages in PROFILE:
        write_mbox(os.path.join(root, name), messages)
    with open(os.path.join(root, "Mail", "pop.example.net", "popstate.dat"), "wb") as stream:
        stream.write(b"# POP3 State File\n")


def check_profile_store(imap):
    listed = listed_folders(imap)
    expected = {folder: messages for _, folder, messages in PROFILE}
    expected.update({"Projects": [], PROFILE_ACCOUNT: []})
    made = set(listed) - {"INBOX", "Sent Items"}
    if made != set(expected) - {"INBOX", "Sent Items"}:
        fail("the profile's store lists %s, expected %s" % (sorted(listed), sorted(expected)))
    for folder, messages in expected.items():
        wanted = sorted(served_bytes(message) for message in messages
                        if not message.startswith(b"X-Mozilla-Status: 0009"))
        served = sorted(body for body, _, _ in fetch_messages(imap, folder))
        if served != wanted:
            fail("%s serves %r for the messages %r of the profile" % (folder, served, wanted))
    print("a whole profile of two accounts is served as %d folders, each message byte for byte" % len(expected))


def serve_and_check(work, store, check):
    port = free_port()
    process = start_dovecot(work, store, port)
    try:
        imap = imaplib.IMAP4("127.0.0.1", port, timeout=30)
        imap.login("vellumir", "secret")
        check(imap)
        imap.logout()
    finally:
        stop_dovecot(process)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not os.path.exists(DOVECOT):
        print("SKIP: Dovecot is not installed (scripts/install-deps.sh installs dovecot-imapd)")
        return SKIP
    driver = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="vellumir-dovecot-")
    process = None
    try:
        os.chmod(work, 0o755)
        export = os.path.join(work, "export")
        store = os.path.join(work, "Maildir")
        write_tree(export)
        started, finished = run_import(driver, export, store)
        if not os.path.isfile(os.path.join(store, "vellumir-store")):
            fail("the store has no mark at its top: %s" % sorted(os.listdir(store)))
        for directory, _, files in os.walk(store):
            if os.path.basename(directory) == "tmp" and files:
                fail("%s still holds %s after the run" % (directory, files))
        port = free_port()
        process = start_dovecot(work, store, port)
        imap = imaplib.IMAP4("127.0.0.1", port, timeout=30)
        imap.login("vellumir", "secret")
        check_store(imap, started, finished)
        check_rerun(driver, export, store, imap, (started, finished))
        imap.logout()
        stop_dovecot(process)
        process = None

        resumed, generated, stopped_at = check_stopped_and_resumed(driver, work)
        port = free_port()
        process = start_dovecot(work, resumed, port)
        imap = imaplib.IMAP4("127.0.0.1", port, timeout=30)
        imap.login("vellumir", "secret")
        check_resumed_store(imap, generated, stopped_at)
        imap.logout()
        stop_dovecot(process)
        process = None

        mail_directory = os.path.join(work, "Local Folders")
        write_mail_directory(mail_directory)
        local_store = os.path.join(work, "LocalFolders")
        run_import(driver, mail_directory, local_store)
        serve_and_check(work, local_store, check_mail_directory_store)

        profile = os.path.join(work, "k3x9.default-release")
        write_profile(profile)
        profile_store = os.path.join(work, "Profile")
        run_import(driver, profile, profile_store)
        serve_and_check(work, profile_store, check_profile_store)
        return 0
    finally:
        if process is not None:
            stop_dovecot(process)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
