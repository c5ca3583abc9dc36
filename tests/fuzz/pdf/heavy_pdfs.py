#!/usr/bin/env python3
# Writes the small PDFs of regressions/ that make poppler work or allocate without end unless the
# reader bounds it: forms that each draw the next twice (forms N), and a twice-deflated content
# stream of N MiB of operators (bomb N) or of one string (str N). Usage: heavy_pdfs.py KIND N > out.pdf
import zlib, sys
def build(objs, root=1):
    out = b"%PDF-1.4\n"
    offs=[]
    for i,b in enumerate(objs):
        offs.append(len(out))
        out += b"%d 0 obj\n" % (i+1) + b + b"\nendobj\n"
    x=len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs)+1)
    for o in offs: out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs)+1, root, x)
    return out
def stream(d, data):
    return b"<< " + d + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
# nested forms: X_k draws X_{k+1} twice; leaf shows text
def forms(depth):
    objs=[b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"]
    font = 4
    first = 5
    objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 4 0 R >> /XObject << /X 5 0 R >> >> /Contents %d 0 R >>" % (first+depth))
    objs.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>")
    for k in range(depth):
        n = first+k
        if k == depth-1:
            body = b"BT /F1 1 Tf (a) Tj ET"
            res = b"<< /Font << /F1 4 0 R >> >>"
        else:
            body = b"/X Do /X Do"
            res = b"<< /XObject << /X %d 0 R >> >>" % (n+1)
        objs.append(stream(b"/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources " + res, body))
    objs.append(stream(b"", b"/X Do"))
    return build(objs)
def one_page(content):
    z = zlib.compress(zlib.compress(content, 9), 9)
    objs=[b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
          b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
          stream(b"/Filter [/FlateDecode /FlateDecode]", z)]
    return build(objs)
def bomb(mb):
    return one_page(b"BT /F1 1 Tf " + b"(a) Tj " * (mb*1024*1024//7) + b"ET")
def strbomb(mb):
    return one_page(b"BT /F1 1 Tf (" + b"a" * (mb*1024*1024) + b") Tj ET")
kind=sys.argv[1]; n=int(sys.argv[2])
sys.stdout.buffer.write({'forms':forms,'bomb':bomb,'str':strbomb}[kind](n))
