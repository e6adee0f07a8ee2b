#!/usr/bin/env python3
"""An import run into a mail server: the engine and the store component with an imaps:// store.

Makes a CA and a certificate for 127.0.0.1 with openssl, starts a private Dovecot that requires
TLS (its \\Sent mailbox is "Sent"), and runs component_import_run with VELLUMIR_STORE naming the
server, VELLUMIR_TLS_CA_FILE the CA and VELLUMIR_PASSWORD_FILE a private file with the password.

First the runs that must fail before anything is sent, as a table: a wrong password, a password
file that others may read, no password file, a CA the program does not know, a certificate made for
another name, and imap:// to a server without STARTTLS (refused before the login). Each ends with
status 2 and its reason, the password appears in no output, and the account still holds only its
INBOX and Sent, both empty. Then the Thunderbird-shaped tree is imported, and checked over IMAP:
the mailboxes (subscribed), every message's bytes (bare LF served as CRLF), its flags and its
INTERNALDATE; the message with a NUL byte, which no literal carries, is never sent and fails alone
("Cannot store message", its row's error), and the run goes on with the rest. Then a second tree imported with
folder-prefix= lands below that mailbox, with its own Inbox, and leaves the account's alone. A second
run of the same tree adds nothing, and a message met twice in one folder of a run is stored once, as is
a message met again in other line ends (Dovecot stores a bare CR as CRLF: a second run finds it). A
message over a server's size limit fails the run with the server's text, the mailbox and the size.
Servers whose hierarchy delimiter is ".", with and without the personal namespace under "INBOX.",
refuse a folder whose name holds it ("Cannot create folder", the row's error) and take the rest.
On a server whose Junk, Trash and Archive/All Mail are marked \\Junk, \\Trash and \\All, the folders
of those names go to "Imported <name>" beside them, each with a log line, and a second run adds nothing.
Last, the connection is lost while a run's messages are in flight: the server stopped and started
again, or the link cut after the server took messages whose results never came back; the run
connects again and every message is there exactly once. Stopped for good, the run fails with that
reason.

usage: imap_store_end_to_end.py <component_import_run>
"""

import imaplib
import os
import re
import socket
import ssl
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.dirname(HERE)]

import dovecot_end_to_end as store_check  # noqa: E402
import imap_client_test as server  # noqa: E402

HOST = "127.0.0.1"
SENT_NAME = "Sent"

# (path relative to the export, file bytes). A directory entry with None is an empty folder.
EXPORT = [
    ("top.eml", b"Subject: at the top\r\nDate: Sat, 6 Jan 2001 06:06:06 +0000\r\n\r\nto the Inbox\r\n"),
    ("Inbox/crlf.eml", b"From: a@example.org\r\nSubject: CRLF\r\nDate: Mon, 5 Jan 2004 10:00:00 +0000\r\n\r\nHi\r\n"),
    ("Inbox/lf.eml", b"From: a@example.org\nSubject: LF\nDate: Tue, 15 Nov 1994 08:12:31 GMT\n\nline 1\nline 2\n"),
    ("Inbox/nul.eml", b"Subject: NUL\nDate: Wed, 02 Oct 2002 13:00:00 +0200 (CEST)\n\nbefore\0after\n"),
    ("Inbox/Work/w.eml", b"Subject: work\r\nDate: Mon, 5 Jan 2004 15:30:00 +0530\r\n\r\nw\r\n"),
    ("Inbox/Work/2024/x.eml", b"Subject: deeper\nDate: Fri, 5 Jan 2024 10:00:00 +0100\n\nx\n"),
    ("inbox/lower.eml", b"Subject: lower-case inbox\nDate: Thu, 1 Jan 2015 00:00:00 +0000\n\nl\n"),
    ("Sent/s1.eml", b"Subject: sent\r\nDate: Tue, 1 Aug 2023 08:00:00 -0700\r\n\r\ns\r\n"),
    ("Archiv v1.2/a.eml", b"Subject: dots\nDate: Fri, 4 Aug 2023 11:00:00 +0200\n\na\n"),
    ("Größe & Maße/g.eml", b"Subject: umlauts\nDate: 5 Aug 2023 12:00:00 +0000\n\ng\n"),
    ("Ünïcödé/Ελληνικά/e.eml", b"Subject: greek\nDate: Sun, 6 Aug 2023 13:00:00 +0300\n\ne\n"),
    ("Empty", None),
    ("Tagged/read-starred-forwarded.eml",
     b"X-Mozilla-Status: 1005\r\nX-Mozilla-Status2: 00000000\r\nX-Mozilla-Keys: todo $label2                \r\n"
     b"Subject: state\r\nDate: Mon, 5 Jan 2004 10:00:00 +0000\r\n\r\ns\r\n"),
    ("Tagged/imap-deleted-receipt-label.eml",
     b"X-Mozilla-Status: 0002\nX-Mozilla-Status2: 06a00000\nX-Mozilla-Keys: later todo\n"
     b"Subject: high bits\nDate: Mon, 5 Jan 2004 10:00:00 +0000\n\nh\n"),
    ("Tagged/undated-deleted.eml", b"X-Mozilla-Status: 0008\nSubject: deleted, not compacted\n\nc\n"),
    ("Tagged/unread-received.eml",
     b"Received: from a.example\n\tby b.example; Tue, 6 Jan 2004 11:00:00 +0100\n"
     b"Received: by a.example; Mon, 5 Jan 2004 09:00:00 +0000\nX-Mozilla-Status: 0000\n"
     b"Subject: unread\nDate: Mon, 5 Jan 2004 08:00:00 +0000\n\nu\n"),
    ("Tagged/mbox.eml", b"Status: RO\nX-Status: AT\nDelivery-date: Wed, 7 Jan 2004 12:00:00 +0000\n"
                        b"Subject: mbox state\nDate: Mon, 5 Jan 2004 08:00:00 +0000\n\nm\n"),
]

# The FLAGS each message is served with, besides \Recent; a file not named here has none.
FLAGS = {
    "Tagged/read-starred-forwarded.eml": {"\\Seen", "\\Flagged", "$Forwarded", "todo", "$label2"},
    "Tagged/imap-deleted-receipt-label.eml": {"\\Answered", "\\Deleted", "$MDNSent", "$label3", "later", "todo"},
    "Tagged/undated-deleted.eml": {"\\Deleted"},
    "Tagged/mbox.eml": {"\\Seen", "\\Answered", "\\Draft"},
}

# A second import with folder-prefix=Import: every folder below Import, the account's own left alone.
PREFIXED_EXPORT = [
    ("top.eml", b"Subject: prefixed top\n\nt\n"),
    ("Inbox/i.eml", b"Subject: prefixed inbox\n\ni\n"),
    ("Sent/s.eml", b"Subject: prefixed sent\n\ns\n"),
    ("Work/w.eml", b"Subject: prefixed work\n\nw\n"),
]
PREFIXED_MAILBOXES = {
    "Import": [],
    "Import/Inbox": ["top.eml", "Inbox/i.eml"],
    "Import/Sent Items": ["Sent/s.eml"],
    "Import/Work": ["Work/w.eml"],
}

