#!/usr/bin/env python3
"""A sample image-search service on loopback, in the shapes of the four services the program asks:
/search the classic results page, /images/async the bing service's page, /w/api.php the
Wikimedia Commons API, /v1/images/ the Openverse API; /img/ serves the twelve sample pictures.
Filters a request adds (licence, size) are accepted and change nothing: every picture qualifies."""
import argparse
import http.server
import json
import pathlib
import socket
import struct
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent
IMAGES = HERE / "img"
TYPES = {".jpg": "image/jpeg", ".png": "image/png", ".gif": "image/gif"}
# The order of the sample pages; the API answers list the pictures in it too.
ORDER = ["sunset.jpg", "sea.jpg", "forest.png", "desert.jpg", "night.gif", "rose.jpg",
         "ice.png", "aurora.jpg", "lava.gif", "fog.png", "dune.jpg", "field.jpg"]


def pixels(path):
    """A sample picture's width and height, from its PNG, GIF or JPEG header."""
    data = path.read_bytes()
    if data.startswith(b"\x89PNG\r\n\x1a\n"):
        return struct.unpack(">II", data[16:24])
    if data[:6] in (b"GIF87a", b"GIF89a"):
        return struct.unpack("<HH", data[6:10])
    at = 2
    while at + 9 <= len(data) and data[at] == 0xFF:
        marker = data[at + 1]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height, width = struct.unpack(">HH", data[at + 5:at + 9])
            return width, height
        at += 2 + struct.unpack(">H", data[at + 2:at + 4])[0]
    raise ValueError("no size in " + path.name)


def commons(host, query):
    """One page of Commons search results: every picture with its size, type and credits, no more pages."""
    if query.get("gsroffset", ["0"])[0] != "0":
        return {"batchcomplete": True}
    pages = []
    for index, name in enumerate(ORDER, start=1):
        title = "File:" + name.capitalize()
        width, height = pixels(IMAGES / name)
        pages.append({
            "ns": 6, "title": title, "index": index,
            "imageinfo": [{
                "size": (IMAGES / name).stat().st_size, "width": width, "height": height,
                "url": "http://%s/img/%s" % (host, name),
                "descriptionurl": "http://%s/wiki/%s" % (host, title),
                "mime": TYPES[pathlib.Path(name).suffix],
                "extmetadata": {
                    "ObjectName": {"value": pathlib.Path(name).stem.capitalize()},
                    "Artist": {"value": "<a href=\"//%s/wiki/User:Sample\">Sample Author</a>" % host},
                    "LicenseShortName": {"value": "CC BY-SA 4.0"},
                    "LicenseUrl": {"value": "https://creativecommons.org/licenses/by-sa/4.0"},
                },
            }],
        })
    # The API lists pages in no particular order; their "index" is the rank.
    return {"batchcomplete": True, "query": {"pages": list(reversed(pages))}}


def openverse(host, query):
    """Page 1 of Openverse results: every picture, one page in all."""
    page = int(query.get("page", ["1"])[0] or 1)
    results = []
    if page == 1:
        for name in ORDER:
            stem = pathlib.Path(name).stem
            width, height = pixels(IMAGES / name)
            results.append({
                "title": stem.capitalize(), "url": "http://%s/img/%s" % (host, name),
                "creator": "Sample Author", "license": "by", "license_version": "4.0",
                "license_url": "https://creativecommons.org/licenses/by/4.0/",
                "foreign_landing_url": "http://%s/photos/%s" % (host, stem),
                "filesize": None, "filetype": pathlib.Path(name).suffix[1:], "width": width, "height": height,
            })
    return {"result_count": len(ORDER), "page_count": 1, "page_size": 20, "page": page, "results": results}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # the program's download wants an "HTTP/1.1 200 OK" status line

    def do_GET(self):
        path, _, query_text = self.path.partition("?")
        query = urllib.parse.parse_qs(query_text)
        host = "127.0.0.1:%d" % self.server.server_address[1]
        pages = {"/search": "results.html", "/images/async": "bing.html"}
        apis = {"/w/api.php": commons, "/v1/images/": openverse}
        if path in pages:
            body = (HERE / pages[path]).read_text(encoding="utf-8").replace("{{HOST}}", host)
            self.answer(200, "text/html; charset=utf-8", body.encode("utf-8"))
        elif path in apis:
            body = json.dumps(apis[path](host, query), ensure_ascii=False)
            self.answer(200, "application/json; charset=utf-8", body.encode("utf-8"))
        elif path.startswith("/img/") and "/" not in path[5:] and (IMAGES / path[5:]).is_file():
            file = IMAGES / path[5:]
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
