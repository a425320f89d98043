#!/usr/bin/env python3
"""A minimal Supabase Storage stand-in for scripts: serves one archive as Save.zip of any bucket,
and takes (without keeping) any archive uploaded, in one request or resumable (TUS) in pieces.

    storage_stub.py ARCHIVE UPDATED_AT PORT_FILE

Listens on 127.0.0.1 and a free port, writes the port into PORT_FILE once it accepts requests,
and serves until it is killed.
"""
import http.server
import json
import os
import sys

archive_path, updated_at, port_file = sys.argv[1:4]
with open(archive_path, "rb") as source:
    archive = source.read()
resumable = "/storage/v1/upload/resumable"
uploads = {}  # each resumable upload's address and how many bytes it holds


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def drop_body(self):
        # Read in pieces and dropped: an upload is taken but not kept.
        left = int(self.headers.get("Content-Length") or 0)
        taken = left
        while left > 0:
            left -= len(self.rfile.read(min(left, 1 << 20)) or b"\0" * left)
        return taken

    def do_PATCH(self):
        taken = self.drop_body()
        if self.path not in uploads:
            self.reply(404, b"", "text/plain")
            return
        uploads[self.path] = int(self.headers.get("Upload-Offset") or 0) + taken
        self.reply(204, b"", "text/plain", [("Upload-Offset", str(uploads[self.path]))])

    def do_HEAD(self):
        if self.path not in uploads:
            self.reply(404, b"", "text/plain")
            return
        self.reply(200, b"", "text/plain", [("Upload-Offset", str(uploads[self.path]))])

    def do_POST(self):
        self.drop_body()
        if self.path == resumable:
            address = resumable + "/" + str(len(uploads) + 1)
            uploads[address] = 0
            self.reply(201, b"", "text/plain", [("Location", address)])
        elif self.path.startswith("/storage/v1/object/list/"):
            listing = [{"name": "Save.zip", "id": "1", "updated_at": updated_at}]
            self.reply(200, json.dumps(listing).encode(), "application/json")
        elif self.path.endswith(".zip"):
            self.reply(200, json.dumps({"Key": self.path[len("/storage/v1/object/"):]}).encode(),
                       "application/json")
        else:
            self.reply(400, b'{"statusCode":"403","error":"Unauthorized"}', "application/json")

    def do_GET(self):
        if self.path.endswith("/Save.zip"):
            self.reply(200, archive, "application/zip")
        else:
            self.reply(400, b'{"statusCode":"404","error":"not_found"}', "application/json")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
