// The restart save and load of the step loop: writefile_x, readfile_x, set_eitot_x and
// set_evtot_x (restart.hpp).
#include <algorithm>
#include <array>
#include <vector>

#include "input/autopilot.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/electrons/electrons_module.hpp"
#include "md/electrons/wave_ops.hpp"
#include "md/restart/restart.hpp"
#include "md/step/cp_autopilot.hpp"
#include "numeric/gvect.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::swirl {

namespace cf = control_flags;
namespace eb = electrons_base;
namespace cr = cp_restart;

namespace {

// Lattice vectors as rows from columns, and back.
void transpose3(fview<const double, 2> from, fview<double, 2> to) {
  // A null destination is skipped, and a null source gives nine zeros, so a matrix the run does
  // not hold still reaches the file as a full 3x3 block.
  if (to.data() == nullptr) return;
  if (from.data() == nullptr) {
    std::fill(to.data(), to.data() + 9, 0.0);
    return;
  }
  // Swapping the indices is its own inverse, so one routine serves both directions: h(1, 2) goes
  // to ht(2, 1) on a save and returns to h(1, 2) on a read. The two views must not overlap, since
  // entries of the target are overwritten while the source is still being read.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) to(i, j) = from(j, i);
}

// Every state on every process: the band group's packed columns at their global places.
farray<cplx_r, 2> expanded(fview<const cplx_r, 2> c) {
  // The floors of 1 keep the array non-empty on a process without plane waves. The zero fill turns
  // columns that c does not supply into zero states.
  farray<cplx_r, 2> full(std::max<long>(c.extent(1), 1), std::max(eb::nbspx, 1));
  full.fill(cplx_r(0.0, 0.0));
  if (mp_bands::nbgrp > 1) {
    electrons_module::collect_c(full.view(), c);
  } else {
    const long cols = std::min<long>(c.extent(2), full.extent(2));
    std::copy(c.data(), c.data() + c.extent(1) * cols, full.data());
  }
  return full;
}

// Undoes expanded after a read. With a single band group it is a plain copy bounded by the smaller
// column count, so further columns of c keep their values.
void packed(fview<const cplx_r, 2> full, fview<cplx_r, 2> c) {
  if (mp_bands::nbgrp > 1) {
    electrons_module::distribute_c(full, c);
  } else {
    const long cols = std::min<long>(c.extent(2), full.extent(2));
    std::copy(full.data(), full.data() + c.extent(1) * cols, c.data());
  }
}

const la_descriptor* cp_main_descla() { return cp_main_variables::descla.data(); }

std::array<double, 3>& reference_centre() { return ions_base::com_init; }

// The arrays of a record that the save and the read build around the state.
struct record_arrays {
  fview<double, 2> xk, ht, htm, htvel, gvel, taui;
  fview<double, 1> wk;
  fview<cplx_r, 2> c0, cm;
};

// The slots the save and the read share: k point, cell, cell thermostat, reference positions
// and their centre, positions, velocities, forces, ionic chains, multipliers and states.
cr::restart_data state_record(save_state& s, const record_arrays& a) {
  // The views in the record share memory with the run's state, so a read through them fills s
  // directly. The plain numbers are copies, which is why readfile_x moves the ones it needs back
  // afterwards.
  cr::restart_data d;
  d.acc = s.acc;
  d.nk = 1;
  d.xk = a.xk;
  d.wk = a.wk;
  d.ht = a.ht;
  d.htm = a.htm;
  d.htvel = a.htvel;
  d.gvel = a.gvel;
  d.xnhh0 = s.xnhh0;
  d.xnhhm = s.xnhhm;
  d.vnhh = s.vnhh;
  d.taui = a.taui;
  // The centre is a view on com_init itself, so a read replaces the run's reference centre.
  d.cdmi = fview<double, 1>(reference_centre().data(), 3);
  d.stau0 = s.taus;
  d.svel0 = s.vels;
  d.staum = s.tausm;
  d.svelm = s.velsm;
  d.force = s.fion;
  d.vnhp = s.vnhp;
  d.xnhp0 = s.xnhp0;
  d.xnhpm = s.xnhpm;
  d.nhpcl = s.nhpcl;
  d.nhpdim = s.nhpdim;
  d.lambda0 = s.lambda;
  d.lambdam = s.lambdam;
  d.c02 = a.c0;
  d.cm2 = a.cm;
  d.mat_z = s.mat_z;
  d.wfc = s.wfc;
  d.descla = cp_main_descla();
  return d;
}

}  // namespace

