"""The Linux native host, qrbank_ukey_host, through its real boundary (a
process speaking native messaging on stdin and stdout):

  hello       the handshake: protocol, versions, the plug-in compiled in,
              the module problem when the configuration names none
  methods     the twelve methods against the native virtual key, Uninst
              answering 0 as when the middleware is not installed
  softhsm     the same host over SoftHSM2 through the wrapper module
  watch       warm, watch and its pushes as two SoftHSM2 tokens are pulled
              out and plugged in again (the wrapper's test control), as slow
              as real keys; no push after unwatch; a clean end (exit 0,
              nothing on stderr) when stdin closes while watching
  parity      the same requests, hostile ones included, to this host and to
              the Windows host under Wine (when the Windows build is there),
              with the same key file: the same replies

usage: host_test.py CASE HOST VKEY_SO FIXTURES [WINDOWS_BUILD] [SOFTHSM_WRAPPER]"""
import os
import subprocess
import sys
import tempfile
import time

from native_messaging import Host, talk

SKIP = 77
case, host_path, vkey, fixtures = sys.argv[1:5]
windows_build = sys.argv[5] if len(sys.argv) > 5 else ''
wrapper = sys.argv[6] if len(sys.argv) > 6 else ''
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f'{what}: got {got!r}, want {want!r}')


def env_with(config_text, **extra):
    tmp = tempfile.mkdtemp(prefix='qrb-host-')
    config = os.path.join(tmp, 'module')
    with open(config, 'w') as f:
        f.write(config_text)
    env = dict(os.environ, QRB_UKEY_MODULE_CONFIG=config, **extra)
    return tmp, env


def call(i, method, *args):
    return {'id': i, 'method': method, 'args': list(args)}


