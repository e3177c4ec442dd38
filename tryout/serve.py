#!/usr/bin/env python3
"""A sample image-search service on loopback: /search answers the classic results page,
/images/async the same results in the bing service's shape, /img/ the images."""
import argparse
import http.server
import pathlib
import socket

HERE = pathlib.Path(__file__).resolve().parent
TYPES = {".jpg": "image/jpeg", ".png": "image/png", ".gif": "image/gif"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # the program's download wants an "HTTP/1.1 200 OK" status line

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        pages = {"/search": "results.html", "/images/async": "bing.html"}
        if path in pages:
            host = "127.0.0.1:%d" % self.server.server_address[1]
            body = (HERE / pages[path]).read_text(encoding="utf-8").replace("{{HOST}}", host)
            self.answer(200, "text/html; charset=utf-8", body.encode("utf-8"))
        elif path.startswith("/img/") and "/" not in path[5:] and (HERE / "img" / path[5:]).is_file():
            file = HERE / "img" / path[5:]
            self.answer(200, TYPES.get(file.suffix, "application/octet-stream"), file.read_bytes())
        else:
            self.answer(404, "text/plain", b"not found\n")

    def answer(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefer-port", type=int, default=0, help="port to try first; any free one otherwise")
    parser.add_argument("--port-file", required=True, help="where to write the port once listening")
    args = parser.parse_args()
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.prefer_port), Handler)
    except OSError:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    pathlib.Path(args.port_file).write_text(str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    main()