void set_eitot_x(fview<double, 2> eitot) {
  // Clearing the whole table first leaves the rows above a spin's own count at zero: with 5 and 3
  // states, rows 4 and 5 of column 2 stay 0.
  std::fill(eitot.data(), eitot.data() + eitot.size(), 0.0);
  const auto& ei = electrons_module::ei;
  for (int s = 1; s <= std::min<int>(eb::nspin, eitot.extent(2)); ++s)
    for (int i = 1; i <= eb::nupdwn[s - 1] && i <= eitot.extent(1); ++i)
      eitot(i, s) = ei.allocated() ? ei(i, s) : 0.0;
}

void set_evtot_x(fview<const cplx_r, 2> c0, fview<cplx_r, 2> ctot, fview<const double, 3> lambda,
                 const la_descriptor* descla, std::array<int, 2> iupdwn_tot,
                 std::array<int, 2> nupdwn_tot) {
  const int nudx = eb::nudx;
  std::vector<double> eig(static_cast<std::size_t>(std::max(nudx, 1)));
  farray<double, 2> full(std::max(nudx, 1), std::max(nudx, 1));
  // With counts 5 and 3 and ten columns in ctot, spin 2 is directed to columns 6 to 8, and columns
  // 9 and 10 keep these zeros.
  std::fill(ctot.data(), ctot.data() + ctot.size(), cplx_r(0.0, 0.0));
  for (int s = 1; s <= eb::nspin; ++s) {
    // collect_lambda communicates over the image, so its processes have to run this loop together.
    // full is refilled for each spin, and what lands in eig is dropped.
    cr::collect_lambda(full.view(),
                       fview<const double, 2>(&lambda(1, 1, s), lambda.extent(1), lambda.extent(2)),
                       descla[s - 1]);
    crot_gamma2(ctot, c0, gvecw::ngw, nupdwn_tot[s - 1], iupdwn_tot[s - 1], eb::first_updwn[s - 1],
                full.view(), nudx, eig);
  }
}

void writefile_x(save_state& s) {
  // A slot number below 1 turns the save off.
  if (cf::ndw < 1) return;
  const int nspin = eb::nspin, nat = ions_base::nat;
  farray<cplx_r, 2> c0 = expanded(s.c0), cm = expanded(s.cm);

  farray<double, 2> ht(3, 3), htm(3, 3), htvel(3, 3), gvel(3, 3);
  transpose3(s.h, ht.view());
  transpose3(s.hold, htm.view());
  transpose3(s.velh, htvel.view());
  // gvel goes out as zeros, and readfile_x likewise drops what comes back in that slot.
  gvel.fill(0.0);

  farray<double, 2> eitot(std::max(eb::nupdwn[0], 1), nspin);
  set_eitot_x(eitot.view());

  // The Kohn-Sham orbitals are only written with disk_io "high"; their counts always go into
  // the data file.
  const std::array<int, 2> iupdwn_tot{1, eb::nupdwn[0] + 1};
  // Starts count from 1: 5 and 3 states give starts 1 and 6. A run with one spin gets a count of 0
  // for the second.
  const std::array<int, 2> nupdwn_tot{eb::nupdwn[0], nspin == 2 ? eb::nupdwn[1] : 0};
  farray<cplx_r, 2> ctot;
  if (cf::disk_io_high) {
    // nupdwn(1) columns per spin: the spin-2 block is padded with zero states, so that every
    // spin's file holds the same band count.
    ctot.allocate(std::max<long>(c0.extent(1), 1), std::max(eb::nupdwn[0] * nspin, 1));
    set_evtot_x(c0.view(), ctot.view(), s.lambda, cp_main_descla(), iupdwn_tot, nupdwn_tot);
  }

  farray<double, 2> xk(3, 1);
  xk.fill(0.0);
  farray<double, 1> wk(1);
  wk(1) = 2.0;
  farray<double, 2> taui(3, std::max(nat, 1));
  if (ions_base::taui.allocated())
    std::copy(ions_base::taui.data(), ions_base::taui.data() + 3 * nat, taui.data());
  else
    taui.fill(0.0);
  cr::restart_data d = state_record(s, {.xk = xk.view(),
                                        .ht = ht.view(),
                                        .htm = htm.view(),
                                        .htvel = htvel.view(),
                                        .gvel = gvel.view(),
                                        .taui = taui.view(),
                                        .wk = wk.view(),
                                        .c0 = c0.view(),
                                        .cm = cm.view()});
  d.nfi = s.nfi;
  d.simtime = s.tps;
  d.occ0 = s.f;
  d.occm = s.f;
  d.xnhe0 = s.xnhe0;
  d.xnhem = s.xnhem;
  d.vnhe = s.vnhe;
  d.ekincm = s.ekincm;
  d.et = eitot.view();
  d.rho = s.rho;
  // The null view marks orbitals that were not computed. cp_writefile takes its states from ctot
  // under the same disk_io_high switch, so the two tests have to stay in step.
  d.ctot = ctot.allocated() ? ctot.view() : fview<cplx_r, 2>();
  d.iupdwn = eb::first_updwn;
  d.nupdwn = eb::nupdwn;
  d.iupdwn_tot = iupdwn_tot;
  d.nupdwn_tot = nupdwn_tot;
  cr::cp_writefile(cf::ndw, true, d);
}