# The account as Dovecot makes it: INBOX, and Sent (created, marked \Sent).
ACCOUNT = {"INBOX", "Sent"}


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def mailbox_of(directory):
    """The mailbox that an export directory becomes: the Inbox and the Sent folder are the account's."""
    if not directory:
        return "INBOX"
    parts = directory.split("/")
    if parts[0].lower() == "inbox":
        parts[0] = "INBOX"
    return "/".join(parts)


def expected_mailboxes():
    """{mailbox: [(path, file bytes)]} for the account after the import."""
    mailboxes = {name: [] for name in ACCOUNT}
    for path, data in EXPORT:
        directory = path if data is None else os.path.dirname(path)
        parts = directory.split("/") if directory else []
        for depth in range(1, len(parts) + 1):
            mailboxes.setdefault(mailbox_of("/".join(parts[:depth])), [])
        if data is not None and b"\0" not in data:
            mailboxes[mailbox_of(directory)].append((path, data))
    return mailboxes


# The one message of EXPORT that a server cannot take: each run of EXPORT ends 1 with its line.
NUL_REFUSAL = re.compile(r"Cannot store message nul\.eml: it holds a NUL byte, which the mail server "
                         r"127\.0\.0\.1:\d+ cannot take\n")


def check_refused_alone(why, export, status, out, err):
    """The run of EXPORT refused nul.eml alone: its line, Inbox's row "Error", every other row done."""
    rows = dict(line.split("\t") for line in out.split("\n\n")[-1].splitlines() if "\t" in line)
    inbox = os.path.join(export, "Inbox")
    failed = {directory for directory, progress in rows.items() if progress not in ("Done", "")}
    if status != 1 or len(NUL_REFUSAL.findall(out)) != 1 or failed != {inbox}:
        fail("%s ended with status %d and the rows %s in error, expected 1, nul.eml refused alone and only %s"
             "\n%s%s" % (why, status, sorted(failed), inbox, out, err))


def write_tree(root, export):
    for path, data in export:
        full = os.path.join(root, path)
        os.makedirs(full if data is None else os.path.dirname(full), exist_ok=True)
        if data is not None:
            with open(full, "wb") as f:
                f.write(data)


def make_certificate(work):
    """A CA and a certificate for 127.0.0.1 (and no host name) that it signed."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    ca_key, ca = os.path.join(work, "ca.key"), os.path.join(work, "ca.pem")
    server.run([server.OPENSSL, "req", "-x509"] + ec + [
        "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Vellumir Store Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    key, csr, cert, ext = (os.path.join(work, "server" + suffix) for suffix in (".key", ".csr", ".pem", ".ext"))
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:%s\nextendedKeyUsage=serverAuth\n" % HOST)
    server.run([server.OPENSSL, "req"] + ec + ["-keyout", key, "-out", csr, "-subj", "/CN=" + HOST])
    server.run([server.OPENSSL, "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                "-days", "2", "-extfile", ext, "-out", cert])
    os.chmod(key, 0o644)
    return ca, (cert, key)


def password_file(work, name, text, mode):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text + "\n")
    os.chmod(path, mode)
    return path


def program_environment(home, settings):
    """This environment without the program's own variables, with the home (and so the settings
    file) in home and the variables of settings; None leaves one unset."""
    env = {key: value for key, value in os.environ.items() if not key.startswith("VELLUMIR_")}
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config")})
    env.update({key: value for key, value in settings.items() if value is not None})
    return env


def run_import(driver, export, settings, home):
    """(status, stdout, stderr) of one run; settings are the VELLUMIR_ variables, None to unset."""
    env = program_environment(home, settings)
    result = subprocess.run([driver, export, SENT_NAME], env=env, capture_output=True, timeout=120)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def login(dovecot, ca):
    """Over imaps; without a CA, in plaintext on the server's IMAP port."""
    if ca is None:
        imap = imaplib.IMAP4(HOST, dovecot.imap_port, timeout=30)
    else:
        imap = imaplib.IMAP4_SSL(HOST, dovecot.imaps_port, ssl_context=ssl.create_default_context(cafile=ca),
                                 timeout=30)
    imap.login(server.USER, server.PASSWORD)
    return imap


def check_untouched(dovecot, ca, why):
    imap = login(dovecot, ca)
    listed = store_check.listed_folders(imap)
    if set(listed) != ACCOUNT:
        fail("%s: the account now holds the mailboxes %s" % (why, sorted(listed)))
    counts = store_check.message_counts(imap, ACCOUNT)
    if any(counts.values()):
        fail("%s: messages were appended: %r" % (why, counts))
    imap.logout()


def check_refused_runs(driver, export, dovecot, plain, ca, work, home):
    """plain is a server without TLS, whose account is read in plaintext."""
    store = "imaps://%s@%s:%d" % (server.USER, HOST, dovecot.imaps_port)
    good = password_file(work, "password", server.PASSWORD, 0o600)
    wrong = password_file(work, "wrong-password", "wrong-" + server.PASSWORD, 0o600)
    shared = password_file(work, "shared-password", server.PASSWORD, 0o644)
    # The certificate names 127.0.0.1 only.
    by_name = "imaps://%s@localhost:%d" % (server.USER, dovecot.imaps_port)
    plain_store = "imap://%s@%s:%d" % (server.USER, HOST, plain.imap_port)
    cases = [
        ("a wrong password", dovecot, store, {"VELLUMIR_PASSWORD_FILE": wrong, "VELLUMIR_TLS_CA_FILE": ca},
         "The mail server %s:%d refused the login of %s: Authentication failed" % (HOST, dovecot.imaps_port,
                                                                                   server.USER)),
        ("a password file others may read", dovecot, store,
         {"VELLUMIR_PASSWORD_FILE": shared, "VELLUMIR_TLS_CA_FILE": ca},
         "is readable by others than its owner (mode 0644); make it private with chmod 600 " + shared),
        ("no password file", dovecot, store, {"VELLUMIR_PASSWORD_FILE": None, "VELLUMIR_TLS_CA_FILE": ca},
         "needs the password of %s: name a file that holds it with password-file= in %s (or "
         "VELLUMIR_PASSWORD_FILE)" % (server.USER, os.path.join(home, ".config", "vellumir", "store.conf"))),
        ("a CA the program does not know", dovecot, store,
         {"VELLUMIR_PASSWORD_FILE": good, "VELLUMIR_TLS_CA_FILE": None}, "unable to get local issuer certificate"),
        ("a certificate for another name", dovecot, by_name,
         {"VELLUMIR_PASSWORD_FILE": good, "VELLUMIR_TLS_CA_FILE": ca},
         "The connection to the mail server localhost:{0} failed: the certificate of localhost:{0} is not trusted: "
         "hostname mismatch".format(dovecot.imaps_port)),
        ("imap:// to a server without STARTTLS", plain, plain_store, {"VELLUMIR_PASSWORD_FILE": good},
         "The connection to the mail server %s:%d failed: the server %s:%d does not offer STARTTLS; a plaintext "
         "connection needs the setting tls=none" % (HOST, plain.imap_port, HOST, plain.imap_port)),
    ]
    for why, account, address, settings, reason in cases:
        status, out, err = run_import(driver, export, dict(settings, VELLUMIR_STORE=address), home)
        if status != 2 or reason not in err:
            fail("%s: status %d, expected 2 with %r\n%s%s" % (why, status, reason, out, err))
        if server.PASSWORD in out + err:
            fail("%s: the output shows the password:\n%s%s" % (why, out, err))
        check_untouched(account, None if account is plain else ca, why)
    # The password went nowhere: the server saw no login attempt.
    if "no auth attempts" not in plain.log():
        fail("the server without STARTTLS saw a login attempt:\n%s" % plain.log()[-2000:])
    print("checked %d runs refused before sending anything" % len(cases))
    return store, good


