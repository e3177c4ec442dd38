#!/usr/bin/env python3
"""A sample image-search service on loopback, in the shapes of the four services the program asks:
/search the classic results page, /images/async the bing service's page, /w/api.php the
Wikimedia Commons API, /v1/images/ the Openverse API; /img/<query>/<name> serves the twelve sample
pictures, each captioned with the query it was found for (captions.py).
The pictures differ in pixel size and each has a licence of its own, named on the API answers and
on each picture's page. The filters a request adds are honoured where the service it stands for
honours them: the bing page's licence and size filters ("qft"), the Commons size keywords
(filew:>, fileh:>), the Openverse licence type. The classic page tells no licence and no size.
A client that drops its connection is told of in one line on the standard error."""
import argparse
import http.server
import json
import pathlib
import re
import socket
import struct
import sys
import urllib.parse

import captions

HERE = pathlib.Path(__file__).resolve().parent
IMAGES = HERE / "img"
TYPES = {".jpg": "image/jpeg", ".png": "image/png", ".gif": "image/gif"}
# The order of the sample pages; the API answers list the pictures in it too.
ORDER = ["sunset.jpg", "sea.jpg", "forest.png", "desert.jpg", "night.gif", "rose.jpg",
         "ice.png", "aurora.jpg", "lava.gif", "fog.png", "dune.jpg", "field.jpg"]
# Each picture's licence: Openverse's code and version, and the short name Commons gives it.
LICENCES = {
    "sunset.jpg": ("by-sa", "4.0"), "sea.jpg": ("by-nc", "4.0"), "forest.png": ("cc0", "1.0"),
    "desert.jpg": ("by-nd", "4.0"), "night.gif": ("by-nc-sa", "4.0"), "rose.jpg": ("by", "4.0"),
    "ice.png": ("pdm", "1.0"), "aurora.jpg": ("by-nc", "2.0"), "lava.gif": ("by-sa", "3.0"),
    "fog.png": ("by-nc-nd", "4.0"), "dune.jpg": ("by-nd", "2.0"), "field.jpg": ("by", "2.0"),
}


def licence_name(name):
    """"CC BY-SA 4.0", "CC0 1.0" or "Public Domain Mark 1.0"."""
    code, version = LICENCES[name]
    if code == "pdm":
        return "Public Domain Mark " + version
    if code == "cc0":
        return "CC0 " + version
    return "CC %s %s" % (code.upper(), version)


def licence_url(name):
    code, version = LICENCES[name]
    if code == "pdm":
        return "https://creativecommons.org/publicdomain/mark/1.0/"
    if code == "cc0":
        return "https://creativecommons.org/publicdomain/zero/1.0/"
    return "https://creativecommons.org/licenses/%s/%s/" % (code, version)


def allows(name, commercial=False, modification=False):
    """Whether the picture's licence allows commercial use and changes, as asked."""
    parts = LICENCES[name][0].split("-")
    return not (commercial and "nc" in parts) and not (modification and "nd" in parts)


def large_enough(name, width, height):
    got_width, got_height = pixels(IMAGES / name)
    return got_width >= width and got_height >= height


def bing_keeps(query_text):
    """The pictures the bing page lists for its "qft" filters: licence classes and a custom size."""
    filters = re.findall(r"filterui:([A-Za-z0-9_-]+)", urllib.parse.unquote(query_text))
    keep = list(ORDER)
    for name in filters:
        if name == "license-L2_L3_L4":
            keep = [n for n in keep if allows(n, commercial=True)]
        elif name == "license-L2_L3":
            keep = [n for n in keep if allows(n, commercial=True, modification=True)]
        elif name.startswith("imagesize-custom_"):
            width, height = (int(v) for v in name[len("imagesize-custom_"):].split("_")[:2])
            keep = [n for n in keep if large_enough(n, width, height)]
        # licenseType-Any: every sample picture is under a Creative Commons licence or public domain
    return keep


def commons_keeps(query):
    """The pictures a Commons search lists: its filew:> and fileh:> keywords admit the number itself."""
    search = query.get("gsrsearch", [""])[0]
    width = max([int(v) for v in re.findall(r"filew:>(\d+)", search)] or [0])
    height = max([int(v) for v in re.findall(r"fileh:>(\d+)", search)] or [0])
    return [n for n in ORDER if large_enough(n, width, height)]


def openverse_keeps(query):
    """The pictures Openverse lists for its license_type: commercial, modification, or both."""
    wanted = ",".join(query.get("license_type", [""])).split(",")
    return [n for n in ORDER if allows(n, "commercial" in wanted, "modification" in wanted)]


def picture_page(stem):
    """A picture's own page, naming its size and its licence; None when no picture has that name."""
    for name in ORDER:
        if pathlib.Path(name).stem == stem.lower():
            width, height = pixels(IMAGES / name)
            return ("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>%s</title></head>"
                    "<body><h1>%s</h1><p><img src=\"/img/%s\" width=\"240\"></p><p>%d × %d pixels</p>"
                    "<p>Licence: <a href=\"%s\">%s</a></p></body></html>\n"
                    % (stem.capitalize(), stem.capitalize(), name, width, height, licence_url(name), licence_name(name)))
    return None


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


