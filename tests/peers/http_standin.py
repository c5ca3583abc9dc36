#!/usr/bin/env python3
"""An HTTP stand-in on 127.0.0.1 for tests of the program's HTTP clients.

The test sets the routes (POST /__routes with a JSON object that maps "METHOD /path" to a list of
replies; each request takes the next reply and the last one repeats) and reads back what was
asked (GET /__log). A reply is an object with "status", "headers", "body" (text) or "bodySize"
(that many bytes of "x") or "bodyBase64" (bytes), "stall" (seconds to wait before answering) and "stallBody" (seconds to
wait after half of the body). Usage: http_standin.py [--tls CERT KEY]; prints the port.
"""
import base64
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

routes = {}
log = []
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if self.command == "POST" and self.path == "/__routes":
            with lock:
                routes.clear()
                routes.update(json.loads(body))
                log.clear()
            return self.reply({"status": 204})
        if self.path == "/__log":
            with lock:
                text = json.dumps(log)
            return self.reply({"status": 200, "body": text})
        with lock:
            log.append({
                "method": self.command,
                "path": self.path,
                "headers": dict(self.headers.items()),
                "body": body.decode("utf-8", "replace"),
            })
            replies = routes.get(self.command + " " + self.path.split("?")[0])
            if not replies:
                reply = {"status": 404, "body": "no route"}
            elif len(replies) > 1:
                reply = replies.pop(0)
            else:
                reply = replies[0]
        self.reply(reply)

    def reply(self, r):
        if r.get("stall"):
            time.sleep(r["stall"])
        if "bodySize" in r:
            body = b"x" * r["bodySize"]
        elif "bodyBase64" in r:
            body = base64.b64decode(r["bodyBase64"])
        else:
            body = r.get("body", "").encode()
        try:
            self.send_response(r.get("status", 200))
            for name, value in r.get("headers", {}).items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if r.get("stallBody"):
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                time.sleep(r["stallBody"])
                self.wfile.write(body[len(body) // 2:])
            else:
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
