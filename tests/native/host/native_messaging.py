"""Talks the native messaging protocol to a host process: each request a
32-bit little-endian length and UTF-8 JSON on stdin, the replies read back
the same way once stdin is closed (the host ends then); or, with Host, one
frame at a time from a host kept running."""
import json
import os
import select
import struct
import subprocess
import time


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


class Host:
    """A host process kept running: requests written one by one, frames read
    as they come, each read bounded."""

    def __init__(self, command, env):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env)
        self.buffer = b''

    def send(self, message):
        self.process.stdin.write(frame(message))
        self.process.stdin.flush()

    def _fill(self, deadline):
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                return False
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                return False
            self.buffer += chunk
            return True

    def next(self, timeout=20):
        """The next frame as JSON, or None when none came within timeout
        seconds (or the host closed its stdout)."""
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buffer) >= 4:
                n = struct.unpack('<I', self.buffer[:4])[0]
                if len(self.buffer) >= 4 + n:
                    data, self.buffer = self.buffer[4:4 + n], self.buffer[4 + n:]
                    return json.loads(data)
            if not self._fill(deadline):
                return None

    def ask(self, message, timeout=20):
        self.send(message)
        return self.next(timeout)

    def end(self, timeout=30):
        """Closes stdin: the exit code and what the host wrote on stderr."""
        self.process.stdin.close()
        try:
            rc = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            rc = self.process.wait()
        return rc, self.process.stderr.read().decode(errors='replace')
