#!/usr/bin/env python3
"""A minimal Supabase Storage stand-in for scripts: serves one archive as Save.zip of any bucket,
and takes (without keeping) any archive uploaded.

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


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        # Read in pieces and dropped: an upload is taken but not kept.
        left = int(self.headers.get("Content-Length") or 0)
        while left > 0:
            left -= len(self.rfile.read(min(left, 1 << 20)) or b"\0" * left)
        if self.path.startswith("/storage/v1/object/list/"):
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
