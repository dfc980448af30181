"""Local SMTP server for the e-mail tests: STARTTLS with a given certificate, AUTH
with one user, every message stored as N.eml beside N.env (sender, recipients,
login, tls/plain). Listens on the loopback port the system gives (the port argument
0) or on the one given, and prints "READY <port>" when it does; stops on SIGTERM or
stdin EOF.

A file named "behaviour" in the folder, read at each message, changes what happens
after the message is stored: "drop" closes the connection without the final reply,
"delay S" answers only after S seconds, "refuse" answers 554; absent, 250."""
import asyncio
import os
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

port, cert, key, user, password, folder, mode = sys.argv[1:8]


class Handler:
    def __init__(self):
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(folder, str(self.count))
        login = getattr(session, 'nfse_login', '')
        with open(base + '.env', 'w') as f:
            f.write('\n'.join([envelope.mail_from, ','.join(envelope.rcpt_tos), login,
                               'tls' if session.ssl else 'plain']) + '\n')
        with open(base + '.tmp', 'wb') as f:
            f.write(envelope.original_content)
        os.rename(base + '.tmp', base + '.eml')
        behaviour = ''
        try:
            with open(os.path.join(folder, 'behaviour')) as f:
                behaviour = f.read().strip()
        except FileNotFoundError:
            pass
        if behaviour == 'drop':
            server.transport.close()
            return '250 OK'
        if behaviour.startswith('delay '):
            await asyncio.sleep(float(behaviour.split()[1]))
        if behaviour == 'refuse':
            return '554 5.7.1 mensagem recusada'
        return '250 2.0.0 OK: queued as ' + str(self.count)


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
          and auth_data.password.decode() == password)
    if ok:
        session.nfse_login = user
    return AuthResult(success=ok, handled=False)


class BoundController(Controller):
    """Binds its own socket before the loop starts, so that port 0 takes whatever port
    the system gives and the port reported is the one held: no window between picking
    a port and binding it in which a parallel suite could take it."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind((self.hostname, self.port))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]

    def _create_server(self):
        return self.loop.create_server(self._factory_invoker, sock=self.sock, ssl=self.ssl_context)


context = None
if mode == 'tls':
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
# A generous start-up timeout: the suites run beside others on a loaded machine.
controller = BoundController(Handler(), hostname='127.0.0.1', port=int(port), ready_timeout=60,
                             tls_context=context,
                             require_starttls=context is not None, authenticator=authenticate,
                             auth_require_tls=context is not None, auth_exclude_mechanism=['CRAM-MD5'])
controller.start()
print('READY', controller.port, flush=True)
try:
    sys.stdin.read()
finally:
    controller.stop()