def check_subscribed(imap, mailboxes):
    status, lines = imap.lsub('""', '"*"')
    if status != "OK":
        fail("LSUB failed: %r" % lines)
    subscribed = set()
    for line in lines:
        if isinstance(line, tuple):
            name = line[1].decode()
        else:
            name = re.match(r'\([^)]*\) (?:"[^"]*"|NIL) (.*)$', line.decode()).group(1)
            if name.startswith('"'):
                name = re.sub(r"\\(.)", r"\1", name[1:-1])
        subscribed.add(store_check.mutf7_decode(name))
    made = set(mailboxes) - ACCOUNT
    if not made <= subscribed:
        fail("mailboxes made but not subscribed: %s" % sorted(made - subscribed))


def check_imported(imap, started, finished):
    expected = expected_mailboxes()
    listed = store_check.listed_folders(imap)
    if set(listed) != set(expected):
        fail("listed mailboxes %s, expected %s" % (sorted(listed), sorted(expected)))
    check_subscribed(imap, expected)
    for mailbox, files in expected.items():
        messages = store_check.fetch_messages(imap, mailbox)
        served = sorted(body for body, _, _ in messages)
        if served != sorted(store_check.served_bytes(data) for _, data in files):
            fail("the messages of %s differ from their files:\n%r\n%r" % (mailbox, served, files))
        for path, data in files:
            body = store_check.served_bytes(data)
            received, flags = next((date, flags) for text, date, flags in messages if text == body)
            expected_date = store_check.arrival(data)
            if expected_date is None:
                if not started - 2 <= received <= finished + 2:
                    fail("the undated %s was received at %s, not at import" % (path, received))
            elif received != expected_date:
                fail("%s was received at %s, its headers say %s" % (path, received, expected_date))
            if flags != FLAGS.get(path, set()):
                fail("%s has the flags %s, expected %s" % (path, sorted(flags), sorted(FLAGS.get(path, set()))))
    print("checked %d mailboxes and %d messages, their flags and dates" %
          (len(expected), sum(len(files) for files in expected.values())))


def check_folder_prefix(driver, settings, dovecot, ca, work, home):
    export = os.path.join(work, "prefixed")
    write_tree(export, PREFIXED_EXPORT)
    imap = login(dovecot, ca)
    before = store_check.message_counts(imap, expected_mailboxes())
    imap.logout()
    conf = os.path.join(home, ".config", "vellumir", "store.conf")
    os.makedirs(os.path.dirname(conf), exist_ok=True)
    with open(conf, "w") as f:
        f.write("folder-prefix=Import\n")
    status, out, err = run_import(driver, export, settings, home)
    os.remove(conf)
    if status != 0:
        fail("the run with folder-prefix= ended with status %d\n%s%s" % (status, out, err))
    imap = login(dovecot, ca)
    listed = set(store_check.listed_folders(imap))
    if listed != set(before) | set(PREFIXED_MAILBOXES):
        fail("with folder-prefix= the mailboxes are %s" % sorted(listed))
    after = store_check.message_counts(imap, before)
    if after != before:
        fail("folder-prefix= changed the account's mailboxes: %r, before %r" % (after, before))
    files = dict(PREFIXED_EXPORT)
    for mailbox, paths in PREFIXED_MAILBOXES.items():
        served = sorted(body for body, _, _ in store_check.fetch_messages(imap, mailbox))
        if served != sorted(store_check.served_bytes(files[path]) for path in paths):
            fail("with folder-prefix= %s holds %r" % (mailbox, served))
    imap.logout()
    print("checked an import under folder-prefix=")


def check_second_run_adds_nothing(driver, export, settings, dovecot, ca, home):
    imap = login(dovecot, ca)
    before = store_check.message_counts(imap, expected_mailboxes())
    imap.logout()
    status, out, err = run_import(driver, export, settings, home)
    check_refused_alone("the second run", export, status, out, err)
    imap = login(dovecot, ca)
    after = store_check.message_counts(imap, before)
    imap.logout()
    if after != before:
        fail("the second run changed the message counts: %r, before %r" % (after, before))
    print("checked that a second run adds nothing")


# One folder of a run: the same message twice, once more with other mail-program state (not part of
# the message), and a message that differs from them in one byte of the body.
TWIN = b"Subject: twin\nDate: Mon, 5 Jan 2004 10:00:00 +0000\n\nsame body\n"
TWINS = [
    ("Twins/a.eml", TWIN),
    ("Twins/b.eml", TWIN),
    ("Twins/c.eml", b"X-Mozilla-Status: 0001\nX-Mozilla-Keys: todo\n" + TWIN),
    ("Twins/d.eml", TWIN.replace(b"same", b"Same")),
]


def check_duplicates_within_a_run(driver, settings, dovecot, ca, work, home):
    export = os.path.join(work, "twins")
    write_tree(export, TWINS)
    status, out, err = run_import(driver, export, settings, home)
    if status != 0:
        fail("the run with duplicates ended with status %d\n%s%s" % (status, out, err))
    imap = login(dovecot, ca)
    served = sorted(body for body, _, _ in store_check.fetch_messages(imap, "Twins"))
    imap.logout()
    # The first of the three equal ones that the run met stays, whichever that was.
    twins = {store_check.served_bytes(data) for _, data in TWINS[:3]}
    different = store_check.served_bytes(TWINS[3][1])
    if len(served) != 2 or different not in served or not twins & set(served):
        fail("Twins holds %r, expected one of %r and %r" % (served, sorted(twins), different))
    # duplicates=keep stores every message again.
    status, out, err = run_import(driver, export, dict(settings, VELLUMIR_DUPLICATES="keep"), home)
    if status != 0:
        fail("the run with duplicates=keep ended with status %d\n%s%s" % (status, out, err))
    imap = login(dovecot, ca)
    kept = store_check.message_counts(imap, ["Twins"])["Twins"]
    imap.logout()
    if kept != len(served) + len(TWINS):
        fail("with duplicates=keep Twins holds %d messages, expected %d" % (kept, len(served) + len(TWINS)))
    print("checked that a message twice in one folder is stored once, and again with duplicates=keep")


