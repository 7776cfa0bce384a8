/*
 * Turns a request for single states into density files, handling one state at a time.
 * ks_states_init stores the request in the module arrays and raises tksout, which both print
 * functions test first, so without a request they return before any work. print_states_of_run
 * supplies the columns of all states and hands them to print_all_states, which transforms a state
 * to real space, squares it, sums its charge over the processes and writes it. The request must be
 * set before printing and lasts until ks_states_closeup.
 */
#include "md/step/kohn_sham_states.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "datafile/xml_io_records.hpp"
#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "md/electrons/wave_ops.hpp"
#include "md/geometry/grid_packing.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "platform/text_basics.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/electrons_base.hpp"

namespace sorvane::kohn_sham_states {

// Drops an earlier request first, so an empty list, or counts that are all zero or negative,
// leaves tksout false and the arrays released. Otherwise a spin past the end of nprnks or with a
// negative count gets count 0. With counts 2 and 3 the index table is 3 by 2, and the unused entry
// of spin 1 stays 0.
void ks_states_init(int nspin, std::span<const int> nprnks, fview<const int, 2> iprnks) {
  ks_states_closeup();
  int m = 0;
  for (int c : nprnks) m = std::max(m, c);
  if (nprnks.empty() || m <= 0) return;
  tksout = true;
  n_ksout.allocate(nspin);
  indx_ksout.allocate(m, nspin);
  indx_ksout.fill(0);
  for (int is = 1; is <= nspin; ++is) {
    const int n = is <= static_cast<int>(nprnks.size()) ? std::max(nprnks[is - 1], 0) : 0;
    n_ksout(is) = n;
    for (int i = 1; i <= n; ++i) indx_ksout(i, is) = iprnks(i, is);
  }
}

void ks_states_closeup() {
  indx_ksout.deallocate();
  n_ksout.deallocate();
  tksout = false;
}

// With two spins, spin 2 and state 3 give KS_DW_3; with one spin the value of is has no effect.
std::string ks_file_name(int is, int k) {
  const std::string label = electrons_base::nspin == 2 ? (is == 1 ? "_UP_" : "_DW_") : "_";
  return "KS" + label + std::string(trim_trailing(int_to_char(k)));
}

void print_all_states(fview<const std::complex<double>, 2> cf, std::span<const int> iupdwn) {
  using cplx = std::complex<double>;
  if (!tksout) return;
  const bool io = io_roles.image_io;
  const int out = io_roles.out_unit;
  if (io) {
    listio::writel(out);
    edit::writef(out, "( \"   Khon Sham state\")");
    edit::writef(out, "( \"   ---------------\")");
  }
  const auto& d = fft_base::dffts;
  const int ngw = gvecw::ngw;
  std::vector<cplx> psi(static_cast<std::size_t>(std::max(d.nnr, 1)));
  std::vector<double> rho(static_cast<std::size_t>(std::max(d.nnr, 1)));
  // Multiplied as doubles, so the point count of a large grid cannot overflow int.
  const double points = double(d.nr1) * d.nr2 * d.nr3;
  // One state at a time: with task groups the wave transform takes one state per member, so the
  // whole-stick transform of the smooth grid stands in.
  const char* kind = d.use_tg ? "Smooth" : "Wave";
  const MPI_Comm comm = mp_bands::bgrp_comm != MPI_COMM_NULL ? mp_bands::bgrp_comm : MPI_COMM_WORLD;
  for (int is = 1; is <= electrons_base::nspin && is <= n_ksout.extent(1); ++is)
    for (int i = 1; i <= n_ksout(is); ++i) {
      const int k = indx_ksout(i, is);
      // Indices are stored unchecked, so one outside the spin's states is dropped here. The
      // processes must agree on this, because the collective sum below is skipped with it.
      if (k < 1 || k > electrons_base::nupdwn[is - 1]) continue;
      const std::string name = ks_file_name(is, k);
      // If spin 2 starts at column 5, its state 3 is column 5 + 3 - 1 = 7.
      const int col = iupdwn[is - 1] + k - 1;
      const std::span<const cplx> c(&cf(1, col), std::size_t(ngw));
      c2psi(psi, d.nnr, c, c, ngw, 1);
      invfft_x(kind, psi, d);
      std::fill(rho.begin(), rho.end(), 0.0);
      double charge = 0.0;
      for (int kz = 1; kz <= d.my_npp; ++kz)
        for (int y = 1; y <= d.nr2; ++y)
          for (int x = 1; x <= d.nr1; ++x) {
            // Rows are nr1x long in memory but only nr1 points are visited, so padding points keep
            // density 0.
            const std::size_t ir = std::size_t(x - 1) + std::size_t(y - 1) * d.nr1x +
                                   std::size_t(kz - 1) * d.plane_size;
            rho[ir] = psi[ir].real() * psi[ir].real();
            charge += rho[ir];
          }
      // Each process has summed its own planes only; the report divides the total by the point
      // count, giving the mean over the grid.
      MPI_Allreduce(MPI_IN_PLACE, &charge, 1, MPI_DOUBLE, MPI_SUM, comm);
      xml_io_base::write_rho_xml(name, fview<const double, 1>(rho.data(), d.nnr), d.nr1, d.nr2,
                                 d.nr3, d.nr1x, d.nr2x, d.plane_offset.span(), d.npp.span(), io,
                                 comm, mp_bands::bgrp_cross_comm);
      if (io)
        edit::writef(out, "(3X,A15,\" integrated charge : \",F14.5)", fixed_text(name, 256),
                     charge / points);
    }
}

void print_states_of_run() {
  if (!tksout) return;
  namespace wf = wavefunctions_module;
  const std::span<const int> iupdwn(electrons_base::first_updwn.data(), 2);
  if (mp_bands::nbgrp <= 1) {
    print_all_states(wf::c0_bgrp.view(), iupdwn);
    return;
  }
  // The expansion writes into its argument, so it works on a local array and leaves the run's
  // states as they were.
  farray<std::complex<double>, 2> c = wf::c0_bgrp;
  c_bgrp_expand_x(c.view());
  print_all_states(c.view(), iupdwn);
}

}  // namespace sorvane::kohn_sham_states
