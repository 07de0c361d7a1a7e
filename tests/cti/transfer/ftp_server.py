#!/usr/bin/python3
"""A pyftpdlib FTP server on loopback for the transfer tests.

  ftp_server.py ROOT USER PASSWORD [--size-lies N]

Prints the port on one line. --size-lies N: answers every SIZE with N, so a client
that checks the size against what arrives sees a short file.
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, user, password = sys.argv[1:4]
lie = None
if "--size-lies" in sys.argv:
    lie = int(sys.argv[sys.argv.index("--size-lies") + 1])


class Handler(FTPHandler):
    def ftp_SIZE(self, path):
        if lie is not None:
            self.respond("213 %d" % lie)
            return
        return FTPHandler.ftp_SIZE(self, path)


auth = DummyAuthorizer()
auth.add_user(user, password, root, perm="elradfmw")
Handler.authorizer = auth
Handler.passive_ports = None
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