# One message in four forms of line ends, which Dovecot serves all alike (it stores a bare CR as
# CRLF), and two more messages with bare CRs.
LINE_END = b"Subject: line ends\rDate: Mon, 5 Jan 2004 10:00:00 +0000\r\rbare CR\rend\r"
LINE_ENDS = [
    ("LineEnds/cr.eml", LINE_END),
    ("LineEnds/crlf.eml", LINE_END.replace(b"\r", b"\r\n")),
    ("LineEnds/lf.eml", LINE_END.replace(b"\r", b"\n")),
    ("LineEnds/mixed.eml", LINE_END.replace(b"\r", b"\r\n", 1).replace(b"end\r", b"end\n")),
    ("LineEnds/other-mixed.eml", b"Subject: mixed\r\nA: b\n\rbody\rline\nend\r\n"),
    ("LineEnds/cr-at-end.eml", b"Subject: a CR at the very end\r\n\r\nend\r"),
]


def check_line_ends(driver, settings, dovecot, ca, work, home):
    """Messages that differ only in their line ends are one message on the server, and a second run
    finds every message whose line ends the server changed."""
    export = os.path.join(work, "line-ends")
    write_tree(export, LINE_ENDS)
    for run in ("first", "second"):
        status, out, err = run_import(driver, export, settings, home)
        if status != 0:
            fail("the %s run with line ends of every kind ended with status %d\n%s%s" % (run, status, out, err))
        imap = login(dovecot, ca)
        count = store_check.message_counts(imap, ["LineEnds"])["LineEnds"]
        imap.logout()
        if count != 3:
            fail("after the %s run LineEnds holds %d messages, expected 3" % (run, count))
    print("checked that messages whose line ends the server changes are found again")


# A tree for servers whose hierarchy delimiter is "." (a character a directory name can hold).
DOTTED_EXPORT = [
    ("top.eml", b"Subject: dotted top\n\nt\n"),
    ("Inbox/i.eml", b"Subject: dotted inbox\n\ni\n"),
    ("Inbox/Work/w.eml", b"Subject: dotted inbox work\n\nw\n"),
    ("Projects/p.eml", b"Subject: dotted projects\n\np\n"),
    ("Sent/s.eml", b"Subject: dotted sent\n\ns\n"),
    ("Archiv v1.2/a.eml", b"Subject: dotted archive\n\na\n"),
    ("Archiv v1.2/Old/o.eml", b"Subject: below the dotted archive\n\no\n"),
]


def dotted_namespace(prefix):
    return ("namespace inbox {\n  inbox = yes\n  separator = .\n  prefix = %s\n"
            "  mailbox Sent {\n    special_use = \\Sent\n    auto = create\n  }\n}\n" % prefix)


def check_dotted_namespaces(driver, work, certificate, ca, home):
    """Servers whose delimiter is ".", as a table: without a prefix, and with the personal namespace
    under "INBOX." (folders are made below it and are the root's children, the Inbox's messages go to
    INBOX). A folder whose name holds the delimiter cannot be made: the run says so, marks the row
    and imports the rest; a second run adds nothing."""
    export = os.path.join(work, "dotted-export")
    write_tree(export, DOTTED_EXPORT)
    files = dict(DOTTED_EXPORT)
    cases = [
        ("no prefix", "", {"INBOX": ["top.eml", "Inbox/i.eml"], "INBOX.Work": ["Inbox/Work/w.eml"],
                           "Projects": ["Projects/p.eml"], "Sent": ["Sent/s.eml"]}),
        ("the prefix INBOX.", "INBOX.", {"INBOX": ["top.eml", "Inbox/i.eml"], "INBOX.Work": ["Inbox/Work/w.eml"],
                                         "INBOX.Projects": ["Projects/p.eml"], "INBOX.Sent": ["Sent/s.eml"]}),
    ]
    for why, prefix, expected in cases:
        dotted = server.Dovecot(work, "dotted-server" + prefix.rstrip("."), certificate, namespace=dotted_namespace(prefix))
        try:
            password = password_file(work, "dotted-password" + prefix, server.PASSWORD, 0o600)
            settings = {"VELLUMIR_STORE": "imaps://%s@%s:%d" % (server.USER, HOST, dotted.imaps_port),
                        "VELLUMIR_TLS_CA_FILE": ca, "VELLUMIR_PASSWORD_FILE": password}
            for run in ("first", "second"):
                status, out, err = run_import(driver, export, settings, home)
                if status != 1 or "Cannot create folder Archiv v1.2" not in out:
                    fail("%s, %s run: status %d, expected 1 with the folder refused\n%s%s\n%s" %
                         (why, run, status, out, err, dotted.log()[-2000:]))
                imap = login(dotted, ca)
                listed = set(store_check.listed_folders(imap))
                if listed != set(expected):
                    fail("%s, %s run: the mailboxes are %s, expected %s" % (why, run, sorted(listed), sorted(expected)))
                for mailbox, paths in expected.items():
                    served = sorted(body for body, _, _ in store_check.fetch_messages(imap, mailbox))
                    if served != sorted(store_check.served_bytes(files[path]) for path in paths):
                        fail("%s, %s run: %s holds %r" % (why, run, mailbox, served))
                imap.logout()
        finally:
            dotted.stop()
        print("checked a server whose delimiter is \".\" with %s" % why)


SPECIAL_USE_NAMESPACE = (
    "namespace inbox {\n  inbox = yes\n  separator = /\n"
    "  mailbox Sent {\n    special_use = \\Sent\n    auto = create\n  }\n"
    "  mailbox Junk {\n    special_use = \\Junk\n    auto = create\n  }\n"
    "  mailbox Trash {\n    special_use = \\Trash\n    auto = create\n  }\n"
    "  mailbox Archive {\n    auto = create\n  }\n"
    "  mailbox \"Archive/All Mail\" {\n    special_use = \\All\n    auto = create\n  }\n}\n")

SPECIAL_USE_EXPORT = [
    ("Inbox/i.eml", b"Subject: inbox\n\ni\n"),
    ("Junk/j.eml", b"Subject: junk kept\n\nj\n"),
    ("Trash/t.eml", b"Subject: trash kept\n\nt\n"),
    ("Trash/Below/b.eml", b"Subject: below trash\n\nb\n"),
    ("Archive/All Mail/a.eml", b"Subject: all mail\n\na\n"),
    ("Sent/s.eml", b"Subject: sent\n\ns\n"),
]