void readfile_x(int mode, save_state& s) {
  const int nspin = eb::nspin, nat = ions_base::nat;
  if (mode == -1) {
    farray<double, 2> ht(3, 3), htm(3, 3), htvel(3, 3), gvel(3, 3);
    // Mode -1 restores just the cell and its thermostat. The file holds lattice vectors as rows,
    // hence the transposes back into the run's matrices.
    cr::cp_read_cell(cf::ndr, io_files::tmp_dir, true, ht.view(), htm.view(), htvel.view(),
                     gvel.view(), s.xnhh0, s.xnhhm, s.vnhh);
    transpose3(ht.view(), s.h);
    transpose3(htm.view(), s.hold);
    transpose3(htvel.view(), s.velh);
    return;
  }
  if (mode == 0) {
    // Mode 0 refreshes cm alone. Expanding first keeps the current values in columns the file does
    // not supply, and packed returns the result to the band group's layout.
    farray<cplx_r, 2> cm = expanded(s.cm);
    for (int is = 1; is <= nspin; ++is)
      cr::cp_read_wfc(cf::ndr, io_files::tmp_dir, 1, 1, is, nspin, cm.view(), "m");
    packed(cm.view(), s.cm);
    return;
  }

  // Occupations are read into a buffer of their own, because s.f may be overwritten only while
  // initval_done is false.
  farray<double, 1> occ(std::max<long>(s.f.extent(1), 1));
  occ.fill(0.0);
  farray<cplx_r, 2> c0 = expanded(s.c0), cm = expanded(s.cm);
  farray<double, 2> ht(3, 3), htm(3, 3), htvel(3, 3), gvel(3, 3), xk(3, 1);
  farray<double, 1> wk(1), b1(3), b2(3), b3(3);
  // The record needs memory for the reference positions even if the run has not allocated them
  // yet.
  if (!ions_base::taui.allocated()) ions_base::taui.allocate(3, std::max(nat, 1));
  cr::restart_data d = state_record(s, {.xk = xk.view(),
                                        .ht = ht.view(),
                                        .htm = htm.view(),
                                        .htvel = htvel.view(),
                                        .gvel = gvel.view(),
                                        .taui = ions_base::taui.view(),
                                        .wk = wk.view(),
                                        .c0 = c0.view(),
                                        .cm = cm.view()});
  d.occ0 = occ.view();
  d.occm = occ.view();
  d.b1 = b1.view();
  d.b2 = b2.view();
  d.b3 = b3.view();
  cr::cp_readfile(cf::ndr, true, d);
  // These numbers were read into the record, not into s. s.nfi must be set before replay_events,
  // which takes the restored step from it.
  s.nfi = d.nfi;
  s.tps = d.simtime;
  s.xnhe0 = d.xnhe0;
  s.xnhem = d.xnhem;
  s.vnhe = d.vnhe;
  s.ekincm = d.ekincm;

  // The autopilot events that fell due before the restored step, in order. A value the run
  // cannot take stops it here (the mailbox is not read yet).
  cp_autopilot::replay_events(s.nfi);

  if (!eb::initval_done && s.f.data() != nullptr)
    std::copy(occ.data(), occ.data() + std::min<long>(occ.size(), s.f.size()), s.f.data());
  // c0 and cm are local expanded copies, so without these two calls the restored states would be
  // lost.
  packed(c0.view(), s.c0);
  packed(cm.view(), s.cm);
}

}  // namespace sorvane::swirl
