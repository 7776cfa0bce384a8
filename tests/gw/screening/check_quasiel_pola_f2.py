#!/usr/bin/env python3
"""The polarizability and the screened interaction of quasiel on real data with a complete
conduction manifold (the data set of tests/data/gw/f2, made by make_f2.sh), against the sum over
the states of the save.

usage: check_quasiel_pola_f2.py F2_DIR MPIEXEC QUASIEL WORKDIR

numpy forms <w_P|psi_v psi_c> = sum_r w_P(r) psi_v(r) psi_c(r) / N_r from the 147 saved states
and the basis records of "wiwjwfc_red1" on the real-space grid, and
  P(iw) = -4 sum_vc (e_c - e_v)/((e_c - e_v)^2 + w^2) <w_P|psi_v psi_c><psi_v psi_c|w_Q>,
with the saved energies. A stage-3 run on 1 and 2 processes in a copy of the data must give it
to 1e-5 of P at every frequency, w = 0 included (where the shift -e_v of the chains would meet
any Ritz value at a valence energy), and the stage-4 files of the data set hold
W = ((1 - V P)^-1 - 1) V of that P (V of ".vpot_no") to 1e-5 of W.
"""
import os
import shutil
import subprocess
import sys

import numpy as np
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "preparation"))
from unformatted import records, ints, reals  # noqa: E402
from check_semicore_bse import Save  # noqa: E402

F2, MPIEXEC, QUASIEL, WORK = sys.argv[1:5]
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def polaw(d, label):
    r = records(os.path.join(d, f"ch4-polaw.{label:05d}"))
    time, n, records_ = float(reals(r[2])[0]), int(ints(r[3])[0]), len(r)
    m = np.fromfile(os.path.join(d, f"ch4-polawd.{label:05d}"), "<f8").reshape(n, n).T
    return time, records_, m


def main():
    save = Save(os.path.join(F2, "txt"))
    psi = save.states()
    nv = int(ints(records(os.path.join(F2, "ch4.wannier"))[2])[0])
    check(save.nbnd == 2 * save.npw - 1, f"the save holds every state ({save.nbnd} bands)")
    raw = np.fromfile(os.path.join(F2, "ch4.wiwjwfc_red1"), dtype="<c16")
    ngm = save.npw  # the basis records hold the plane waves of the wave-function sphere
    raw = raw.reshape(-1, ngm)
    w = np.array([save.to_grid(raw[k], save.mill_all[:ngm]).real for k in range(raw.shape[0])])
    m = np.einsum("pxyz,vxyz,cxyz->pvc", w, psi[:nv], psi[nv:], optimize=True) / save.npts
    de = save.et[nv:][None, :] - save.et[:nv][:, None]

    def sos(om):
        return np.einsum("pvc,vc,qvc->pq", m, -4 * de / (de ** 2 + om ** 2), m)

    r = records(os.path.join(F2, "ch4.vpot_no"))
    v = np.array([reals(r[1 + j]) for j in range(int(ints(r[0])[0]))]).T
    eye = np.eye(v.shape[0])
    nfreq = 7  # n = 6 in quasiel.in
    for procs in (1, 2):
        d = os.path.join(WORK, f"f2_np{procs}")
        shutil.rmtree(d, ignore_errors=True)
        shutil.copytree(F2, d)
        nml = open(os.path.join(d, "quasiel.in")).read().replace("ending_point=4", "ending_point=3")
        p = subprocess.run([MPIEXEC, "-n", str(procs), QUASIEL], input=nml, cwd=d,
                           capture_output=True, text=True, timeout=120)
        if p.returncode != 0:
            check(False, f"{procs} processes: stage 3 ended with status {p.returncode}")
            continue
        for k in range(nfreq):
            om, records_, got = polaw(d, k)
            ref = sos(om)
            err = float(np.max(np.abs(got - ref)) / np.max(np.abs(ref)))
            check(records_ == 5 and err <= 1e-5,
                  f"{procs} processes, w = {om:.3f}: P = the sum over states ({err:.1e})")
    for k in range(nfreq):
        om, records_, got = polaw(F2, k)
        p = sos(om)
        ref = (np.linalg.inv(eye - v @ p) - eye) @ v
        err = float(np.max(np.abs(got - ref)) / np.max(np.abs(ref)))
        check(records_ == 5 and err <= 1e-5,
              f"stage 4 of the data set, w = {om:.3f}: W of the sum over states ({err:.1e})")
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("f2: all checks pass")
    return 0


if __name__ == "__main__":
    sys.exit(main())
