"""A scripted SSH client for the tests of bmdinfo --ssh (Debian's paramiko).

    ssh_requests.py PORT SCENARIO [FROM]

Connects to 127.0.0.1:PORT from the loopback address FROM, plays one
scenario and prints one JSON object: what the server granted and refused.
Every wait is bounded.
"""

import base64
import hashlib
import json
import socket
import sys
import time

import paramiko
from paramiko.common import MSG_CHANNEL_FAILURE, cMSG_CHANNEL_REQUEST
from paramiko.message import Message

WAIT = 10

# The channels the server answered a request of with CHANNEL_FAILURE.
REFUSED = set()
_request_failed = paramiko.Transport._channel_handler_table[MSG_CHANNEL_FAILURE]


def _note_refusal(channel, m):
    REFUSED.add(channel.get_id())
    _request_failed(channel, m)


paramiko.Transport._channel_handler_table[MSG_CHANNEL_FAILURE] = _note_refusal


def connect(port, source):
    sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT, source_address=(source, 0))
    transport = paramiko.Transport(sock)
    transport.start_client(timeout=WAIT)
    return transport


def request(channel, name, *fields):
    """A channel request that wants its answer: True granted, False refused.

    A refusal is the server's CHANNEL_FAILURE itself, which paramiko answers
    by closing the channel (and the server then the connection, which may
    reach paramiko first): the connection lost without it is an error."""
    m = Message()
    m.add_byte(cMSG_CHANNEL_REQUEST)
    m.add_int(channel.remote_chanid)
    m.add_string(name)
    m.add_boolean(True)
    for field in fields:
        if isinstance(field, bool):
            m.add_boolean(field)
        elif isinstance(field, int):
            m.add_int(field)
        else:
            m.add_string(field)
    channel._event_pending()
    channel.transport._send_user_message(m)
    try:
        channel._wait_for_event()
        return True
    except (paramiko.SSHException, EOFError):
        if channel.get_id() in REFUSED:
            return False
        raise


def shell(transport, term="xterm-256color", columns=80, rows=25):
    """A pty and a shell: the program's first bytes, then the break key."""
    channel = transport.open_session(timeout=WAIT)
    channel.get_pty(term, columns, rows)
    channel.invoke_shell()
    channel.settimeout(WAIT)
    first = channel.recv(65536)
    channel.sendall(b"\x03")
    deadline = time.time() + WAIT
    while not channel.exit_status_ready() and time.time() < deadline:
        time.sleep(0.05)
    status = channel.recv_exit_status() if channel.exit_status_ready() else None
    return {"shell": len(first) > 0, "exit": status}


def refused(call):
    try:
        return not call()
    except (paramiko.SSHException, paramiko.ChannelException, EOFError):
        return True


def fingerprint(key):
    digest = hashlib.sha256(key.asbytes()).digest()
    return "SHA256:" + base64.b64encode(digest).decode().rstrip("=")


def main():
    port, scenario = int(sys.argv[1]), sys.argv[2]
    source = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
    t = connect(port, source)
    out = {"scenario": scenario}

    if scenario == "password":
        t.auth_password("ada", "any password at all")
    elif scenario == "keyboard-interactive":
        t.auth_interactive("ada", lambda title, instructions, prompts: ["x"] * len(prompts))
    elif scenario == "publickey":
        key = paramiko.ECDSAKey.generate()
        t.auth_publickey("ada", key)
        out["key"] = fingerprint(key)
    else:
        t.auth_none("bbs")
    out["authenticated"] = t.is_authenticated()

    if scenario in ("none", "password", "keyboard-interactive", "publickey"):
        out.update(shell(t))
    elif scenario.startswith("window-"):
        # window-COLUMNSxROWS: a pty of that size.
        columns, rows = (int(n) for n in scenario[len("window-"):].split("x"))
        out.update(shell(t, "ansi", columns, rows))
    elif scenario == "idle":
        # Signed in, a channel, then nothing: the grace time runs out.
        start = time.time()
        channel = t.open_session(timeout=WAIT)
        while t.is_active() and time.time() - start < 3 * WAIT:
            time.sleep(0.05)
        out["closed"] = not t.is_active() and channel is not None
        out["seconds"] = round(time.time() - start, 1)
    elif scenario in ("direct-tcpip", "tcpip-forward"):
        # Refused, and the connection goes on to its session.
        if scenario == "direct-tcpip":
            out["refused"] = refused(lambda: t.open_channel(
                "direct-tcpip", ("127.0.0.1", port), ("127.0.0.1", 4000), timeout=WAIT))
        else:
            out["refused"] = refused(lambda: t.request_port_forward("127.0.0.1", 0) is not None)
        out.update(shell(t))
    elif scenario == "second-channel":
        first = t.open_session(timeout=WAIT)
        out["refused"] = refused(lambda: t.open_session(timeout=WAIT))
        first.get_pty("ansi", 80, 25)
        first.invoke_shell()
        first.settimeout(WAIT)
        out["shell"] = len(first.recv(65536)) > 0
    else:
        channel = t.open_session(timeout=WAIT)
        asks = {
            "sftp": lambda: request(channel, "subsystem", "sftp"),
            "exec": lambda: request(channel, "exec", "cat /etc/passwd"),
            "env": lambda: request(channel, "env", "LANG", "C"),
            "x11": lambda: request(channel, "x11-req", False, "MIT-MAGIC-COOKIE-1", "00ff", 0),
            "agent": lambda: request(channel, "auth-agent-req@openssh.com"),
            "no-pty": lambda: request(channel, "shell"),
        }
        if scenario in ("sftp", "exec", "env", "x11", "agent"):
            # Asked before the pty, as clients do.
            out["refused"] = not asks[scenario]()
        elif scenario == "no-pty":
            out["refused"] = not asks[scenario]()
        else:
            out["error"] = "no such scenario"
    t.close()
    print(json.dumps(out))


if __name__ == "__main__":
    main()
