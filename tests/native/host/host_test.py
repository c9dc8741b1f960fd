"""The Linux native host, qrbank_ukey_host, through its real boundary (a
process speaking native messaging on stdin and stdout):

  hello       the handshake: protocol, versions, the plug-in compiled in,
              the module problem when the configuration names none
  methods     the twelve methods against the native virtual key, Uninst
              answering 0 as when the middleware is not installed
  softhsm     the same host over SoftHSM2 through the wrapper module
  parity      the same requests, hostile ones included, to this host and to
              the Windows host under Wine (when the Windows build is there),
              with the same key file: the same replies

usage: host_test.py CASE HOST VKEY_SO FIXTURES [WINDOWS_BUILD] [SOFTHSM_WRAPPER]"""
import os
import subprocess
import sys
import tempfile

from native_messaging import talk

SKIP = 77
case, host, vkey, fixtures = sys.argv[1:5]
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


def values(replies):
    return [(r.get('type'), r.get('value')) if 'error' not in r else ('error', r.get('code'))
            for r in replies]


if case == 'hello':
    _, env = env_with(f'{vkey}\n', QRB_VKEY_FILE=f'{fixtures}/demo.key')
    rc, replies = talk([host], [{'id': 1, 'method': 'hello'}], env)
    check('exit', rc, 0)
    hello = replies[0]['value']
    check('protocol', hello['protocol'], '1.0')
    check('plug-in', hello['pluginLoaded'], True)
    check('no problem', hello.get('problem'), None)
    _, env = env_with('# nothing here\n')
    rc, replies = talk([host], [{'id': 1, 'method': 'hello'}, call(2, 'GetUsbkeyState')], env)
    check('problem named', 'no Cryptoki module is configured' in replies[0]['value'].get('problem', ''), True)
    check('no module: no key', values(replies[1:]), [('int', 2)])
    _, env = env_with(f'{vkey}\n', QRB_VKEY_FILE=f'{fixtures}/no-such.key')
    rc, replies = talk([host], [{'id': 1, 'method': 'hello'}], env)
    check('key file refused', 'refused its key file' in replies[0]['value'].get('problem', ''), True)

elif case == 'methods':
    _, env = env_with(f'{vkey}\n', QRB_VKEY_FILE=f'{fixtures}/demo.key')
    rc, replies = talk([host], [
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
    rc, replies = talk([host], [call(1, 'GetUsbkeyState'), call(2, 'GetCertSnNew', 'SM2Sign'),
                                call(3, 'VeryfyUserPin', '123456'), call(4, 'GetCertDN', '')], env)
    check('answers', values(replies), [('int', 3), ('string', '01a2'), ('bool', True),
                                       ('string', 'CN=Test User, O=Test Org, C=CN')])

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
    rc, native = talk([host], requests, env)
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
