#!/usr/bin/env python3
"""The upload as common tools do it: Python's imaplib, one APPEND at a time, each waiting for the
server's continuation before the message and for its tagged OK before the next one.

    imaplib_upload.py --port PORT --ca CA_FILE --user USER --password-file FILE [--sent Sent] TREE

It walks the tree as vellumir-import does and makes the same mailboxes (created and subscribed,
parents first): files directly in TREE and the folder "Inbox" (any letter case) go to INBOX, the
top-level folder named by --sent to the server's Sent mailbox, every other folder to the mailbox of
its path. Each message goes with the flags and the received date that the importer gives it.
"""

import argparse
import email.parser
import imaplib
import os
import re
import ssl
import sys
from datetime import datetime, timezone

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests", "component")
sys.path[:0] = [TESTS]

import dovecot_end_to_end as store_check  # noqa: E402

SENT_MAILBOX = "Sent"  # the mailbox the benchmark's server marks \Sent
HEADER_END = re.compile(rb"\r?\n\r?\n")
ATOM = re.compile(r"[^\x00-\x20\x7f-\xff(){%*\"\\\]]+")
SYSTEM_BITS = [(0x0001, "\\Seen"), (0x0002, "\\Answered"), (0x0004, "\\Flagged"), (0x0008, "\\Deleted")]


def mailbox_of(relative, sent):
    """The mailbox that a directory of the tree (relative to its top, "/"-separated) goes to."""
    parts = [] if relative in ("", ".") else relative.split("/")
    if not parts:
        return "INBOX"
    if parts[0].lower() == "inbox":
        parts[0] = "INBOX"
    elif len(parts) == 1 and parts[0] == sent:
        return SENT_MAILBOX
    return "/".join(parts)


def tree_folders(tree, sent):
    """[(mailbox, [file paths])] in walking order, every directory included."""
    folders = []
    for directory, subdirectories, files in os.walk(tree):
        subdirectories.sort()
        relative = os.path.relpath(directory, tree).replace(os.sep, "/")
        paths = [os.path.join(directory, name) for name in sorted(files)]
        folders.append((mailbox_of(relative, sent), paths))
    return folders


def header_section(data):
    match = HEADER_END.search(data)
    return data[:match.end()] if match else data


def hex_field(headers, name, digits):
    value = (headers.get(name) or "").strip()
    return int(value, 16) if re.fullmatch("[0-9A-Fa-f]{%d}" % digits, value) else None


def flags_of(headers):
    """The flags of the store's message state: Thunderbird's status headers, else mbox Status/X-Status,
    and every X-Mozilla-Keys tag that is an IMAP keyword."""
    flags = []
    low = hex_field(headers, "X-Mozilla-Status", 4)
    if low is not None:
        high = hex_field(headers, "X-Mozilla-Status2", 8) or 0
        flags += [flag for bit, flag in SYSTEM_BITS if low & bit]
        if high & 0x00200000 and "\\Deleted" not in flags:
            flags.append("\\Deleted")
        if low & 0x1000:
            flags.append("$Forwarded")
        if high & 0x00800000:
            flags.append("$MDNSent")
        label = (high >> 25) & 7
        if label:
            flags.append("$label%d" % label)
    else:
        status, extra = headers.get("Status") or "", headers.get("X-Status") or ""
        letters = [("R" in status, "\\Seen"), ("A" in extra, "\\Answered"), ("F" in extra, "\\Flagged"),
                   ("D" in extra, "\\Deleted"), ("T" in extra, "\\Draft")]
        flags += [flag for present, flag in letters if present]
    seen = {flag.lower() for flag in flags}
    for line in headers.get_all("X-Mozilla-Keys") or []:
        for tag in line.split():
            if ATOM.fullmatch(tag) and not tag.startswith("\\") and tag.lower() not in seen:
                seen.add(tag.lower())
                flags.append(tag)
    return flags


def append_arguments(data):
    """(flags, date) as imaplib takes them for APPEND."""
    head = header_section(data)
    headers = email.parser.BytesHeaderParser().parsebytes(head)
    flags = flags_of(headers)
    received = store_check.arrival(head)
    date = None if received is None else datetime.fromtimestamp(received, timezone.utc)
    return ("(" + " ".join(flags) + ")") if flags else None, date


def create_mailbox(imap, mailbox, made):
    """CREATE and SUBSCRIBE, parents first, as the importer does; an existing one is left as it is."""
    if mailbox in made:
        return
    parent = mailbox.rpartition("/")[0]
    if parent:
        create_mailbox(imap, parent, made)
    wire = store_check.quoted(store_check.mutf7_encode(mailbox))
    status, data = imap.create(wire)
    if status == "OK":
        imap.subscribe(wire)
    elif b"ALREADYEXISTS" not in b" ".join(data):
        raise RuntimeError("CREATE %s: %r" % (mailbox, data))
    made.add(mailbox)


def upload(imap, tree, sent):
    made = {"INBOX", SENT_MAILBOX}
    count = 0
    for mailbox, paths in tree_folders(tree, sent):
        create_mailbox(imap, mailbox, made)
        wire = store_check.quoted(store_check.mutf7_encode(mailbox))
        for path in paths:
            with open(path, "rb") as stream:
                data = stream.read()
            flags, date = append_arguments(data)
            status, response = imap.append(wire, flags, date, data)
            if status != "OK":
                raise RuntimeError("APPEND %s to %s: %r" % (path, mailbox, response))
            count += 1
    return count


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("tree")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--ca", required=True, help="CA file that signed the server's certificate")
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--sent", default="Sent", help="the tree's Sent folder")
    return parser.parse_args(argv)


def main(argv):
    arguments = parse_arguments(argv)
    with open(arguments.password_file) as stream:
        password = stream.readline().rstrip("\n")
    context = ssl.create_default_context(cafile=arguments.ca)
    imap = imaplib.IMAP4_SSL(arguments.host, arguments.port, ssl_context=context, timeout=120)
    imap.login(arguments.user, password)
    count = upload(imap, arguments.tree, arguments.sent)
    imap.logout()
    print("%d messages" % count)


if __name__ == "__main__":
    main(sys.argv[1:])
