#!/usr/bin/python3
"""Writes ../VL2020_kwikStart.pdf from kwikStart.txt: "# " starts the title, "## " a heading, any other line
a paragraph. Plain PDF 1.4 with the standard Helvetica fonts; no other tool needed."""
import os
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT, MARGIN = 595, 842, 56
STYLES = {"title": ("F2", 20, 30), "heading": ("F2", 13, 20), "text": ("F1", 10.5, 14)}
CHARS_PER_LINE = {"title": 44, "heading": 70, "text": 92}


def escaped(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)").encode("cp1252")


def pages_of(lines):
    pages, ops, y = [], [], HEIGHT - MARGIN
    for raw in lines:
        if raw.startswith("## "):
            kind, text = "heading", raw[3:]
        elif raw.startswith("# "):
            kind, text = "title", raw[2:]
        else:
            kind, text = "text", raw
        font, size, leading = STYLES[kind]
        wrapped = textwrap.wrap(text, CHARS_PER_LINE[kind]) or [""]
        needed = leading * len(wrapped) + (8 if kind != "text" else 6)
        if y - needed < MARGIN:
            pages.append(ops)
            ops, y = [], HEIGHT - MARGIN
        if kind == "heading":
            y -= 8
        for line in wrapped:
            y -= leading
            ops.append(b"BT /%s %.1f Tf %d %.1f Td (%s) Tj ET" % (font.encode(), size, MARGIN, y, escaped(line)))
        y -= 6
    pages.append(ops)
    return pages


def pdf(pages):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"]
    kids = []
    for ops in pages:
        stream = b"\n".join(ops)
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream))
        content = len(objects)
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R "
                       b"/Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> >>" % (WIDTH, HEIGHT, content))
        kids.append(len(objects))
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    out, offsets = bytearray(b"%PDF-1.4\n"), []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def main():
    with open(os.path.join(HERE, "kwikStart.txt"), encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
    with open(os.path.join(HERE, "..", "VL2020_kwikStart.pdf"), "wb") as f:
        f.write(pdf(pages_of(lines)))


if __name__ == "__main__":
    main()
