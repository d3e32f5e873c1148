#!/usr/bin/env python3
"""HTTP peer for the client tests: python3's http.server on 127.0.0.1, an ephemeral port printed on
the first line of stdout. Argument "1.0" serves HTTP/1.0 replies without Content-Length, otherwise a
keep-alive HTTP/1.1 server.

Routes: /json (a JSON document), /chunked (two chunks), /cut (Content-Length 100, 10 bytes, close),
/stall (Content-Length 10, 5 bytes, then silence), /echo (GET or POST: the request line, headers
and body as received, in JSON), anything else under GET: the raw request path as JSON.
"""
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DOCUMENT = {"data": [{"value": 1, "name": "first"}, {"value": 7, "name": "second"}],
            "ok": True, "ratio": 0.25, "label": "abcd", "a.b": {"c": 5}}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0" if sys.argv[1:] == ["1.0"] else "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, body, content_type="application/json"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        if self.protocol_version == "HTTP/1.1":
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def echo(self, body):
        self.reply(json.dumps({"line": self.requestline, "headers": str(self.headers),
                               "body": body.decode("latin-1"), "length": len(body)}))

    def do_GET(self):
        if self.path == "/json":
            self.reply(json.dumps(DOCUMENT, indent=2))
        elif self.path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            text = json.dumps(DOCUMENT).encode()
            half = len(text) // 2
            for part in (text[:half], text[half:]):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        elif self.path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif self.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.write(b"01234")
            self.wfile.flush()
            time.sleep(8)
        elif self.path.startswith("/echo"):
            self.echo(b"")
        else:
            self.reply(json.dumps({"path": self.path}))

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.echo(body)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
