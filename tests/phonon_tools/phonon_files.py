"""Small dynamical-matrix files at q = 0, and their damaged copies, for the refusal tests of the
phonon tools.

  phonon_files.py good DIR     writes into DIR the text file g.dyn and its XML twin g.xml: two
                               atoms of two species in a zincblende cell (ibrav 2, a = 10.2), a
                               matrix with phi(na, nb) = k (2 delta_ab - 1) times the identity,
                               which keeps the sum rule.
  phonon_files.py damage KIND IN OUT
                               copies IN with one fault:
    index9   the second atom of species 9 (the file has two species)
    nsp      a negative number of species
    nat      a negative number of atoms
    nat0     zero atoms
    mesh     a negative force-constant grid
    nan      a NaN in the first value of the matrix (or of the force constants)
"""
import re
import sys

AMU_RY = 911.4442421322725
K = 0.1  # Ry / bohr^2
SPECIES = [("Si", 28.0855), ("Ge", 72.63)]
TAU = [(0.0, 0.0, 0.0), (0.25, 0.25, 0.25)]


def phi(na, nb):
    return K * (2.0 * (na == nb) - 1.0)


def text():
    out = ["Dynamical matrix file", "fixture"]
    out.append("%3d%5d%3d" % (2, 2, 2) + "".join("%11.7f" % x for x in [10.2, 0, 0, 0, 0, 0]))
    for nt, (name, mass) in enumerate(SPECIES, 1):
        out.append("           %d  '%-3s'    %.12f     " % (nt, name, mass * AMU_RY))
    for na, tau in enumerate(TAU, 1):
        out.append("%5d%5d%18.10f%18.10f%18.10f" % (na, na, *tau))
    out += ["", "     Dynamical  Matrix in cartesian axes", ""]
    out += ["     q = ( %14.9f%14.9f%14.9f ) " % (0, 0, 0), ""]
    for na in (1, 2):
        for nb in (1, 2):
            out.append("%5d%5d" % (na, nb))
            for i in range(3):
                out.append("".join("%12.8f%12.8f  " % (phi(na, nb) * (i == j), 0.0) for j in range(3)))
    out.append("")
    return "\n".join(out) + "\n"


def dat(name, kind, values, columns=None, indent="    "):
    attrs = ' type="%s" size="%d"' % (kind, len(values))
    if columns:
        attrs += ' columns="%d"' % columns
    rows = []
    if kind == "integer":
        rows.append("".join("%10d " % v for v in values).rstrip())
    elif kind == "complex":
        rows += ["%23.15E,%22.15E" % (v.real, v.imag) for v in values]
    elif kind == "character":
        attrs += ' len="3"'
        rows += ["%-3s" % v for v in values]
    else:
        per = columns or 1
        for k in range(0, len(values), per):
            rows.append(" ".join("%22.15E" % v for v in values[k:k + per]))
    return [indent + "<%s%s>" % (name, attrs)] + rows + [indent + "</%s>" % name]


def xml():
    out = ['<?xml version="1.0"?>', '<?strata version="1.2.0"?>', '<?strata file_version="1.0"?>',
           '<?strata binary="F"?>', '<?strata sv_syntax="F"?>', "<Root>", "  <GEOMETRY_INFO>"]
    out += dat("NUMBER_OF_TYPES", "integer", [2])
    out += dat("NUMBER_OF_ATOMS", "integer", [2])
    out += dat("BRAVAIS_LATTICE_INDEX", "integer", [2])
    out += dat("SPIN_COMPONENTS", "integer", [1])
    out += dat("CELL_DIMENSIONS", "real", [10.2, 0, 0, 0, 0, 0])
    out += dat("AT", "real", [-0.5, 0, 0.5, 0, 0.5, 0.5, -0.5, 0.5, 0], 3)
    out += dat("BG", "real", [-1, -1, 1, 1, 1, 1, -1, 1, -1], 3)
    out += dat("UNIT_CELL_VOLUME_AU", "real", [10.2 ** 3 / 4])
    for nt, (name, mass) in enumerate(SPECIES, 1):
        out += dat("TYPE_NAME.%d" % nt, "character", [name])
        out += dat("MASS.%d" % nt, "real", [mass])
    for na, tau in enumerate(TAU, 1):
        out.append('    <ATOM.%d SPECIES="%-3s" INDEX="%d" TAU="%s"/>'
                   % (na, SPECIES[na - 1][0], na, " ".join("%.15E" % t for t in tau)))
    out += dat("NUMBER_OF_Q", "integer", [1])
    out += ["  </GEOMETRY_INFO>", "  <DYNAMICAL_MAT_.1>"]
    out += dat("Q_POINT", "real", [0.0, 0.0, 0.0], 3)
    for na in (1, 2):
        for nb in (1, 2):
            # Column-major 3 x 3: phi(i, j), i fastest.
            out += dat("PHI.%d.%d" % (na, nb), "complex",
                       [complex(phi(na, nb) * (i == j)) for j in range(3) for i in range(3)])
    out += ["  </DYNAMICAL_MAT_.1>", "</Root>"]
    return "\n".join(out) + "\n"


