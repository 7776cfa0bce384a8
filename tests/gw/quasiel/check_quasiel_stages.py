#!/usr/bin/env python3
"""The stage walk of quasiel on whole runs, on the model of gwmodel.

usage: check_quasiel_stages.py MPIEXEC QUASIEL GWMODEL WORKDIR

Reference runs of stages 1-3, 4, 5-6 and 9-11 on the real axis (n_real_axis 4) leave the files
of every stage; each row restarts a copy of them (of the state before stage 4 or 5 for a row
starting there) at starting_point..ending_point and judges:
- the files the run writes are exactly those of the stages in the range (1 "quasi_particles" and
  "green", 2 "q_lanczos", 3 the polaw files and "restart_polaw", 4 the polaw files and
  "quasi_particles", 5 the polaw files, 6 "storage", "wexpectation", "self_on_realA", 9
  "wpoles", 10 "self_on_real", "self_on_realB", 11 "bands.dat"; 8 without whole_s nothing);
- the files a row writes last are the reference's byte for byte (the same program, input and
  processes);
- the frames "RESTART FROM POINT 3" (once per spin channel) and 6, and "Call go_dressed_w",
  exactly for the stages that run; an empty range (ending below starting) writes nothing;
- two-spin data: stages 2 and 3 run once per channel of the option nspin, in one loop; with the
  default nspin 1 for spin channel 1 only.
"""
import os
import shutil
import subprocess
import sys
import time

MPIEXEC, QUASIEL, GWMODEL, WORK = sys.argv[1:5]
failures = []

NML = ("&inputquasiel\n ggwin%n=4, ggwin%omega=20.0, ggwin%tau=5.0, ggwin%n_fit=4,\n"
       " ggwin%n_grid_fit=5, ggwin%omega_fit=10.0, ggwin%i_min=1, ggwin%i_max=6,\n"
       " ggwin%max_i=6, ggwin%outdir='{d}/', ggwin%prefix='m', ggwin%n_real_axis=4,\n"
       " ggwin%starting_point={sp}, ggwin%ending_point={ep}\n/\n")

# The files of each stage, by their names without counters.
WRITES = {1: {"m-quasi_particles", "m-green"}, 2: {"m-q_lanczos"},
          3: {"m-polaw", "m-polawd", "m-restart_polaw"},
          4: {"m-polaw", "m-polawd", "m-quasi_particles"}, 5: {"m-polaw", "m-polawd"},
          6: {"m-storage", "m-wexpectation", "m-self_on_realA"}, 7: set(), 8: set(),
          9: {"m-wpoles"}, 10: {"m-self_on_real", "m-self_on_realB"}, 11: {"m-bands.dat"}}


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def stem(name):
    return name.rstrip("0123456789.")


def model(name, nspin):
    d = os.path.join(WORK, name)
    shutil.rmtree(d, ignore_errors=True)
    subprocess.run([MPIEXEC, "-n", "1", GWMODEL, "write", d + "/", "m", str(nspin)], check=True,
                   capture_output=True, timeout=60)
    return d


def quasiel(d, sp, ep, extra=""):
    """Stages sp..ep in d on 2 processes: the report and the files written, by name."""
    mark = time.time()
    time.sleep(1.1)  # file times of a coarse file system
    nml = NML.format(d=d, sp=sp, ep=ep).replace("&inputquasiel\n", "&inputquasiel\n" + extra)
    p = subprocess.run([MPIEXEC, "-n", "2", QUASIEL], input=nml,
                       capture_output=True, text=True, timeout=120)
    written = {f for f in os.listdir(d)
               if os.path.isfile(os.path.join(d, f)) and os.stat(os.path.join(d, f)).st_mtime > mark}
    if p.returncode != 0:
        print(p.stdout[-2000:], p.stderr[-2000:])
    check(p.returncode == 0, f"{d} {sp}-{ep}: status {p.returncode}")
    return p.stdout, written


def frames(report):
    return (report.count("RESTART FROM POINT 3"), report.count("RESTART FROM POINT 6"),
            report.count(" Call go_dressed_w"), report.count("*" * 31))


def same_bytes(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        return x.read() == y.read()


os.makedirs(WORK, exist_ok=True)
ref = model("ref", 1)
# Stages 4 and 5 turn the polaw files in place (P to W, W to P~) and refuse files already
# turned: their rows start from copies of the state before them.
before = {}
for sp, ep in [(1, 3), (4, 4), (5, 6), (9, 11)]:
    if sp in (4, 5):
        before[sp] = os.path.join(WORK, f"before{sp}")
        shutil.rmtree(before[sp], ignore_errors=True)
        shutil.copytree(ref, before[sp])
    quasiel(ref, sp, ep)
# (starting_point, ending_point)
for sp, ep in [(1, 1), (2, 2), (2, 3), (3, 3), (4, 4), (4, 5), (5, 5), (5, 6), (6, 6), (8, 8),
               (9, 9), (9, 11), (10, 10), (11, 11), (5, 3)]:
    d = os.path.join(WORK, f"row{sp}_{ep}")
    shutil.rmtree(d, ignore_errors=True)
    shutil.copytree(before.get(sp, ref), d)
    report, written = quasiel(d, sp, ep)
    stages = range(sp, ep + 1)
    want = set().union(*(WRITES[k] for k in stages)) if ep >= sp else set()
    got = {stem(f) for f in written}
    check(got == want, f"{sp}-{ep}: wrote {sorted(got)}, the stages write {sorted(want)}")
    f3, f6, w = 3 in stages, 6 in stages, 4 in stages
    check(frames(report) == (int(f3), int(f6), int(w), 2 * (int(f3) + int(f6))),
          f"{sp}-{ep}: frames and lines {frames(report)}")
    # The last writer of a file in the reference: compare what the row wrote last as well.
    last = {}
    for k in [*range(1, 7), 9, 10, 11]:
        for s in WRITES[k]:
            last[s] = k
    for f in sorted(written):
        k = max((k for k in stages if stem(f) in WRITES[k]), default=None)
        if k is not None and last.get(stem(f)) == k:
            check(same_bytes(os.path.join(ref, f), os.path.join(d, f)),
                  f"{sp}-{ep}: {f} is the reference's")

# Two spin channels: stages 2 and 3 once per channel of the option nspin; with its default 1
# spin channel 1 alone.
two = model("two", 2)
quasiel(two, 1, 1)
report, written = quasiel(two, 2, 3, " ggwin%nspin=2,\n")
check(frames(report)[0] == 2, f"two spins: {frames(report)[0]} frames of point 3, 2 expected")
check({stem(f) for f in written} == WRITES[2] | WRITES[3],
      f"two spins: wrote {sorted({stem(f) for f in written})}")
report, _ = quasiel(two, 2, 3)
check(frames(report)[0] == 1, f"option nspin 1: {frames(report)[0]} frames of point 3, 1 expected")

if failures:
    print(f"{len(failures)} failed check(s)")
    sys.exit(1)
print("all checks passed")