def check_special_use(driver, work, certificate, ca, home):
    """Folders that would land in the server's Junk, Trash or All Mail go beside them, on every run."""
    export = os.path.join(work, "special-use-export")
    write_tree(export, SPECIAL_USE_EXPORT)
    files = dict(SPECIAL_USE_EXPORT)
    expected = {"INBOX": ["Inbox/i.eml"], "Imported Junk": ["Junk/j.eml"], "Imported Trash": ["Trash/t.eml"],
                "Imported Trash/Below": ["Trash/Below/b.eml"], "Archive/Imported All Mail": ["Archive/All Mail/a.eml"],
                "Sent": ["Sent/s.eml"], "Junk": [], "Trash": [], "Archive": [], "Archive/All Mail": []}
    lines = ["Folder Junk goes to Imported Junk: the mail server empties Junk by itself\n",
             "Folder Trash goes to Imported Trash: the mail server empties Trash by itself\n",
             "Folder All Mail goes to Imported All Mail: the mail server gathers every message in Archive/All Mail "
             "by itself\n"]
    special = server.Dovecot(work, "special-use-server", certificate, namespace=SPECIAL_USE_NAMESPACE)
    try:
        password = password_file(work, "special-use-password", server.PASSWORD, 0o600)
        settings = {"VELLUMIR_STORE": "imaps://%s@%s:%d" % (server.USER, HOST, special.imaps_port),
                    "VELLUMIR_TLS_CA_FILE": ca, "VELLUMIR_PASSWORD_FILE": password}
        for run in ("first", "second"):
            status, out, err = run_import(driver, export, settings, home)
            if status != 0 or any(line not in out for line in lines):
                fail("%s run into special-use mailboxes: status %d, expected 0 with %r\n%s%s\n%s" %
                     (run, status, lines, out, err, special.log()[-2000:]))
            imap = login(special, ca)
            listed = set(store_check.listed_folders(imap))
            if listed != set(expected):
                fail("%s run: the mailboxes are %s, expected %s" % (run, sorted(listed), sorted(expected)))
            for mailbox, paths in expected.items():
                served = sorted(body for body, _, _ in store_check.fetch_messages(imap, mailbox))
                if served != sorted(store_check.served_bytes(files[path]) for path in paths):
                    fail("%s run: %s holds %r" % (run, mailbox, served))
            imap.logout()
    finally:
        special.stop()
    print("checked folders that would land in mailboxes marked \\Junk, \\Trash and \\All")


def stored_on_disk(dovecot, mailbox):
    """How many messages the server's Maildir holds for the mailbox now, read without the server."""
    directory = os.path.join(dovecot.dir, "home", "Maildir", mailbox)
    return sum(len(os.listdir(os.path.join(directory, part)))
               for part in ("new", "cur") if os.path.isdir(os.path.join(directory, part)))