def number_after(s, tag, value):
    """The first value of element tag replaced."""
    return re.sub(r"(<%s [^>]*>\s*)\S+" % re.escape(tag), lambda m: m.group(1) + value, s, count=1)


def damage(kind, s, is_xml):
    if is_xml:
        if kind == "index9":
            return s.replace('<ATOM.2 SPECIES="Ge " INDEX="2"', '<ATOM.2 SPECIES="Ge " INDEX="9"')
        if kind == "nsp":
            return number_after(s, "NUMBER_OF_TYPES", "-1")
        if kind == "nat":
            return number_after(s, "NUMBER_OF_ATOMS", "-2")
        if kind == "nat0":
            return number_after(s, "NUMBER_OF_ATOMS", "0")
        if kind == "mesh":
            return re.sub(r"(<MESH_NQ1_NQ2_NQ3 [^>]*>\s*)\S+", lambda m: m.group(1) + "-2", s, count=1)
        if kind == "nan":
            if "<IFC " in s:
                return number_after(s, "IFC", "NaN")
            return re.sub(r"(<PHI\.1\.2 [^>]*>\s*)[^,]+", lambda m: m.group(1) + "NaN", s, count=1)
    lines = s.split("\n")
    # Header record: ntyp, nat, ibrav, celldm (text dynamical matrix and force constants alike).
    head = lines.index(next(l for l in lines if re.match(r"^\s*\d+\s+\d+\s+-?\d+\s+\d", l)))
    f = lines[head].split()
    if kind in ("nsp", "nat", "nat0"):
        f[{"nsp": 0, "nat": 1, "nat0": 1}[kind]] = {"nsp": "-1", "nat": "-2", "nat0": "0"}[kind]
        lines[head] = " ".join(f)
    elif kind == "index9":
        k = next(n for n, l in enumerate(lines) if re.match(r"^\s+2\s+2\s+0\.25", l))
        lines[k] = re.sub(r"^(\s+2\s+)2", r"\g<1>9", lines[k])
    elif kind == "nan":
        if "Dynamical" in s:
            k = next(n for n, l in enumerate(lines) if re.match(r"^\s+1\s+2\s*$", l)) + 1
            lines[k] = re.sub(r"-?\d+\.\d+", "NaN", lines[k], count=1)
        else:
            # The first force-constant value: after the first "1 1 1 1" block header.
            k = next(n for n, l in enumerate(lines) if l.split() == ["1", "1", "1", "1"]) + 1
            lines[k] = re.sub(r"\S+$", "NaN", lines[k])
    elif kind == "mesh":
        k = next(n for n, l in enumerate(lines) if l.split() == ["1", "1", "1", "1"]) - 1
        lines[k] = "  -2   1   1"
    else:
        raise SystemExit("unknown damage " + kind)
    return "\n".join(lines)


if __name__ == "__main__":
    if sys.argv[1] == "good":
        d = sys.argv[2]
        open(d + "/g.dyn", "w").write(text())
        open(d + "/g.xml", "w").write(xml())
    elif sys.argv[1] == "damage":
        kind, src, dst = sys.argv[2:5]
        s = open(src).read()
        t = damage(kind, s, s.lstrip().startswith("<?xml"))
        if t == s:
            raise SystemExit("damage %s changed nothing in %s" % (kind, src))
        open(dst, "w").write(t)
    else:
        raise SystemExit(__doc__)