def picture_link(host, query, name):
    """The address of a sample picture captioned with the query: /img/<query, percent-encoded>/<name>."""
    return "http://%s/img/%s/%s" % (host, urllib.parse.quote(query, safe=""), name)


def commons_query(query):
    """The words a Commons search asks for, without its keywords (filetype:, filew:>, fileh:>)."""
    words = query.get("gsrsearch", [""])[0].split()
    return " ".join(w for w in words if not re.match(r"(filetype|filew|fileh):", w))


def commons(host, query):
    """One page of Commons search results: every picture with its size, type and credits, no more pages."""
    if query.get("gsroffset", ["0"])[0] != "0":
        return {"batchcomplete": True}
    pages = []
    kept = commons_keeps(query)
    words = commons_query(query)
    for index, name in enumerate(ORDER, start=1):
        if name not in kept:
            continue
        title = "File:" + name.capitalize()
        width, height = pixels(IMAGES / name)
        pages.append({
            "ns": 6, "title": title, "index": index,
            "imageinfo": [{
                "size": len(captions.captioned(name, words)), "width": width, "height": height,
                "url": picture_link(host, words, name),
                "descriptionurl": "http://%s/wiki/%s" % (host, title),
                "mime": TYPES[pathlib.Path(name).suffix],
                "extmetadata": {
                    "ObjectName": {"value": pathlib.Path(name).stem.capitalize()},
                    "Artist": {"value": "<a href=\"//%s/wiki/User:Sample\">Sample Author</a>" % host},
                    "LicenseShortName": {"value": licence_name(name)},
                    "LicenseUrl": {"value": licence_url(name)},
                },
            }],
        })
    # The API lists pages in no particular order; their "index" is the rank.
    return {"batchcomplete": True, "query": {"pages": list(reversed(pages))}}


def openverse(host, query):
    """Page 1 of Openverse results: every picture, one page in all."""
    page = int(query.get("page", ["1"])[0] or 1)
    results = []
    kept = openverse_keeps(query)
    if page == 1:
        for name in kept:
            stem = pathlib.Path(name).stem
            width, height = pixels(IMAGES / name)
            results.append({
                "title": stem.capitalize(), "url": picture_link(host, query.get("q", [""])[0], name),
                "creator": "Sample Author", "license": LICENCES[name][0], "license_version": LICENCES[name][1],
                "license_url": licence_url(name),
                "foreign_landing_url": "http://%s/photos/%s" % (host, stem),
                "filesize": None, "filetype": pathlib.Path(name).suffix[1:], "width": width, "height": height,
            })
    return {"result_count": len(kept), "page_count": 1, "page_size": 20, "page": page, "results": results}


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
            if path == "/images/async":
                kept = bing_keeps(query_text)
                body = "\n".join(line for line in body.split("\n")
                                 if not line.startswith("<li>") or any("/img\\/" + n in line for n in kept))
            # Each picture's address names the query, so that the picture is captioned with it.
            words = urllib.parse.quote(query.get("q", [""])[0], safe="")
            body = body.replace("/img/", "/img/%s/" % words).replace("\\/img\\/", "\\/img\\/%s\\/" % words)
            self.answer(200, "text/html; charset=utf-8", body.encode("utf-8"))
        elif path in apis:
            body = json.dumps(apis[path](host, query), ensure_ascii=False)
            self.answer(200, "application/json; charset=utf-8", body.encode("utf-8"))
        elif path.startswith("/img/") and path.rsplit("/", 1)[-1] in captions.PICTURES and path.count("/") <= 3:
            words, _, name = path[5:].rpartition("/")
            self.answer(200, TYPES[pathlib.Path(name).suffix], captions.captioned(name, urllib.parse.unquote(words)))
        elif picture_page(urllib.parse.unquote(path).rsplit("/", 1)[-1].removeprefix("File:").rsplit(".", 1)[0]):
            stem = urllib.parse.unquote(path).rsplit("/", 1)[-1].removeprefix("File:").rsplit(".", 1)[0]
            self.answer(200, "text/html; charset=utf-8", picture_page(stem).encode("utf-8"))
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


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        """A client that went away mid-answer is no fault of ours: one line, no traceback."""
        error = sys.exc_info()[1]
        if isinstance(error, (ConnectionResetError, BrokenPipeError, ConnectionAbortedError)):
            print("serve.py: %s:%d dropped the connection (%s)" % (client_address[0], client_address[1],
                                                                    type(error).__name__), file=sys.stderr, flush=True)
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefer-port", type=int, default=0, help="port to try first; any free one otherwise")
    parser.add_argument("--port-file", required=True, help="where to write the port once listening")
    args = parser.parse_args()
    try:
        server = Server(("127.0.0.1", args.prefer_port), Handler)
    except OSError:
        server = Server(("127.0.0.1", 0), Handler)
    server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    pathlib.Path(args.port_file).write_text(str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    main()
