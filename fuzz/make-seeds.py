#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

Run from anywhere; existing seeds of the same name are overwritten, other files (kept
crash and hang inputs) stay.
"""
import gzip
import json
import os
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SHIPPED = os.path.join(HERE, "..", "device", "etc", "TavApplication", "module", "ExternalProxy",
                       "corvane_request_cfg.json")


def write(target, name, content):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    data = content if isinstance(content, bytes) else json.dumps(content).encode()
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def request_seeds():
    t = "fuzz_request"
    for i in range(17):
        write(t, f"key{i:02d}", [i, {"accountIndex": "1", "id": "m1", "name": "Ann", "number": "100"}, [i + 1]])
    write(t, "account-number", [0, {"accountIndex": 1}, [1]])
    write(t, "account-21", [0, {"accountIndex": "21"}, [1]])
    write(t, "account-missing", [0, {}, [1]])
    write(t, "account-hostile-user", [0, {"accountIndex": "2", "type": "../x?y#z"}, [1]])
    write(t, "account-unicode-user", [15, {"accountIndex": "3", "id": ".."}, [1]])
    write(t, "username-only", [0, {"accountIndex": "1", "username": "u"}, [1]])
    write(t, "credentials", [0, {"accountIndex": "1", "username": "u", "password": 5}, [1]])
    write(t, "add-markup", [3, {"accountIndex": "1", "name": "<a>&\"'\u0001\ud800", "number": ["x"]}, [1]])
    write(t, "args-empty", [0, {"accountIndex": "1"}, []])
    write(t, "args-negative", [0, {"accountIndex": "1"}, [-1]])
    write(t, "args-text", [0, {"accountIndex": "1"}, ["7", 8, None]])
    write(t, "args-bytes", [0, {"accountIndex": "1"}, ["b:12"]])
    write(t, "args-huge", [0, {"accountIndex": "1"}, [4294967296]])
    write(t, "args-fraction", [0, {"accountIndex": "1"}, [1.5]])
    write(t, "cancel", ["CrvnCancel", {}, [7]])
    write(t, "cancel-no-seq", ["CrvnCancel", {}, []])
    write(t, "unknown-key", ["srv2.ev99.op0", {"accountIndex": "1"}, [1]])
    write(t, "config-override", [9, {"accountIndex": "4", "id": "."}, [2],
                                 {"Account4OvqUser": "{id}", "PrivacyCvOvqServerVersion": "a\r\nb"}])
    write(t, "userid-override", [13, {"accountIndex": "1", "userid": "evil", "version": "x"}, [3]])


def requestcfg_seeds():
    t = "fuzz_requestcfg"
    with open(SHIPPED, "rb") as f:
        shipped = f.read()
    write(t, "shipped.json", shipped)
    write(t, "empty", b"")
    write(t, "truncated.json", shipped[: len(shipped) // 2])
    write(t, "not-json", b"method=GET\nurl=/x\n")
    write(t, "top-array.json", b"[1,2,3]")
    write(t, "entry-not-object.json", b'{"getCalls": "GET /calls"}')
    write(t, "url-number.json", b'{"getCalls": {"method": "GET", "url": 5}}')
    write(t, "query-array.json", b'{"getCalls": {"method": "GET", "url": "/c", "query": ["a"]}}')
    write(t, "header-number.json", b'{"getCalls": {"method": "GET", "url": "/c", "header": {"A": 1}}}')
    write(t, "placeholders.json", {
        "getCalls": {"method": "GET", "url": "/u/{userid}/{id}{id}/.{version}/{a/b}/{{id}}/{}/{name}x",
                     "query": {"q": "{id}", "absent": "{nothing}", "mixed": "a{name}b"},
                     "header": {"X-Name": "{name}", "X-Raw": "line1\r\nline2", "Accept": "{type}"}},
        "getParkCalls": {"method": "PUT", "url": "{id}/{userid}?x#y", "query": {}, "header": {}},
        "markAsRead": {"method": "PATCH", "url": "", "query": {"": ""}, "header": {"": "{}"}},
    })
    write(t, "bom-utf16.json", "\ufeff{\"getCalls\": {\"method\": \"GET\", \"url\": \"/c\"}}".encode("utf-16"))
    write(t, "invalid-utf8.json", b'{"getCalls": {"method": "GET", "url": "/c/\xff\xfe{id}"}}')


def serverurl_seeds():
    t = "fuzz_serverurl"
    enabled = {"PlatformMode": "2", "CvOvqEnable": "1"}
    plain_msg = {"url": "ovq-actions/x", "query": {"a": "1"}, "accountIndex": 1}

    def seed(name, settings, base=None, msg=None):
        write(t, name, [dict(enabled, **settings), base, msg or plain_msg])

    seed("plain", {"CvOvqServerAddress": "10.1.2.3", "CvOvqServerPort": "80", "CvOvqServerType": "0"})
    seed("trailing-slash", {"CvOvqServerAddress": "10.1.2.3/", "CvOvqServerPort": "443", "CvOvqServerType": "1"})
    seed("scheme-in-address", {"CvOvqServerAddress": "https://10.1.2.3", "CvOvqServerPort": "80"})
    seed("port-in-address", {"CvOvqServerAddress": "10.1.2.3:443", "CvOvqServerPort": "80"})
    seed("capital-scheme", {"CvOvqServerAddress": "HTTPS://10.1.2.3"})
    seed("two-slashes", {"CvOvqServerAddress": "10.1.2.3//"})
    seed("empty-address", {"CvOvqServerAddress": ""})
    seed("absent-port", {"CvOvqServerAddress": "h", "CvOvqServerPort": None, "CvOvqServerType": None})
    seed("bad-port", {"CvOvqServerAddress": "h", "CvOvqServerPort": "-1", "CvOvqServerType": "x"})
    seed("huge-port", {"CvOvqServerAddress": "h", "CvOvqServerPort": "99999999999999999999"})
    seed("non-utf8", {"CvOvqServerAddress": "x:c328a0a1ff2f", "PlatformMode": "x:ff"})
    seed("disabled", {"CvOvqServerAddress": "h", "CvOvqEnable": "0"})
    seed("mode-1", {"CvOvqServerAddress": "h", "PlatformMode": "1"})
    seed("enable-text", {"CvOvqServerAddress": "h", "CvOvqEnable": "true"})
    seed("base-empty", {"CvOvqServerAddress": "h"}, "")
    seed("base-slash", {"CvOvqServerAddress": "h"}, "https://10.1.2.3:443/")
    seed("base-invalid", {"CvOvqServerAddress": "h"}, "http://[::1", {"url": "x", "accountIndex": 1})
    local = "http://127.0.0.1:9"
    seed("query-marks", {"CvOvqServerAddress": "h"}, local,
         {"url": "a b/%zz", "query": {"k&=": "v?#", "": ""},
          "header": {"User-Agent": "x", "Authorization": "y"}, "accountIndex": 1})
    seed("basic-message-user", {"CvOvqServerAddress": "h"}, local,
         {"url": "x", "accountIndex": 1, "username": "u", "password": True})
    seed("sip", {"CvOvqServerAddress": "h"}, local, {"url": "x", "accountIndex": 2, "op": 1})
    seed("sip-refused", {"CvOvqServerAddress": "h"}, local, {"url": "x", "accountIndex": 3, "body": "<a/>"})
    seed("account-unknown", {"CvOvqServerAddress": "h", "Account7OvqAuthMethod": "1"}, local,
         {"url": "x", "accountIndex": 7})
    seed("unrouted-hash", {"CvOvqServerAddress": "h"}, local, {"url": "x", "accountIndex": 1, "hash": "nope"})
    seed("header-crlf", {"CvOvqServerAddress": "h"}, local,
         {"url": "x", "accountIndex": 1, "header": {"X-A\r\nB": "v\r\nInjected: 1"}})


def replyrouting_seeds():
    t = "fuzz_replyrouting"
    for i in range(16):
        write(t, f"key{i:02d}", [i, [i + 1, 200, "body"]])
    write(t, "cancelled", [0, [7, 4, ""]])
    write(t, "code-text", [0, [7, "x", "y"]])
    write(t, "short", [0, [7]])
    write(t, "empty", [0, []])
    write(t, "long", [3, [1, 2, "b:\u0000x", 4, 5]])
    write(t, "null-values", [5, [4294967295, -1, None]])
    write(t, "unknown-key", ["rspunknown", [1, 2, "3"]])
    write(t, "no-route", ["other", [1, 2, "3"]])
    write(t, "type-0", [1, [1, 2, "3"], 0])


def bodydecoder_seeds():
    # First byte: encoding (0 none, 1 identity, 2 gzip, 3 x-gzip, 4 deflate, 5 br), 0x80 a
    # Content-Length is announced, 0x40 one byte more than sent; then a split point.
    t = "fuzz_bodydecoder"
    text = b'<calls><call id="1"/><call id="2"/></calls>'

    def raw(data):
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush()

    def gz(data):
        return gzip.compress(data, mtime=0)

    write(t, "identity-length", bytes([0x80, 0, 5]) + text)
    write(t, "identity-cut-short", bytes([0x80 | 0x40, 0, 7]) + text)
    write(t, "gzip", bytes([2, 0, 1]) + gz(text))
    write(t, "gzip-two-members", bytes([2, 0, len(gz(b"first ")) + 1]) + gz(b"first ") + gz(b"second"))
    write(t, "gzip-trailing", bytes([2, 0, 9]) + gz(text) + b"\n\x00junk")
    write(t, "gzip-cut", bytes([2, 0, 3]) + gz(text)[:-6])
    write(t, "zlib-deflate", bytes([4, 0, 1]) + zlib.compress(text, 9))
    write(t, "raw-deflate", bytes([4, 0, 1]) + raw(text))
    write(t, "not-asked", bytes([5, 0, 2]) + text)
    write(t, "empty-gzip", bytes([2, 0, 0]))


if __name__ == "__main__":
    request_seeds()
    requestcfg_seeds()
    serverurl_seeds()
    replyrouting_seeds()
    bodydecoder_seeds()
