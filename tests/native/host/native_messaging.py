"""Talks the native messaging protocol to a host process: each request a
32-bit little-endian length and UTF-8 JSON on stdin, the replies read back
the same way once stdin is closed (the host ends then)."""
import json
import struct
import subprocess


def frame(message):
    data = message if isinstance(message, bytes) else json.dumps(message).encode()
    return struct.pack('<I', len(data)) + data


def talk(command, messages, env, timeout=120):
    data = b''.join(frame(m) for m in messages)
    done = subprocess.run(command, input=data, capture_output=True, env=env, timeout=timeout)
    out, replies = done.stdout, []
    while len(out) >= 4:
        n = struct.unpack('<I', out[:4])[0]
        replies.append(json.loads(out[4:4 + n]))
        out = out[4 + n:]
    return done.returncode, replies
