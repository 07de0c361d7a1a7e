#!/usr/bin/env python3
"""Reads an exported history as a mail program and a browser would and prints what
they see as JSON: the MIME parts, and the HTML part's day rows, message rows (colour,
sender, time, texts, pictures) and any element a message could have injected."""
import email
import email.policy
import hashlib
import json
import sys
from html.parser import HTMLParser


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.days, self.messages, self.tags = [], [], {}
        self.stack = []
        self.current = None
        self.field = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags[tag] = self.tags.get(tag, 0) + 1
        style = a.get("style") or ""
        if tag == "td" and "border-bottom-style:solid" in style:
            self.field = "day"
            self.days.append("")
        elif tag == "div" and style.startswith("color:"):
            self.current = {"color": style[6:13], "nick": "", "time": "", "texts": [], "imgs": []}
            self.messages.append(self.current)
            self.field = "time"
        elif tag == "div" and style.startswith("float:left") and self.current is not None:
            self.field = "nick"
        elif tag == "font" and self.current is not None:
            self.current["texts"].append("")
            self.field = "text"
        elif tag == "img" and self.current is not None:
            self.current["imgs"].append(a.get("src"))

    def handle_endtag(self, tag):
        if tag == "font" or (tag == "td" and self.field == "day"):
            self.field = None
        elif tag == "div" and self.field == "nick":
            self.field = "time"
        elif tag == "div" and self.field == "time":
            self.field = None

    def handle_data(self, data):
        if self.field == "day":
            self.days[-1] += data
        elif self.field == "nick":
            self.current["nick"] += data
        elif self.field == "time":
            self.current["time"] += data
        elif self.field == "text":
            self.current["texts"][-1] += data


def main(path):
    raw = open(path, "rb").read()
    msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    out = {"multipart": msg.is_multipart(), "content_type": msg.get_content_type(),
           "defects": [str(d) for d in msg.defects], "parts": [],
           "crlf_only": b"\r\r" not in raw and raw.count(b"\n") == raw.count(b"\r\n"),
           "ends_with_boundary": raw.endswith(b"------=_NextPart_D4A7D798_AFEA_49df_9E63.3D0FEC24B23E--")}
    for part in msg.get_payload() if msg.is_multipart() else []:
        entry = {"type": part.get_content_type(), "location": part.get("Content-Location"),
                 "defects": [str(d) for d in part.defects]}
        body = part.get_payload(decode=True) or b""
        if part.get_content_type() == "text/html":
            page = Page()
            page.feed(body.decode("utf-8"))
            out["days"], out["messages"], out["tags"] = page.days, page.messages, page.tags
        else:
            entry["sha1"] = hashlib.sha1(body).hexdigest()
        out["parts"].append(entry)
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