def softhsm_key():
    """A SoftHSM2 token 'QRB Key' holding the SM2 signing certificate, in a
    folder of its own, behind the wrapper: the folder and the environment."""
    if not wrapper or not os.path.exists('/usr/bin/softhsm2-util'):
        sys.exit(SKIP)
    tmp, env = env_with(f'{wrapper}\n')
    with open(os.path.join(tmp, 'softhsm2.conf'), 'w') as f:
        f.write(f'directories.tokendir = {tmp}\nobjectstore.backend = file\nlog.level = ERROR\n')
    env['SOFTHSM2_CONF'] = os.path.join(tmp, 'softhsm2.conf')
    quiet = dict(env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    subprocess.run(['softhsm2-util', '--init-token', '--free', '--label', 'QRB Key', '--so-pin', 'dunvel',
                    '--pin', '123456'], **quiet)
    subprocess.run(['pkcs11-tool', '--module', '/usr/lib/softhsm/libsofthsm2.so', '--token-label', 'QRB Key',
                    '--login', '--pin', '123456', '--write-object', f'{fixtures}/sm2-sign.der', '--type', 'cert',
                    '--id', '11'], **quiet)
    return tmp, env


def switches(pid):
    """Each thread's voluntary context switches so far, by thread id."""
    counts = {}
    for tid in os.listdir(f'/proc/{pid}/task'):
        try:
            with open(f'/proc/{pid}/task/{tid}/status') as f:
                for line in f:
                    if line.startswith('voluntary_ctxt_switches:'):
                        counts[int(tid)] = int(line.split()[1])
        except OSError:
            pass  # a thread that ended meanwhile
    return counts


def values(replies):
    return [(r.get('type'), r.get('value')) if 'error' not in r else ('error', r.get('code'))
            for r in replies]


if case == 'hello':
    _, env = env_with(f'{vkey}\n', QRB_VKEY_FILE=f'{fixtures}/demo.key')
    rc, replies = talk([host_path], [{'id': 1, 'method': 'hello'}], env)
    check('exit', rc, 0)
    hello = replies[0]['value']
    check('protocol', hello['protocol'], '1.0')
    check('plug-in', hello['pluginLoaded'], True)
    check('no problem', hello.get('problem'), None)
    _, env = env_with('# nothing here\n')
    rc, replies = talk([host_path], [{'id': 1, 'method': 'hello'}, call(2, 'GetUsbkeyState')], env)
    check('problem named', 'no Cryptoki module is configured' in replies[0]['value'].get('problem', ''), True)
    check('no module: no key', values(replies[1:]), [('int', 2)])
    _, env = env_with(f'{vkey}\n', QRB_VKEY_FILE=f'{fixtures}/no-such.key')
    rc, replies = talk([host_path], [{'id': 1, 'method': 'hello'}], env)
    check('key file refused', 'refused its key file' in replies[0]['value'].get('problem', ''), True)

elif case == 'methods':
    _, env = env_with(f'{vkey}\n', QRB_VKEY_FILE=f'{fixtures}/demo.key')
    rc, replies = talk([host_path], [
        call(1, 'GetUsbkeyState'), call(2, 'GetUsbkeySN'), call(3, 'GetCertSnNew', 'RSA2048'),
        call(4, 'VeryfyUserPin', '000000'), call(5, 'VeryfyUserPin', '123456'),
        call(6, 'ChangeUserPin', '123456', '654321'), call(7, 'VeryfyUserPin', '654321'),
        call(8, 'Uninst'), call(9, 'GetCtrlVersion'), call(10, 'VeryfyUserPin', 123456),
        {'id': 11, 'method': 'NoSuchMethod'}, b'{"id": 12, "method": ', call(13, 'GetUsbkeyState')], env)
    check('exit', rc, 0)
    check('answers', values(replies), [
        ('int', 3), ('string', 'QRB2026000000001'), ('string', '2048'), ('bool', False), ('bool', True),
        ('bool', True), ('bool', True), ('int', 0), ('string', '1,0,0,1'), ('error', 'SCRIPT_ERROR'),
        ('error', 'BAD_REQUEST'), ('error', 'BAD_REQUEST'), ('int', 3)])

elif case == 'softhsm':
    tmp, env = softhsm_key()
    rc, replies = talk([host_path], [call(1, 'GetUsbkeyState'), call(2, 'GetCertSnNew', 'SM2Sign'),
                                call(3, 'VeryfyUserPin', '123456'), call(4, 'GetCertDN', '')], env)
    check('answers', values(replies), [('int', 3), ('string', '01a2'), ('bool', True),
                                       ('string', 'CN=Test User, O=Test Org, C=CN')])

elif case == 'watch':
    # Two SoftHSM2 tokens pulled out and plugged in from outside the host
    # through the wrapper's control file, as slow as a real key.
    tmp, env = softhsm_key()
    subprocess.run(['softhsm2-util', '--init-token', '--free', '--label', 'QRB Key 2', '--so-pin', 'dunvel',
                    '--pin', '123456'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    control = os.path.join(tmp, 'control')

    def key(*out):
        """The tokens whose labels are given pulled out, the others in."""
        with open(control + '.new', 'w') as f:
            f.write(''.join(line + '\n' for line in ['latency C_FindObjects 300'] + [f'out {o}' for o in out]))
        os.replace(control + '.new', control)  # read whole or not at all
        return time.monotonic()

    def push(state, serial):
        return {'type': 'keychange', 'value': {'state': state, 'serial': serial}}

    def until_push(host, asked_from):
        """Requests sent meanwhile are answered whole and in order beside
        the one push: the push."""
        frames = []
        for n in range(asked_from, asked_from + 3):
            host.send(call(n, 'GetCtrlVersion'))
        while True:
            frame = host.next()
            if frame is None:
                failures.append(f'no push came; frames so far {frames}')
                return None
            frames.append(frame)
            answers = [f for f in frames if 'id' in f]
            pushes = [f for f in frames if 'id' not in f]
            if len(answers) == 3 and pushes:
                check('answers beside the push', answers,
                      [{'id': n, 'type': 'string', 'value': '1,0,0,1'} for n in range(asked_from, asked_from + 3)])
                check('one push for one change', len(pushes), 1)
                return pushes[0]

    A, B = 'QRB Key', 'QRB Key 2'
    key(B)
    env['QRB_SOFTHSM_CONTROL'] = control
    host = Host([host_path], env)
    warm = host.ask({'id': 1, 'method': 'warm'})
    serial = host.ask(call(2, 'GetUsbkeySN')).get('value')
    check('the key has a serial', bool(serial), True)
    check('warm', warm, {'id': 1, 'type': 'warm', 'value': {'state': 3, 'serial': serial}})
    before = switches(host.process.pid)
    check('watch', host.ask({'id': 3, 'method': 'watch'}),
          {'id': 3, 'type': 'watch', 'value': {'state': 3, 'serial': serial}})
    # No polling: while the key stays as it is, the watch thread (the one
    # thread watch made) is not woken once, however often the presence
    # monitor has polled meanwhile (it sleeps between polls: one switch each).
    def after_polls(since, polls):
        """The switch counts once some other thread than the watch has
        switched `polls` times more (bounded)."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            now = switches(host.process.pid)
            if max(now.get(t, n) - n for t, n in since.items() if t not in watcher) >= polls:
                return now
            time.sleep(0.05)
        failures.append(f'the presence monitor did not poll {polls} times')
        return now

    watcher = [t for t in switches(host.process.pid) if t not in before]
    check('one watch thread', len(watcher), 1)
    started = after_polls(switches(host.process.pid), 3)  # the watch thread in its wait by now
    idle = after_polls(started, 20)
    if watcher:
        check('the watch thread woken while the key stayed', idle.get(watcher[0]) - started[watcher[0]], 0)
    took, second = [], None
    # The fifth step swaps one key for the other at once: only the serial
    # number changes, and that is a change to push.
    for i, (out, want) in enumerate([((A, B), push(2, '')), ((B,), push(3, serial)), ((), push(4, '')),
                                     ((A,), None), ((B,), push(3, serial)), ((), push(4, '')),
                                     ((A, B), push(2, '')), ((B,), push(3, serial)),
                                     # Pulled out while its certificates are still read (at
                                     # the latency) and put back as soon as that is told.
                                     ((A, B), push(2, '')), ((B,), push(3, serial))]):
        since = key(*out)
        got = until_push(host, 10 + 10 * i)
        took.append(round((time.monotonic() - since) * 1000))
        if want is None:  # the second key's serial, first told here
            second = (got or {}).get('value', {}).get('serial')
            check('the second key has a serial of its own', bool(second) and second != serial, True)
            want = push(3, second)
        check(f'change {i} ({out} out)', got, want)
    print('push after the key changed, ms:', took)
    check('unwatch', host.ask({'id': 90, 'method': 'unwatch'}), {'id': 90, 'type': 'unwatch', 'value': None})
    # Both out (the last step), then the second key in with no watch: the
    # serial number is answered once the monitor has filed the key (the
    # change a watch would have pushed); no push comes before, between or
    # after.
    key(A)
    deadline, n, answer = time.monotonic() + 20, 100, None
    while answer != {'id': n - 1, 'type': 'string', 'value': second}:
        if time.monotonic() > deadline or answer is None and n > 100 or answer and 'id' not in answer:
            failures.append(f'after unwatch: {answer}')
            break
        answer = host.ask(call(n, 'GetUsbkeySN'))
        n += 1
    check('nothing after the last answer', host.ask(call(300, 'GetCtrlVersion')),
          {'id': 300, 'type': 'string', 'value': '1,0,0,1'})
    check('no frame nobody asked for', host.next(timeout=0.5), None)
    # stdin closes while the watch waits: the watch ends, the module is
    # finalised, the host exits 0 with nothing on stderr (no sanitizer report).
    check('watch again', host.ask({'id': 301, 'method': 'watch'}),
          {'id': 301, 'type': 'watch', 'value': {'state': 3, 'serial': second}})
    rc, err = host.end()
    check('exit while watching', rc, 0)
    check('stderr', err, '')

elif case == 'parity':
    windows_host = os.path.join(windows_build, 'bridge', 'qrbank-ukey-host')
    if not windows_build or not os.path.exists(windows_host):
        sys.exit(SKIP)
    requests = [
        {'id': 1, 'method': 'hello'}, call(2, 'GetUsbkeyState'), call(3, 'GetUsbkeySN'),
        call(4, 'GetCertSn', ''), call(5, 'GetCertSnNew', 'SM2Sign'), call(6, 'GetCertSnNew', 'SM2Enc'),
        call(7, 'GetCertSnNew', 'RSA1024'), call(8, 'GetCertSnNew', 'rsa2048'), call(9, 'GetCertSnNew', 'SM2Sign\x00x'),
        call(10, 'GetCertBeginDate', ''), call(11, 'GetCertEndDate', ''), call(12, 'GetCertDN', ''),
        call(13, 'VeryfyUserPin', '12345'), call(14, 'VeryfyUserPin', '000000'), call(15, 'VeryfyUserPin', 123456),
        call(16, 'VeryfyUserPin', None), call(17, 'VeryfyUserPin', '123456'),
        call(18, 'ChangeUserPin', '123456', '1'), call(19, 'ChangeUserPin', '123456', '11112222'),
        call(20, 'VeryfyUserPin', '11112222'), call(21, 'ChangeUserPin', '11112222', '123456'),
        call(22, 'GetUsbkeyState', 'x'), call(23, 'Uninst'), call(24, 'GetCtrlVersion', 1, 2),
        call(25, 'KeyInit', '246810'), call(26, 'GetCertSn', ''), call(27, 'VeryfyUserPin', '246810'),
        {'id': 28, 'method': 'GetUsbkeySN', 'args': [True]}, {'id': 29}, b'[]', b'',
    ]
    _, env = env_with(f'{vkey}\n', QRB_VKEY_FILE=f'{fixtures}/demo.key')
    rc, native = talk([host_path], requests, env)
    env['QRB_VKEY_FILE'] = os.path.join(windows_build, 'bin', 'fixtures', 'demo.key')
    wrc, windows = talk([windows_host], requests, env, timeout=240)
    check('exits', (rc, wrc), (0, 0))
    check('reply count', len(native), len(windows))
    # Wine quotes values with an inner space where Windows does not.
    wine_forms = {'CN="Test User", O=Test Org, C=CN', 'CN="Test User", O="Test Org", C=CN'}
    for n, w in zip(native, windows):
        if w.get('type') == 'hello':
            n['value'].pop('host'), n['value'].pop('plugin'), w['value'].pop('host'), w['value'].pop('plugin')
        if isinstance(w.get('value'), str) and w['value'] in wine_forms:
            w['value'] = 'CN=Test User, O=Test Org, C=CN'
        n.pop('error', None), w.pop('error', None)  # texts for people; the codes are compared
        check(f'reply to id {w.get("id")}', n, w)
else:
    sys.exit(f'unknown case {case}')

for f in failures:
    print('FAIL', f)
sys.exit(1 if failures else 0)
