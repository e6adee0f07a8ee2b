#!/usr/bin/env python3
"""The IMAP client against a private Dovecot that requires TLS.

Makes a CA and server certificates with openssl (one valid for localhost, one expired, one for
another host name), starts Dovecot on 127.0.0.1 with each, and checks through imap_client_driver:
login over imaps and over STARTTLS; a wrong password gives the server's text and never the
password; an unknown CA, an expired certificate and a wrong host name are refused with their
reason; STARTTLS is required of a server that does not offer it; LIST, CREATE and SUBSCRIBE of
non-ASCII names; and a pipelined APPEND of 500 messages arrives complete, each with its flags and
INTERNALDATE (read back with imaplib), with or without LITERAL+ on the server's side.

usage: imap_client_test.py <imap_client_driver>
"""

import imaplib
import os
import pwd
import random
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime

SKIP = 77
DOVECOT = shutil.which("dovecot") or "/usr/sbin/dovecot"
OPENSSL = shutil.which("openssl")


def script_main(doc, prefix, check):
    """The entry of the scripts that run private Dovecots: the one argument is the program under
    test, and check(program, work) gives the exit status; work is a scratch directory that the
    server's processes may read, removed afterwards. SKIP where Dovecot or openssl is missing."""
    if len(sys.argv) != 2:
        print(doc)
        return 2
    if missing_tools():
        print("SKIP: " + missing_tools())
        return SKIP
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        os.chmod(work, 0o755)
        return check(os.path.abspath(sys.argv[1]), work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def missing_tools():
    """Why the private Dovecots cannot be made on this machine, or None when they can."""
    if not os.path.exists(DOVECOT) or OPENSSL is None:
        return "Dovecot or openssl is not installed (scripts/install-deps.sh installs them)"
    return None
USER = "vellumir"
PASSWORD = "s3cret-Pa55word"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


def run(arguments, **kwargs):
    return subprocess.run(arguments, check=True, capture_output=True, timeout=60, **kwargs)


def make_certificates(work):
    """CA, a certificate for localhost, an expired one, and one for another host; all signed by the CA."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    ca_key, ca = os.path.join(work, "ca.key"), os.path.join(work, "ca.pem")
    run([OPENSSL, "req", "-x509"] + ec + ["-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Vellumir Test CA",
                                          "-addext", "basicConstraints=critical,CA:TRUE",
                                          "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    certificates = {}
    for name, host, days in (("good", "localhost", "2"), ("expired", "localhost", "-1"),
                             ("otherhost", "other.example", "2")):
        key, csr, cert = (os.path.join(work, name + suffix) for suffix in (".key", ".csr", ".pem"))
        ext = os.path.join(work, name + ".ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n" % host)
        run([OPENSSL, "req"] + ec + ["-keyout", key, "-out", csr, "-subj", "/CN=" + host])
        run([OPENSSL, "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", days,
             "-extfile", ext, "-out", cert])
        os.chmod(key, 0o644)
        certificates[name] = (cert, key)
    return ca, certificates


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def dovecot_users():
    """(uid, gid) of the mail user (Dovecot refuses root), and the users of Dovecot's own processes."""
    if os.geteuid() == 0:
        return (65534, 65534), {}
    me = pwd.getpwuid(os.geteuid()).pw_name
    return (os.geteuid(), os.getegid()), {"default_internal_user": me, "default_login_user": me}


# The personal namespace: "/" between levels, no prefix, and a Sent mailbox marked \\Sent.
NAMESPACE = ("namespace inbox {\n  inbox = yes\n  separator = /\n"
             "  mailbox Sent {\n    special_use = \\Sent\n    auto = create\n  }\n}\n")


class Dovecot:
    """A Dovecot of its own: a STARTTLS port and an imaps port, with the given certificate; extra
    settings as key = value, blocks (such as plugin { ... }) as text at the end, the personal
    namespace as a block of its own, and the password database's block (the user's password in a
    passwd-file unless given)."""

    def __init__(self, work, name, certificate, extra=None, blocks="", namespace=NAMESPACE, passdb=None):
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir)
        os.chmod(self.dir, 0o777)
        (uid, gid), own_users = dovecot_users()
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        os.chown(home, uid, gid)
        passwd = os.path.join(self.dir, "passwd")
        with open(passwd, "w") as f:
            f.write("%s:{PLAIN}%s:%d:%d::%s::\n" % (USER, PASSWORD, uid, gid, home))
        os.chmod(passwd, 0o644)
        self.imap_port, self.imaps_port = free_port(), free_port()
        settings = {
            "base_dir": os.path.join(self.dir, "run"),
            "state_dir": os.path.join(self.dir, "state"),
            "log_path": os.path.join(self.dir, "dovecot.log"),
            "protocols": "imap",
            "listen": "127.0.0.1",
            "auth_mechanisms": "plain",
            "auth_failure_delay": "0",
            "mail_location": "maildir:%s/Maildir:LAYOUT=fs" % home,
        }
        if certificate is None:
            settings.update({"ssl": "no", "disable_plaintext_auth": "no"})
        else:
            settings.update({"ssl": "required", "disable_plaintext_auth": "yes",
                             "ssl_cert": "<" + certificate[0], "ssl_key": "<" + certificate[1]})
        settings.update(own_users)
        settings.update(extra or {})
        conf = os.path.join(self.dir, "dovecot.conf")
        with open(conf, "w") as f:
            for key, value in settings.items():
                f.write("%s = %s\n" % (key, value))
            f.write(passdb or "passdb {\n  driver = passwd-file\n  args = %s\n}\n" % passwd)
            f.write("userdb {\n  driver = passwd-file\n  args = %s\n}\n" % passwd)
            f.write(namespace)
            f.write("service imap-login {\n  inet_listener imap {\n    address = 127.0.0.1\n    port = %d\n  }\n"
                    "  inet_listener imaps {\n    address = 127.0.0.1\n    port = %d\n    ssl = %s\n  }\n}\n"
                    % (self.imap_port, self.imaps_port if certificate else 0, "yes" if certificate else "no"))
            f.write(blocks)
        self.conf = conf
        self.start()

    def start(self):
        """Starts the server, again after stop() on the same ports and mail."""
        # A session of its own, so that stop() reaches the processes that serve open connections.
        self.process = subprocess.Popen([DOVECOT, "-F", "-c", self.conf], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.time() + 20
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("Dovecot stopped at start:\n" + self.process.stdout.read().decode("utf-8", "replace")
                                   + self.log())
            try:
                socket.create_connection(("127.0.0.1", self.imap_port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.1)
        self.stop()
        raise RuntimeError("Dovecot did not listen\n" + self.log())

    def log(self):
        try:
            with open(os.path.join(self.dir, "dovecot.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        """Stops the server and every connection it serves, as a crash or a reboot would."""
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=15)


def drive(driver, port, mode, ca, *commands, password=PASSWORD, host="localhost"):
    env = dict(os.environ, VELLUMIR_IMAP_PASSWORD=password)
    result = subprocess.run([driver, host, str(port), mode, ca or "-", USER] + list(commands), env=env,
                            capture_output=True, timeout=120)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def check_logins(driver, good, ca):
    for mode, port in (("imaps", good.imaps_port), ("starttls", good.imap_port)):
        status, out, err = drive(driver, port, mode, ca)
        if check(status == 0, "login over %s failed: %s" % (mode, err)):
            check("logged in, encrypted" in out, "login over %s: %s" % (mode, out))
    status, out, err = drive(driver, good.imaps_port, "imaps", ca, password="wrong-" + PASSWORD)
    check(status == 1 and "Authentication failed" in err and "AUTHENTICATIONFAILED" in err,
          "a wrong password: %d %r" % (status, err))
    check(PASSWORD not in out + err and "wrong-" not in out + err, "a wrong password shows it: %r" % err)
    status, out, err = drive(driver, good.imaps_port, "imaps", os.path.join(os.path.dirname(ca), "missing.pem"))
    check(status == 1 and "missing.pem" in err, "a missing CA file: %r" % err)


def check_refused_certificates(driver, good, expired, otherhost, ca):
    cases = [
        ("an unknown CA over imaps", good.imaps_port, "imaps", None, "unable to get local issuer certificate"),
        ("an unknown CA over STARTTLS", good.imap_port, "starttls", None, "unable to get local issuer certificate"),
        ("an expired certificate", expired.imaps_port, "imaps", ca, "certificate has expired"),
        ("an expired certificate over STARTTLS", expired.imap_port, "starttls", ca, "certificate has expired"),
        ("a certificate for another host", otherhost.imaps_port, "imaps", ca, "hostname mismatch"),
    ]
    for why, port, mode, extra_ca, reason in cases:
        status, out, err = drive(driver, port, mode, extra_ca)
        check(status == 1 and "not trusted: " + reason in err, "%s: %d %r" % (why, status, err))
        check(PASSWORD not in out + err, "%s shows the password" % why)


def check_plaintext(driver, plain):
    status, out, err = drive(driver, plain.imap_port, "starttls", None)
    check(status == 1 and "does not offer STARTTLS" in err and "tls=none" in err,
          "STARTTLS not offered: %d %r" % (status, err))
    status, out, err = drive(driver, plain.imap_port, "none", None)
    check(status == 0 and "logged in, plaintext" in out, "tls=none: %d %r %r" % (status, out, err))


def imaplib_login(port, ca):
    context = ssl.create_default_context(cafile=ca)
    imap = imaplib.IMAP4_SSL("localhost", port, ssl_context=context, timeout=30)
    imap.login(USER, PASSWORD)
    return imap


def check_names(driver, good, ca):
    names = ["Gr\u00f6\u00dfe & Ma\u00dfe", "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac",
             "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac/\U0001F600 & co"]
    commands = []
    for name in names:
        commands += ["create", name]
    status, out, err = drive(driver, good.imaps_port, "imaps", ca, *(commands + ["list", "namespace"]))
    if not check(status == 0, "CREATE/SUBSCRIBE/LIST failed: %s" % err):
        return
    listed = {}
    for line in out.splitlines()[1:]:
        fields = line.split("\t")
        if len(fields) == 3 and fields[1] in ("/", "NIL"):
            listed[fields[2]] = (set(fields[0].split()), fields[1])
    for name in names + ["INBOX", "Sent"]:
        check(name in listed and listed[name][1] == "/", "%s is not listed with '/': %r" % (name, listed))
    check("\\Sent" in listed.get("Sent", (set(),))[0], "Sent is listed without \\Sent: %r" % (listed.get("Sent"),))
    check("\\HasChildren" in listed.get(names[1], (set(),))[0], "the parent's flags: %r" % (listed.get(names[1]),))
    check("\t/" in out.splitlines()[-1], "NAMESPACE: %r" % out.splitlines()[-1])
    status, out, err = drive(driver, good.imaps_port, "imaps", ca, "create", names[0])
    check(status == 0 and out.splitlines()[-1] == "there already",
          "CREATE of an existing mailbox: %d %r %r" % (status, out, err))
    status, out, err = drive(driver, good.imaps_port, "imaps", ca, "create", "~Refused")
    check(status == 1 and "CREATE failed: NO [CANNOT]" in err, "CREATE of a name the server refuses: %d %r" % (status, err))
    imap = imaplib_login(good.imaps_port, ca)
    status, lines = imap.lsub('""', '"*"')
    subscribed = b"\n".join(lines)
    for wire in (b"Gr&APYA3w-e &- Ma&AN8-e", b"&A5UDuwO7A7cDvQO5A7oDrA-", b"&A5UDuwO7A7cDvQO5A7oDrA-/&2D3eAA- &- co"):
        check(wire in subscribed, "%r is not subscribed: %r" % (wire, subscribed))
    imap.logout()


def write_messages(work, count):
    """Messages of varied size and line ends, flags and dates; [(path, flags, seconds)]."""
    generator = random.Random(7)
    directory = os.path.join(work, "messages")
    os.makedirs(directory)
    system = ["\\Seen", "\\Answered", "\\Flagged", "\\Draft"]
    keywords = ["$Forwarded", "todo", "$label2"]
    messages = []
    for i in range(count):
        ending = b"\n" if i % 2 else b"\r\n"
        body_lines = generator.choice([1, 10, 200, 3000])
        body = ending.join(b"line %d of message %d" % (n, i) for n in range(body_lines))
        data = b"Subject: message %d" % i + ending + b"Message-ID: <m%d@test>" % i + ending + ending + body + ending
        path = os.path.join(directory, "%d.eml" % i)
        with open(path, "wb") as f:
            f.write(data)
        flags = generator.sample(system, generator.randint(0, 2)) + generator.sample(keywords, generator.randint(0, 2))
        seconds = 946684800 + generator.randint(0, 800000000)
        messages.append((path, flags, seconds, data))
    return messages


def check_append(driver, server, ca, mode, port, work, label):
    count = 500
    messages = write_messages(os.path.join(work, label), count)
    manifest = os.path.join(work, label, "manifest")
    target = "Import \u00e4"
    with open(manifest, "w") as f:
        for path, flags, seconds, _ in messages:
            f.write("%s\t%d\t%s\t%s\n" % (target, seconds, " ".join(flags), path))
        f.write("No such folder\t-\t\t%s\n" % messages[0][0])
    started = time.time()
    status, out, err = drive(driver, port, mode, ca, "create", target, "append", manifest, "64", str(1 << 20))
    elapsed = time.time() - started
    if not check(status == 0, "%s: APPEND failed: %s" % (label, err)):
        return
    lines = out.splitlines()
    capabilities = lines[0]
    results = [line.split("\t") for line in lines[1:]]
    check(len(results) == count + 1, "%s: %d results for %d messages" % (label, len(results), count + 1))
    check(all(r[0] == str(i) and r[1] == "OK" for i, r in enumerate(results[:count])),
          "%s: not every message was stored: %r" % (label, [r for r in results if r[1] != "OK"][:3]))
    check(results[-1][1:3] == ["NO", "TRYCREATE"], "%s: APPEND to a missing folder: %r" % (label, results[-1]))
    imap = imaplib_login(server.imaps_port, ca) if ca else imaplib.IMAP4("127.0.0.1", port, timeout=30)
    if not ca:
        imap.login(USER, PASSWORD)
    status, data = imap.select('"Import &AOQ-"', readonly=True)
    check(status == "OK" and int(data[0]) == count, "%s: the folder holds %r messages" % (label, data))
    status, data = imap.fetch("1:*", "(FLAGS INTERNALDATE BODY.PEEK[])")
    served = {}
    for item in data:
        if isinstance(item, tuple):
            date = re.search(rb'INTERNALDATE "([^"]+)"', item[0]).group(1).decode()
            received = datetime.strptime(date.strip(), "%d-%b-%Y %H:%M:%S %z").timestamp()
            flags = set(re.search(rb"FLAGS \(([^)]*)\)", item[0]).group(1).decode().split()) - {"\\Recent"}
            served[item[1]] = (flags, received)
    imap.logout()
    wrong = []
    for path, flags, seconds, data in messages:
        crlf = re.sub(rb"(?<!\r)\n", b"\r\n", data)
        if served.get(crlf) != (set(flags), seconds):
            wrong.append((os.path.basename(path), served.get(crlf, "missing")[0:2], (set(flags), seconds)))
    check(not wrong, "%s: %d messages differ, e.g. %r" % (label, len(wrong), wrong[:3]))
    print("%s: %d messages appended in %.1f s (%s)" % (label, count, elapsed, capabilities))


def check_server_gone_while_sending(driver, work, ca, certificate):
    """A server that closes the connection after the login, while the client goes on to send a large
    message over TLS: the client reports the lost connection (status 1) instead of being killed by
    the SIGPIPE that writing to a connection the peer has closed raises."""
    listener = socket.create_server(("127.0.0.1", 0))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(*certificate)

    def serve():
        connection, _ = listener.accept()
        # The TLS socket takes the connection over: it is the one to close.
        tls = context.wrap_socket(connection, server_side=True)
        try:
            tls.sendall(b"* OK [CAPABILITY IMAP4rev1 LITERAL+ MULTIAPPEND AUTH=PLAIN SASL-IR] ready\r\n")
            line = tls.makefile("rb").readline()
            tls.sendall(line.split()[0] + b" OK [CAPABILITY IMAP4rev1 LITERAL+ MULTIAPPEND] Logged in\r\n")
        finally:
            try:
                tls.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            tls.close()

    server_thread = threading.Thread(target=serve, daemon=True)
    server_thread.start()
    directory = os.path.join(work, "gone")
    os.makedirs(directory)
    message, manifest = os.path.join(directory, "large.eml"), os.path.join(directory, "manifest")
    with open(message, "wb") as f:
        f.write(b"Subject: large\r\n\r\n" + b"x" * 78 + b"\r\n" * 40000)
    with open(manifest, "w") as f:
        f.write("INBOX\t-\t\t%s\nINBOX\t-\t\t%s\n" % (message, message))
    status, out, err = drive(driver, listener.getsockname()[1], "imaps", ca, "append", manifest, "64", str(64 << 20))
    server_thread.join(timeout=10)
    listener.close()
    # Whether the client meets the closed connection in a write or in a read between two writes
    # depends on timing; either way the run must end with the lost connection, not a signal.
    check(status == 1 and re.search(r"(sending to|reading from) localhost:\d+ failed", err),
          "a server gone while sending: status %d, expected 1 with the lost connection\n%s" % (status, err))


def check_all(driver, work):
    servers = []
    try:
        ca, certificates = make_certificates(work)
        good = Dovecot(work, "good", certificates["good"])
        servers.append(good)
        expired = Dovecot(work, "expired", certificates["expired"])
        servers.append(expired)
        otherhost = Dovecot(work, "otherhost", certificates["otherhost"])
        servers.append(otherhost)
        # Without LITERAL+ after login, APPEND waits for the server's continuation per message.
        plain = Dovecot(work, "plain", None, {"imap_capability": "IMAP4rev1 UIDPLUS NAMESPACE"})
        servers.append(plain)
        check_logins(driver, good, ca)
        check_refused_certificates(driver, good, expired, otherhost, ca)
        check_plaintext(driver, plain)
        check_names(driver, good, ca)
        check_append(driver, good, ca, "imaps", good.imaps_port, work, "with LITERAL+")
        check_append(driver, plain, None, "none", plain.imap_port, work, "without LITERAL+")
        check_server_gone_while_sending(driver, work, ca, certificates["good"])
        if failures:
            for server in servers:
                print(server.log()[-3000:])
            return 1
        print("all checks passed")
        return 0
    finally:
        for server in servers:
            server.stop()


if __name__ == "__main__":
    sys.exit(script_main(__doc__, "vellumir-imap-", check_all))
