"""A copy of an ultrasoft species file whose atomic wavefunction of angular momentum l is
confined: multiplied by a smooth step (1 below r1, cos^2 down to 0 at r2, bohr) and normalized
again. The projectors, augmentation and local potential are untouched.

Usage: cond_confined_chi.py IN OUT L R1 R2
"""
import math
import re
import sys

src, dst, l_want, r1, r2 = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
text = open(src).read()
r = [float(x) for x in re.search(r"<PP_R[^>]*>(.*?)</PP_R>", text, re.S).group(1).split()]
rab = [float(x) for x in re.search(r"<PP_RAB[^>]*>(.*?)</PP_RAB>", text, re.S).group(1).split()]


def step(x):
    if x <= r1:
        return 1.0
    if x >= r2:
        return 0.0
    return math.cos(0.5 * math.pi * (x - r1) / (r2 - r1)) ** 2


def confine(m):
    head, body, tail = m.group(1), m.group(2), m.group(3)
    if int(re.search(r'\bl="\s*(\d+)"', head).group(1)) != l_want:
        return m.group(0)
    chi = [float(x) * step(x_r) for x, x_r in zip(body.split(), r)]
    norm = math.sqrt(sum(c * c * w for c, w in zip(chi, rab)))
    chi = [c / norm for c in chi]
    lines = "\n".join(" ".join("%22.15E" % v for v in chi[i:i + 4]) for i in range(0, len(chi), 4))
    return head + "\n" + lines + "\n" + tail


out, n = re.subn(r"(<PP_CHI\.\d+[^>]*>)(.*?)(</PP_CHI\.\d+>)", confine, text, flags=re.S)
if n == 0:
    sys.exit("no atomic wavefunctions in " + src)
open(dst, "w").write(out)