class DroppingProxy:
    """Forwards connections to a port. A link set to drop forwards the client's bytes still, but no
    longer the server's: the server takes in commands whose answers never come back."""

    def __init__(self, port):
        self.port_to = port
        self.lock = threading.Lock()
        self.links = []  # {"ends": (client, upstream), "dropping": bool}
        self.listener = socket.create_server((HOST, 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            link = {"ends": (client, socket.create_connection((HOST, self.port_to))), "dropping": False}
            with self.lock:
                self.links.append(link)
            threading.Thread(target=self._from_client, args=(link,), daemon=True).start()
            threading.Thread(target=self._from_server, args=(link,), daemon=True).start()

    @staticmethod
    def _close(link):
        for end in link["ends"]:
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _forwarded(self, link, data):
        """Called with every chunk the client sent, once it is on its way to the server."""

    def _from_client(self, link):
        client, upstream = link["ends"]
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                upstream.sendall(data)
                self._forwarded(link, data)
        except OSError:
            pass
        self._close(link)

    def _from_server(self, link):
        client, upstream = link["ends"]
        try:
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                if not link["dropping"]:
                    client.sendall(data)
        except OSError:
            pass
        self._close(link)

    def close(self):
        self.listener.close()


class CuttingProxy(DroppingProxy):
    """cut() drops what the server sends from then on and closes the connections a moment later:
    the server has taken messages in whose results never came back."""

    def cut(self):
        with self.lock:
            links = list(self.links)
        for link in links:
            link["dropping"] = True
        time.sleep(0.5)
        for link in links:
            self._close(link)


def check_reconnect(driver, work, certificate, ca, home):
    """The connection lost while messages are in flight, as a table: the server stopped and started
    again, or the link cut after the server took messages whose results were lost: the run connects
    again and every message is there exactly once. The server stopped for good: the run fails."""
    count = 3000
    many = [("Many/m%04d.eml" % i, b"Subject: message %d\n\nbody %d\n" % (i, i)) for i in range(count)]
    export = os.path.join(work, "many")
    write_tree(export, many)
    expected = sorted(store_check.served_bytes(data) for _, data in many)
    for case in ("restarted", "cut", "stopped"):
        dovecot = server.Dovecot(work, case, certificate)
        proxy = CuttingProxy(dovecot.imaps_port)
        try:
            password = password_file(work, "password-" + case, server.PASSWORD, 0o600)
            port = proxy.port if case == "cut" else dovecot.imaps_port
            store = "imaps://%s@%s:%d" % (server.USER, HOST, port)
            env = program_environment(home, {"VELLUMIR_STORE": store, "VELLUMIR_TLS_CA_FILE": ca,
                                             "VELLUMIR_PASSWORD_FILE": password})
            run = subprocess.Popen([driver, export, SENT_NAME], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
            while stored_on_disk(dovecot, "Many") < 100 and run.poll() is None:
                time.sleep(0.005)
            running = run.poll() is None
            if case == "cut":
                proxy.cut()
            else:
                dovecot.stop()
            lost_at = stored_on_disk(dovecot, "Many")
            if not running or lost_at >= count:
                fail("%s: the run ended before the connection was lost (%d messages stored)" % (case, lost_at))
            if case == "restarted":
                time.sleep(0.5)
                dovecot.start()
            out, err = (text.decode("utf-8", "replace") for text in run.communicate(timeout=120))
            if case == "stopped":
                reason = "The connection to the mail server %s:%d was lost" % (HOST, port)
                if run.returncode != 2 or reason not in err:
                    fail("a server stopped for good: status %d, expected 2 with %r\n%s%s" %
                         (run.returncode, reason, out, err))
                continue
            if run.returncode != 0:
                fail("%s: the run ended with status %d\n%s%s\n%s" %
                     (case, run.returncode, out, err, dovecot.log()[-3000:]))
            imap = login(dovecot, ca)
            served = sorted(body for body, _, _ in store_check.fetch_messages(imap, "Many"))
            imap.logout()
            if served != expected:
                twice = len(served) - len(set(served))
                missing = len(set(expected) - set(served))
                fail("%s: Many holds %d messages, %d of them twice and %d missing" %
                     (case, len(served), twice, missing))
            print("checked a run whose connection was lost (%s) after %d of %d messages" % (case, lost_at, count))
        finally:
            proxy.close()
            if dovecot.process.poll() is None:
                dovecot.stop()
    print("checked a run whose server stopped for good")


class CommandCutter(DroppingProxy):
    """Cuts the first plaintext connection at the nth time the client sends a pattern: the command
    goes to the server, its answer and all after it never come back, and a moment later the
    connection closes. Later connections pass untouched."""

    def __init__(self, port, pattern, nth):
        self.pattern, self.nth, self.left, self.cuts = pattern, nth, nth, 0
        self.tails = {}  # id of a link -> the last bytes the client sent on it
        super().__init__(port)

    def _forwarded(self, link, data):
        tail = self.tails.get(id(link), b"")
        # How many times the pattern ends in data, read after tail.
        seen = (tail + data).count(self.pattern) - tail.count(self.pattern)
        self.tails[id(link)] = (tail + data)[-len(self.pattern):]
        with self.lock:
            cut = 0 < self.left <= seen
            self.left = max(self.left - seen, 0)
        if cut:
            link["dropping"] = True
            self.cuts += 1
            threading.Timer(0.3, self._close, args=(link,)).start()


# Each message's literal announced without waiting (LITERAL+), also within one APPEND of several.
MESSAGE_SENT = b"+}\r\n"


class LateCommandCutter(DroppingProxy):
    """Cuts the first connection as CommandCutter does, but holds back what the client sent after
    the nth pattern until a later connection sends release (the run connected again, looked for
    what the server had stored and sends again what it did not find): only then does the old
    session take the rest of the cut command in and store it, as a server still busy with a
    command of a connection already lost does. The old session's link closes a moment later."""

    def __init__(self, port, pattern, nth, release):
        self.pattern, self.nth, self.release, self.cuts = pattern, nth, release, 0
        self.first = None
        self.held = None  # what the client sent after the cut, until released
        super().__init__(port)

    def _from_client(self, link):
        with self.lock:
            if self.first is None:
                self.first = link
        if link is self.first:
            self._hold_after_cut(link)
        else:
            self._release_at(link)

    def _hold_after_cut(self, link):
        client, upstream = link["ends"]
        sent = b""
        try:
            while self.held is None:
                data = client.recv(65536)
                if not data:
                    break
                sent += data
                cut_at = self._end_of_nth(sent)
                if cut_at is None:
                    upstream.sendall(data)
                    continue
                upstream.sendall(data[:len(data) - (len(sent) - cut_at)])
                link["dropping"] = True
                with self.lock:
                    self.held, self.cuts = bytearray(sent[cut_at:]), 1
                threading.Timer(0.3, self._close_client, args=(client,)).start()
            while self.held is not None:
                data = client.recv(65536)
                if not data:
                    return
                with self.lock:
                    if self.held is not None:
                        self.held += data
        except OSError:
            return
        if not self.cuts:
            self._close(link)

    @staticmethod
    def _close_client(client):
        """Closes the client's end alone: the server's end stays open for what is held back."""
        try:
            client.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _end_of_nth(self, sent):
        end = 0
        for _ in range(self.nth):
            found = sent.find(self.pattern, end)
            if found < 0:
                return None
            end = found + len(self.pattern)
        return end

    def _release_at(self, link):
        client, upstream = link["ends"]
        tail = b""
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                if self.release in tail + data:
                    self._let_old_session_finish()
                tail = (tail + data)[-len(self.release):]
                upstream.sendall(data)
        except OSError:
            pass
        self._close(link)

    def _let_old_session_finish(self):
        with self.lock:
            held, self.held = self.held, None
        if held is None:
            return
        self.first["ends"][1].sendall(held)
        threading.Timer(0.3, self._close, args=(self.first,)).start()


class PlainAccount:
    """The user's side of imports into a Dovecot over plaintext imap:// (tls=none in a home of its
    own), for connections that a proxy cuts at a chosen command."""

    def __init__(self, work, name):
        self.home = os.path.join(work, name + "-home")
        conf = os.path.join(self.home, ".config", "vellumir", "store.conf")
        os.makedirs(os.path.dirname(conf))
        with open(conf, "w") as f:
            f.write("tls=none\n")
        self.password = password_file(work, name + "-password", server.PASSWORD, 0o600)

    def run(self, driver, export, port, duplicates):
        return run_import(driver, export, {"VELLUMIR_STORE": "imap://%s@%s:%d" % (server.USER, HOST, port),
                                           "VELLUMIR_PASSWORD_FILE": self.password,
                                           "VELLUMIR_DUPLICATES": duplicates}, self.home)

    def run_cut(self, driver, export, cutter, duplicates, why):
        """A run through cutter, which must have cut its connection once."""
        try:
            result = self.run(driver, export, cutter.port, duplicates)
        finally:
            cutter.close()
        if cutter.cuts != 1:
            fail("%s: the connection was not cut (%r never sent %d times)" % (why, cutter.pattern, cutter.nth))
        return result


def check_reconnect_during_commands(driver, work):
    """Connections cut at a chosen command, as a table, each over plaintext so that the cut can pick
    its command: the lookup of a mailbox that holds messages from an earlier run, the fetch of a
    candidate's bytes, a CREATE in a tree of many folders (made on the server, its answer lost),
    APPENDs in flight with duplicates=keep (their results lost), a whole MULTIAPPEND taken in with
    its answer lost, and one that the old session stores only after the run looked for it and sent
    it again. Each run connects again, repeats what was cut and ends with every message of its tree
    exactly once in its mailbox; a kept tree holds equal messages twice, as its files do."""
    dovecot = server.Dovecot(work, "commands-cut", None)
    account = PlainAccount(work, "cut")

    def messages(folder, count, first=0, twins=False):
        return [("%s/m%04d.eml" % (folder, i), b"Subject: %s %d\n\nbody %d\n" % (folder.encode(), n, n))
                for i, n in ((i, i // 2 if twins else i) for i in range(first, first + count))]

    tree = [("Tree/f%02d/m.eml" % i, b"Subject: folder %d\n\nin folder %d\n" % (i, i)) for i in range(40)]
    def cut(pattern, nth):
        return lambda port: CommandCutter(port, pattern, nth)

    def stored_late(nth):
        return lambda port: LateCommandCutter(port, MESSAGE_SENT, nth, b" APPEND ")

    # (why, mailboxes' tree before the run, the run's tree, duplicates=, the proxy that cuts)
    cases = [
        ("the lookup of a mailbox that holds messages", messages("Lookup", 500),
         messages("Lookup", 600), "skip", cut(b"UID FETCH 1:*", 1)),
        ("the fetch of a candidate's bytes", messages("Candidates", 300),
         messages("Candidates", 300) + messages("Candidates", 50, 300), "skip", cut(b"BODY.PEEK[])", 40)),
        ("a CREATE in a tree of many folders", [], tree, "skip", cut(b" CREATE ", 10)),
        ("APPENDs in flight with duplicates=keep", [], messages("Kept", 2000, twins=True), "keep",
         cut(MESSAGE_SENT, 300)),
        ("a whole MULTIAPPEND taken in, its answer lost", [], messages("Whole", 200), "skip", cut(MESSAGE_SENT, 60)),
        ("a whole MULTIAPPEND into the Inbox with duplicates=keep", [], messages("Inbox", 200), "keep",
         cut(MESSAGE_SENT, 60)),
        ("a MULTIAPPEND stored by the old session after the run looked", [], messages("Late", 200), "skip",
         stored_late(60)),
        ("a MULTIAPPEND stored by the old session after the run looked, duplicates=keep", [],
         messages("LateKept", 300, twins=True), "keep", stored_late(60)),
    ]
    try:
        for number, (why, before, export_files, duplicates, cutter) in enumerate(cases):
            if before:
                export = os.path.join(work, "plain-before-%d" % number)
                write_tree(export, before)
                status, out, err = account.run(driver, export, dovecot.imap_port, "skip")
                if status != 0:
                    fail("%s: the run before ended with status %d\n%s%s" % (why, status, out, err))
            export = os.path.join(work, "plain-run-%d" % number)
            write_tree(export, export_files)
            status, out, err = account.run_cut(driver, export, cutter(dovecot.imap_port), duplicates, why)
            if status != 0:
                fail("%s: the run ended with status %d\n%s%s" % (why, status, out, err))
            imap = imaplib.IMAP4(HOST, dovecot.imap_port, timeout=30)
            imap.login(server.USER, server.PASSWORD)
            expected = {}
            for path, data in before + export_files:
                expected.setdefault(mailbox_of(os.path.dirname(path)), set()).add(path)
            contents = dict(before + export_files)
            check_subscribed(imap, expected)
            for mailbox, paths in expected.items():
                served = sorted(body for body, _, _ in store_check.fetch_messages(imap, mailbox))
                wanted = sorted(store_check.served_bytes(contents[path]) for path in paths)
                if served != wanted:
                    twice = len(served) - len(set(served))
                    fail("%s: %s holds %d messages, %d of them twice, expected %d (%d missing)" %
                         (why, mailbox, len(served), twice, len(wanted), len(set(wanted) - set(served))))
            imap.logout()
            print("checked a connection cut at %s" % why)
    finally:
        dovecot.stop()


def uid_validity(imap, mailbox):
    status, data = imap.status(mailbox, "(UIDVALIDITY)")
    if status != "OK":
        fail("STATUS %s failed: %r" % (mailbox, data))
    return int(re.search(rb"UIDVALIDITY (\d+)", data[0]).group(1))


class RenumberingCutter(CommandCutter):
    """A CommandCutter that, once the cut connection has closed, has the server give a mailbox a new
    UIDVALIDITY, and holds what the client sends on every later connection until it has: the store
    finds the mailbox renumbered when it connects again."""

    def __init__(self, port, pattern, nth, renumber):
        self.renumber = renumber
        self.renumbered = threading.Event()
        self.failure = None
        super().__init__(port, pattern, nth)

    def _from_client(self, link):
        if self.cuts:
            self.renumbered.wait(60)
        super()._from_client(link)
        if link["dropping"] and not self.renumbered.is_set():
            try:
                self.renumber()
            except (OSError, RuntimeError, subprocess.CalledProcessError) as failure:
                self.failure = failure
            self.renumbered.set()


def check_renumbered_while_cut(driver, work):
    """Connections cut at a chosen command while the server gives the mailbox a new UIDVALIDITY, as
    a table: the UIDs the run knew name other messages now, or none. With duplicates=skip the run
    connects again and ends with every message of its tree exactly once in the mailbox: cut in the
    lookup of a mailbox that holds messages, in the fetch of a candidate's bytes, and with APPENDs
    in flight whose results were lost (the tree also holds copies of messages stored earlier in the
    run). With duplicates=keep and APPENDs in flight the run fails naming the mailbox, and holds no
    message twice."""
    dovecot = server.Dovecot(work, "renumber", None)
    account = PlainAccount(work, "renumber")

    def messages(folder, first, count, name="m"):
        return [("%s/%s%04d.eml" % (folder, name, i), b"Subject: %s %d\n\nbody %d\n" % (folder.encode(), i, i))
                for i in range(first, first + count)]

    def sessions():
        shown = subprocess.run(["doveadm", "-c", dovecot.conf, "who", server.USER], capture_output=True, text=True,
                               check=True)
        return shown.stdout.splitlines()[1:]

    def renumber(mailbox):
        """Rebuilds the mailbox as a restore from a backup would: with no session of the user left,
        its UID list and index go and its files are renamed into the reverse order, so that Dovecot
        gives it a new UIDVALIDITY and each old UID names another message or none."""
        def rebuild():
            # Fails when the user has no session left, which is as good.
            subprocess.run(["doveadm", "-c", dovecot.conf, "kick", server.USER], capture_output=True)
            deadline = time.time() + 20
            while sessions():
                if time.time() > deadline:
                    raise RuntimeError("the sessions of %s did not end" % server.USER)
                time.sleep(0.05)
            directory = os.path.join(dovecot.dir, "home", "Maildir", mailbox)
            for name in os.listdir(directory):
                if name == "dovecot-uidlist" or name.startswith("dovecot.index"):
                    os.remove(os.path.join(directory, name))
            files = sorted(os.path.join(part, name) for part in ("cur", "new")
                           for name in os.listdir(os.path.join(directory, part)))
            # Dovecot numbers the files it finds by the time their names start with.
            for rank, path in enumerate(reversed(files)):
                name = os.path.basename(path)
                rest = name[name.index(","):] if "," in name else ""
                os.rename(os.path.join(directory, path),
                          os.path.join(directory, os.path.dirname(path), "%d.R%d.rebuilt%s" % (1000000000 + rank, rank,
                                                                                               rest)))
        return rebuild

    # (why, mailbox, its tree before the run, the run's tree, duplicates=, cut at, the nth time)
    cases = [
        ("the lookup of a mailbox that holds messages", "Looked", messages("Looked", 0, 300),
         messages("Looked", 0, 400), "skip", b"UID FETCH 1:*", 1),
        ("the fetch of a candidate's bytes", "Compared", messages("Compared", 0, 200),
         messages("Compared", 0, 250), "skip", b"BODY.PEEK[])", 40),
        ("APPENDs in flight", "Appended", messages("Appended", 0, 200),
         messages("Appended", 0, 600) + messages("Appended", 200, 100, "z"), "skip", MESSAGE_SENT, 150),
        ("APPENDs in flight with duplicates=keep", "Kept", messages("Kept", 0, 200),
         messages("Kept", 200, 600), "keep", MESSAGE_SENT, 250),
    ]
    try:
        for number, (why, mailbox, before, export_files, duplicates, pattern, nth) in enumerate(cases):
            export = os.path.join(work, "renumber-before-%d" % number)
            write_tree(export, before)
            status, out, err = account.run(driver, export, dovecot.imap_port, "skip")
            if status != 0:
                fail("%s: the run before ended with status %d\n%s%s" % (why, status, out, err))
            imap = imaplib.IMAP4(HOST, dovecot.imap_port, timeout=30)
            imap.login(server.USER, server.PASSWORD)
            validity = uid_validity(imap, mailbox)
            imap.logout()
            export = os.path.join(work, "renumber-run-%d" % number)
            write_tree(export, export_files)
            cutter = RenumberingCutter(dovecot.imap_port, pattern, nth, renumber(mailbox))
            status, out, err = account.run_cut(driver, export, cutter, duplicates, why)
            if cutter.failure:
                fail("%s: %s could not be renumbered: %s" % (why, mailbox, cutter.failure))
            imap = imaplib.IMAP4(HOST, dovecot.imap_port, timeout=30)
            imap.login(server.USER, server.PASSWORD)
            if uid_validity(imap, mailbox) == validity:
                fail("%s: %s kept its UIDVALIDITY %d" % (why, mailbox, validity))
            served = sorted(body for body, _, _ in store_check.fetch_messages(imap, mailbox))
            imap.logout()
            held = {store_check.served_bytes(data) for _, data in before}
            wanted = {store_check.served_bytes(data) for _, data in before + export_files}
            twice = len(served) - len(set(served))
            if duplicates == "keep":
                reason = "The mailbox \"%s\" on the mail server %s:%d was renumbered" % (mailbox, HOST, cutter.port)
                if status != 2 or reason not in err:
                    fail("%s: status %d, expected 2 with %r\n%s%s" % (why, status, reason, out, err))
                if twice or not held <= set(served) <= wanted:
                    fail("%s: %s holds %d messages, %d of them twice, %d not of the trees, %d held before missing" %
                         (why, mailbox, len(served), twice, len(set(served) - wanted), len(held - set(served))))
            else:
                if status != 0:
                    fail("%s: the run ended with status %d\n%s%s" % (why, status, out, err))
                if served != sorted(wanted):
                    fail("%s: %s holds %d messages, %d of them twice, expected %d (%d missing)" %
                         (why, mailbox, len(served), twice, len(wanted), len(wanted - set(served))))
            print("checked a connection cut at %s while %s was renumbered" % (why, mailbox))
    finally:
        dovecot.stop()


def check_refused_message(driver, work, certificate, ca, home):
    """Dovecot's quota plugin refuses a message over its size limit as a matter of the account: the run fails
    with its text, the mailbox and the size. An empty message it refuses for itself: that one fails alone."""
    limited = server.Dovecot(work, "limited", certificate, {"mail_plugins": "$mail_plugins quota"},
                             "plugin {\n  quota = maildir:User quota\n  quota_max_mail_size = 1k\n}\n")
    try:
        export = os.path.join(work, "too-large")
        big = b"Subject: too large\n\n" + b"x" * 3000 + b"\n"
        write_tree(export, [("Small/s.eml", b"Subject: small\n\ns\n"), ("Small/big.eml", big)])
        password = password_file(work, "limited-password", server.PASSWORD, 0o600)
        store = "imaps://%s@%s:%d" % (server.USER, HOST, limited.imaps_port)
        status, out, err = run_import(driver, export, {"VELLUMIR_STORE": store, "VELLUMIR_TLS_CA_FILE": ca,
                                                       "VELLUMIR_PASSWORD_FILE": password}, home)
        # The size is that of the message as the import handed it over; the text is Dovecot's.
        reason = "The mail server %s:%d refused a message of %d bytes for the mailbox \"Small\": Mail size is " \
                 "larger than the maximum size" % (HOST, limited.imaps_port, len(big))
        if status != 2 or reason not in err:
            fail("a message over the server's size limit: status %d, expected 2 with %r\n%s%s\n%s" %
                 (status, reason, out, err, limited.log()[-2000:]))
        check_empty_message_refused_alone(driver, work, limited, ca, home, password)
    finally:
        limited.stop()
    print("checked a message the server refuses")


def check_empty_message_refused_alone(driver, work, limited, ca, home, password):
    """Dovecot refuses an empty message for itself: its file is named, its row ends "Error", the run goes on."""
    export = os.path.join(work, "empty-message")
    write_tree(export, [("First/empty.eml", b""), ("First/a.eml", b"Subject: a\n\na\n"),
                        ("Second/b.eml", b"Subject: b\n\nb\n")])
    store = "imaps://%s@%s:%d" % (server.USER, HOST, limited.imaps_port)
    status, out, err = run_import(driver, export, {"VELLUMIR_STORE": store, "VELLUMIR_TLS_CA_FILE": ca,
                                                   "VELLUMIR_PASSWORD_FILE": password}, home)
    rows = dict(line.split("\t") for line in out.split("\n\n")[-1].splitlines() if "\t" in line)
    failed = {directory for directory, progress in rows.items() if progress not in ("Done", "")}
    refusals = re.findall(r"Cannot store message ([^:]*): (.*)", out)
    if status != 1 or failed != {os.path.join(export, "First")} or \
            [name for name, _ in refusals] != ["empty.eml"] or "zero byte" not in refusals[0][1]:
        fail("an empty message: status %d, rows %s in error, refusals %r; expected 1, only First, empty.eml with "
             "Dovecot's text\n%s%s\n%s" % (status, sorted(failed), refusals, out, err, limited.log()[-2000:]))
    imap = login(limited, ca)
    counts = store_check.message_counts(imap, ["First", "Second"])
    imap.logout()
    if counts != {"First": 1, "Second": 1}:
        fail("an empty message: the mailboxes hold %r, expected one message each" % counts)


def check_all(driver, work):
    servers = []
    try:
        ca, certificate = make_certificate(work)
        dovecot = server.Dovecot(work, "dovecot", certificate)
        servers.append(dovecot)
        plain = server.Dovecot(work, "plain", None)
        servers.append(plain)
        export = os.path.join(work, "export")
        write_tree(export, EXPORT)
        home = os.path.join(work, "home")
        os.makedirs(home)

        store, password = check_refused_runs(driver, export, dovecot, plain, ca, work, home)
        started = time.time()
        settings = {"VELLUMIR_STORE": store, "VELLUMIR_TLS_CA_FILE": ca, "VELLUMIR_PASSWORD_FILE": password}
        status, out, err = run_import(driver, export, settings, home)
        finished = time.time()
        check_refused_alone("the import run", export, status, out, err + dovecot.log()[-3000:])
        imap = login(dovecot, ca)
        check_imported(imap, started, finished)
        imap.logout()
        check_second_run_adds_nothing(driver, export, settings, dovecot, ca, home)
        check_folder_prefix(driver, settings, dovecot, ca, work, home)
        check_duplicates_within_a_run(driver, settings, dovecot, ca, work, home)
        check_line_ends(driver, settings, dovecot, ca, work, home)
        check_refused_message(driver, work, certificate, ca, home)
        check_dotted_namespaces(driver, work, certificate, ca, home)
        check_special_use(driver, work, certificate, ca, home)
        check_reconnect(driver, work, certificate, ca, home)
        check_reconnect_during_commands(driver, work)
        check_renumbered_while_cut(driver, work)
        return 0
    finally:
        for running in servers:
            running.stop()


if __name__ == "__main__":
    sys.exit(server.script_main(__doc__, "vellumir-imap-store-", check_all))
