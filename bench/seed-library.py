#!/usr/bin/env python3
"""Signs in to a reference service as one user and shares items through its API, as the
program would: an upload URL, the bytes, then the share link. Prints the refresh token.

  seed-library.py ORIGIN COUNT [--file PATH [--file PATH ...]] [--folders N]

Without --file each item is a few bytes of "video/mp4" with a given length, which is all the
library needs; with files, the items take turns using them (their type from the extension).
With --folders, N folders are made and every third item is filed in one of them.
"""
import argparse
import base64
import hashlib
import http.client
import json
import os
import sys
import urllib.parse

TENANT = "5f0c3b9e-8a41-4d2b-9c7e-1a6f2e4d8b30"
CLIENT = "b7e4a1d2-3c5f-4e8a-9b6d-0f2c4a8e1d57"
SCOPE = "openid profile offline_access api://e2a9c4f1-7b3d-4a6e-8c5b-9d1f0e3a7c24/access_as_user"
TYPES = {".mp4": "video/mp4", ".mov": "video/quicktime", ".png": "image/png", ".jpg": "image/jpeg"}
WORDS = ["Demo", "Quarterly", "Onboarding", "Standup", "Roadmap", "Bug", "Design", "Review", "Sales", "Launch"]


class Service:
    def __init__(self, origin):
        self.address = urllib.parse.urlsplit(origin)
        self.token = None

    def request(self, method, path, body=None, headers=None, raw=False):
        headers = dict(headers or {})
        if self.token:
            headers["Authorization"] = "Bearer " + self.token
        if body is not None and not raw:
            body = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        # A connection per request: on a kept one, every other reply waits some 40 ms for
        # acknowledgements, which makes seeding thousands of items take minutes.
        connection = http.client.HTTPConnection(self.address.hostname, self.address.port, timeout=60)
        try:
            connection.request(method, path, body=body, headers=headers)
            reply = connection.getresponse()
            return reply.status, reply.getheader("Location"), reply.read()
        finally:
            connection.close()

    def sign_in(self):
        verifier = base64.urlsafe_b64encode(os.urandom(32)).rstrip(b"=").decode()
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        query = urllib.parse.urlencode({
            "client_id": CLIENT, "response_type": "code", "redirect_uri": "tovrika://auth",
            "response_mode": "query", "scope": SCOPE, "code_challenge": challenge,
            "code_challenge_method": "S256", "state": "seed", "prompt": "select_account"})
        status, location, body = self.request("GET", f"/{TENANT}/oauth2/v2.0/authorize?{query}")
        if status != 302:
            sys.exit(f"sign-in: the authority answered {status} (start the service with --auto-approve): {body[:200]!r}")
        code = urllib.parse.parse_qs(urllib.parse.urlsplit(location).query)["code"][0]
        form = urllib.parse.urlencode({
            "grant_type": "authorization_code", "code": code, "code_verifier": verifier,
            "redirect_uri": "tovrika://auth", "client_id": CLIENT, "scope": SCOPE}).encode()
        status, _, body = self.request("POST", f"/{TENANT}/oauth2/v2.0/token", form,
                                       {"Content-Type": "application/x-www-form-urlencoded"}, raw=True)
        tokens = json.loads(body)
        self.token = tokens["access_token"]
        return tokens["refresh_token"]

    def api(self, method, path, body=None):
        status, _, data = self.request(method, "/api/" + path, body)
        if status >= 300:
            sys.exit(f"{method} {path}: {status} {data[:300]!r}")
        return json.loads(data) if data else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("origin")
    parser.add_argument("count", type=int)
    parser.add_argument("--file", action="append", default=[])
    parser.add_argument("--folders", type=int, default=0)
    args = parser.parse_args()

    service = Service(args.origin)
    refresh = service.sign_in()
    folders = [service.api("POST", "folders", {"name": f"Folder {i + 1}"})["id"] for i in range(args.folders)]
    files = [(path, TYPES[os.path.splitext(path)[1].lower()], open(path, "rb").read()) for path in args.file]
    for i in range(args.count):
        if files:
            path, content_type, data = files[i % len(files)]
        else:
            content_type, data = "video/mp4", b"\0\0\0\x18ftypmp42"
        ticket = service.api("POST", "recordings/upload-url", {"contentType": content_type})
        target = urllib.parse.urlsplit(ticket["uploadUrl"])
        status, _, reply = service.request("PUT", target.path + ("?" + target.query if target.query else ""), data,
                                           {"Content-Type": content_type, "x-ms-blob-type": "BlockBlob"}, raw=True)
        if status >= 300:
            sys.exit(f"upload: {status} {reply[:300]!r}")
        title = f"{WORDS[i % len(WORDS)]} {WORDS[(i // len(WORDS)) % len(WORDS)].lower()} call {i + 1}"
        share = {"blobName": ticket["blobName"], "title": title, "titleIsDefault": False}
        if content_type.startswith("video/"):
            share["durationSeconds"] = 5 + (i * 37) % 4000
        link = service.api("POST", "recordings/share-link", share)
        if folders and i % 3 == 0:
            service.api("PATCH", f"recordings/links/{link['slug']}/folder", {"folderId": folders[(i // 3) % len(folders)]})
    print(refresh)


if __name__ == "__main__":
    main()
