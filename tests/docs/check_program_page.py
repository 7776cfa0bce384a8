#!/usr/bin/env python3
"""A program page of docs/programs against the namelist variables the program registers.

  check_program_page.py PAGE [DUMP ...] [--unread GROUP ...]

DUMP files are what a run writes with SORVANE_NAMELIST_DUMP (one line per variable of each group
about to be read: group, name, type, rank, value before the read). The page documents each
namelist under a heading "### Namelist `&group`" with a table whose first columns are Name, Type
and Default. Checked:
  - every group the runs read has its section, and every section is read by some run (unless
    named with --unread: a group the shipped runs cannot reach);
  - the names of each table are exactly the group's variables (a misspelt or missing name fails);
  - the Type column starts with the variable's type (integer, real, logical, character,
    complex);
  - a Default that is a plain literal (a number, .true./.false., a quoted text) equals the value
    the variable holds before the read. Other defaults (a rule, a dash) are not compared.
A page without namelist sections passes with no dump (a program that reads no namelist).
"""
import re
import sys

TYPES = ("integer", "real", "logical", "character", "complex")


def page_tables(path):
    """{group: {name: (type cell, default cell)}} of the page's namelist sections."""
    groups, current, header = {}, None, None
    for line in open(path, encoding="utf-8"):
        heading = re.match(r"^#+\s+Namelist\s+`&([A-Za-z0-9_]+)`", line)
        if heading:
            current = heading.group(1).lower()
            groups.setdefault(current, {})
            header = None
            continue
        if line.startswith("#"):
            current = None
            continue
        if current is None or not line.lstrip().startswith("|"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if header is None:
            header = [c.lower() for c in cells]
            continue
        if set("".join(cells)) <= set("-: "):
            continue
        row = dict(zip(header, cells))
        names = re.findall(r"`([^`]+)`", row.get("name", ""))
        if not names:
            sys.exit(f"{path}: a row of &{current} names no variable: {line.strip()}")
        for n in names:
            n = re.sub(r"\(.*\)$", "", n).lower()
            groups[current][n] = (row.get("type", ""), row.get("default", ""))
    return groups


def dumped(paths):
    """{group: {name: (type, value)}} of the dump files."""
    groups = {}
    for p in paths:
        for line in open(p, encoding="utf-8"):
            parts = line.rstrip("\n").split(" ", 4)
            if len(parts) < 4:
                continue
            value = parts[4] if len(parts) > 4 else ""
            groups.setdefault(parts[0], {})[parts[1]] = (parts[2], value)
    return groups


def literal(cell):
    """The default cell as a comparable value, or None when it is not a plain literal."""
    c = cell.strip().strip("`").strip()
    if re.fullmatch(r"[-+]?(\d+\.?\d*|\.\d+)([eEdD][-+]?\d+)?", c):
        return ("number", float(c.replace("d", "e").replace("D", "e")))
    if c.lower() in (".true.", ".false.", "true", "false"):
        return ("logical", c.lower().strip(".") == "true")
    m = re.fullmatch(r"'(.*)'|\"(.*)\"", c)
    if m:
        return ("text", (m.group(1) if m.group(1) is not None else m.group(2)).rstrip())
    return None


def dumped_value(kind, value):
    if kind == "logical":
        return ("logical", value.strip() in ("T", ".true."))
    if kind == "character":
        return ("text", value.strip().strip('"').rstrip())
    try:
        return ("number", float(value.strip().replace("d", "e").replace("D", "e")))
    except ValueError:
        return None


def main():
    args = sys.argv[1:]
    unread = set()
    if "--unread" in args:
        i = args.index("--unread")
        unread = {g.lower().lstrip("&") for g in args[i + 1:]}
        args = args[:i]
    page, dumps = args[0], args[1:]
    doc, run = page_tables(page), dumped(dumps)
    faults = []
    for g in sorted(run):
        if g not in doc:
            faults.append(f"the runs read &{g}, which the page does not document")
    for g in sorted(doc):
        if g not in run:
            if g not in unread:
                faults.append(f"&{g} is documented but no run read it")
            continue
        names, real = set(doc[g]), set(run[g])
        for n in sorted(real - names):
            faults.append(f"&{g}: {n} is not documented")
        for n in sorted(names - real):
            faults.append(f"&{g}: {n} is not a variable of the group (misspelt?)")
        for n in sorted(names & real):
            type_cell, default_cell = doc[g][n]
            kind, value = run[g][n]
            words = type_cell.lower().split()
            first = words[0].strip("`") if words else ""
            first = re.sub(r"\(.*", "", first)
            if first not in TYPES or first != kind:
                faults.append(f"&{g}: {n} has type '{type_cell}' on the page, {kind} in the code")
            want = literal(default_cell)
            if want is None:
                continue
            got = dumped_value(kind, value)
            if got is None or want[0] != got[0]:
                faults.append(f"&{g}: {n} default '{default_cell}' is not a {kind} value")
            elif want[0] == "number":
                if abs(want[1] - got[1]) > 1e-12 * max(1.0, abs(got[1])):
                    faults.append(f"&{g}: {n} default {default_cell} on the page, {value} in the code")
            elif want[1] != got[1]:
                faults.append(f"&{g}: {n} default {default_cell} on the page, {value} in the code")
    for f in faults:
        print(f"{page}: {f}")
    n = sum(len(v) for v in doc.values())
    print(f"{page}: {n} variables in {len(doc)} namelist(s), {len(faults)} fault(s)")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
