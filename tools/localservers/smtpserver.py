#!/usr/bin/python3
"""An SMTP server for the tests, on 127.0.0.1.

Requires a login (any mechanism aiosmtpd offers) with --user and the password
from the environment variable SMTPSERVER_PASSWORD; with --cert and --key it
offers STARTTLS, and with --login-needs-tls it takes the login only after it. It binds a port the system picks and prints "READY <port>".
Two ways to misbehave: --refuse-starttls offers STARTTLS but answers it with
454, as a path that strips the encryption may; --stall-at-data takes the
message and never answers it.

Every command verb a client sends becomes a line in <dir>/commands.log (the
verb only, never its argument, so no credentials). Every login attempt
becomes a line in <dir>/auth.log: mechanism, 1 or 0 for TLS active, 1 or 0
for accepted. Every accepted message becomes
<dir>/message-<n>.json (envelope, raw data, what the login was, and the
message as Python's email package reads it); with --eml-dir, also as it
came, <eml-dir>/<n>.eml, numbered on after those already there. Files appear whole: each is written under a
temporary name and renamed.

It ends on SIGTERM or when its standard input closes, so it never outlives
the test that started it.
"""

import argparse
import asyncio
import base64
import email
import email.header
import email.policy
import functools
import itertools
import json
import logging
import os
import signal
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult


def write_whole(path, content):
    temporary = path + ".part"
    if isinstance(content, bytes):
        with open(temporary, "wb") as file:
            file.write(content)
    else:
        with open(temporary, "w", encoding="utf-8") as file:
            file.write(content)
    os.replace(temporary, path)


def earlier_numbers(directory):
    if not directory:
        return []
    return [int(name[:-4]) for name in os.listdir(directory) if name.endswith(".eml") and name[:-4].isdigit()]


def decoded_subject(message):
    subject = message.get("Subject")
    if subject is None:
        return None
    return str(email.header.make_header(email.header.decode_header(subject)))


def parts_of(message):
    parts = []
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        parts.append({
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "transfer_encoding": part.get("Content-Transfer-Encoding"),
            "filename": part.get_filename(),
            "payload": base64.b64encode(payload).decode("ascii"),
        })
    return parts


class Recorder:
    def __init__(self, directory, eml_directory, user, password, stall_at_data):
        self.directory = directory
        self.eml_directory = eml_directory
        self.eml_numbers = itertools.count(1 + max(earlier_numbers(eml_directory), default=0))
        self.user = user.encode("utf-8")
        self.password = password.encode("utf-8")
        self.stall_at_data = stall_at_data
        self.numbers = itertools.count(1)

    def note_command(self, verb):
        with open(os.path.join(self.directory, "commands.log"), "a", encoding="utf-8") as log:
            log.write(verb + "\n")

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        accepted = (auth_data is not None and auth_data.login == self.user
                    and auth_data.password == self.password)
        tls = session.ssl is not None
        with open(os.path.join(self.directory, "auth.log"), "a", encoding="utf-8") as log:
            log.write(f"{mechanism} {int(tls)} {int(accepted)}\n")
        if accepted:
            session.login = {"mechanism": mechanism, "user": auth_data.login.decode("utf-8", "replace"),
                             "tls": tls}
        # Not handled: aiosmtpd then answers a refusal with 535.
        return AuthResult(success=accepted, handled=False, auth_data=auth_data)

    async def handle_DATA(self, server, session, envelope):
        if self.stall_at_data:
            # Until the client goes: its connection's end cancels this.
            await asyncio.get_running_loop().create_future()
        raw = envelope.original_content
        message = email.message_from_bytes(raw, policy=email.policy.compat32)
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": getattr(session, "login", None),
            "tls": session.ssl is not None,
            "data": base64.b64encode(raw).decode("ascii"),
            "headers": [[name, str(value)] for name, value in message.items()],
            "subject": decoded_subject(message),
            "parts": parts_of(message),
        }
        if self.eml_directory:
            write_whole(os.path.join(self.eml_directory, f"{next(self.eml_numbers)}.eml"), raw)
        write_whole(os.path.join(self.directory, f"message-{next(self.numbers)}.json"), json.dumps(record))
        return "250 OK"


RECORDED_VERBS = ("HELO", "EHLO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "RSET", "NOOP", "QUIT")


class RecordingSMTP(SMTP):
    """aiosmtpd's server, noting each command's verb before it is handled."""

    def __init__(self, recorder, refuse_starttls, **options):
        super().__init__(recorder, authenticator=recorder.authenticate, **options)
        self.recorder = recorder
        self.refuse_starttls = refuse_starttls

    async def refused_starttls(self, arg):
        await self.push("454 4.7.0 TLS not available")


def recorded(verb):
    handle = getattr(SMTP, "smtp_" + verb)

    # wraps keeps the syntax aiosmtpd's HELP reads from the method.
    @functools.wraps(handle)
    async def method(self, arg):
        self.recorder.note_command(verb)
        if verb == "STARTTLS" and self.refuse_starttls:
            return await self.refused_starttls(arg)
        return await handle(self, arg)

    return method


for _verb in RECORDED_VERBS:
    setattr(RecordingSMTP, "smtp_" + _verb, recorded(_verb))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--eml-dir")
    parser.add_argument("--login-needs-tls", action="store_true")
    parser.add_argument("--user", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--refuse-starttls", action="store_true")
    parser.add_argument("--stall-at-data", action="store_true")
    arguments = parser.parse_args()
    password = os.environ.get("SMTPSERVER_PASSWORD", "")

    # aiosmtpd warns about a login allowed without TLS; the tests want it.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)

    tls_context = None
    if arguments.cert:
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(arguments.cert, arguments.key)

    recorder = Recorder(arguments.dir, arguments.eml_dir, arguments.user, password, arguments.stall_at_data)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def protocol():
        # A fixed host name spares a DNS look-up of our own name.
        return RecordingSMTP(recorder, arguments.refuse_starttls, hostname="localhost", loop=loop,
                             tls_context=tls_context, auth_required=True,
                             auth_require_tls=arguments.login_needs_tls)

    server = loop.run_until_complete(loop.create_server(protocol, host="127.0.0.1", port=0))
    port = server.sockets[0].getsockname()[1]

    loop.add_signal_handler(signal.SIGTERM, loop.stop)

    def stdin_readable():
        if not os.read(sys.stdin.fileno(), 4096):
            loop.stop()

    loop.add_reader(sys.stdin.fileno(), stdin_readable)
    print(f"READY {port}", flush=True)
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
