/*
 * Gathers the density on one process, takes its charge, dipole and second moment about the centre
 * of the ionic charge, and combines them with the same moments of the ions into two energy terms.
 * makov_payne checks the lattice, calls makov_payne_analysis on every process and prints the
 * result on the I/O process. Within the analysis the collective calls come first, and the
 * processes that do not report leave with zeroed values after them. The electronic moments are
 * kept as moments of a positive density, so their sign is turned when they are combined with the
 * ions or printed.
 */
#include "md/step/makov_payne.hpp"

#include <cmath>
#include <vector>

#include "fft/fft_base.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

constexpr double madelung_sc = 2.8373;  // Madelung constant of the simple cubic lattice

MPI_Comm image() {
  return mp_images::image_comm != MPI_COMM_NULL ? mp_images::image_comm : MPI_COMM_WORLD;
}

// One spin of the density gathered plane after plane on the band group's I/O process.
void gather_planes(fview<const double, 2> rhor, int spin, std::vector<double>& whole, bool root,
                   int root_rank) {
  const auto& d = fft_base::dfft_dense;
  const MPI_Comm comm = mp_bands::bgrp_comm != MPI_COMM_NULL ? mp_bands::bgrp_comm : image();
  int nproc = 1;
  MPI_Comm_size(comm, &nproc);
  std::vector<int> counts(nproc), displs(nproc);
  // Whole planes are sent, padding included. With 3, 3 and 2 planes of 100 points the counts are
  // 300, 300 and 200 and the offsets 0, 300 and 600, so the planes land in rank order.
  for (int p = 0; p < nproc; ++p) counts[p] = d.npp(p + 1) * d.plane_size;
  for (int p = 1; p < nproc; ++p) displs[p] = displs[p - 1] + counts[p - 1];
  int me = 0;
  MPI_Comm_rank(comm, &me);
  const int ierr =
      MPI_Gatherv(&rhor(1, spin), counts[me], MPI_DOUBLE, root ? whole.data() : nullptr,
                  counts.data(), displs.data(), MPI_DOUBLE, root_rank, comm);
  if (ierr > 0) errore("mpi_gatherv", "ierr<>0", ierr);
}

// x - alat round(x / alat), halves away from zero.
double nearest_image(double x, double alat) { return x - alat * std::round(x / alat); }

}  // namespace

makov_payne_values makov_payne_analysis(fview<const double, 2> rhor, fview<const double, 2> tau0) {
  namespace ib = ions_base;
  makov_payne_values v;
  const auto& d = fft_base::dfft_dense;
  const int nat = ib::nat, nspin = electrons_base::nspin;
  const double alat = cell_base::alat;

  // The band group of the I/O process gathers; its rank in the band group is the gather root.
  int bg_rank = 0;
  const MPI_Comm comm = mp_bands::bgrp_comm != MPI_COMM_NULL ? mp_bands::bgrp_comm : image();
  MPI_Comm_rank(comm, &bg_rank);
  // The I/O process offers its own rank and the others offer 0, so the maximum is its rank in its
  // own band group and 0 in the other groups. With the I/O process at rank 2 of four, the values
  // 0, 0, 2, 0 give 2.
  int root_rank = io_roles.image_io ? bg_rank : 0;
  const bool root = io_roles.image_io;
  // Every member of the band group learns the rank of the I/O process within it (0 elsewhere).
  MPI_Allreduce(MPI_IN_PLACE, &root_rank, 1, MPI_INT, MPI_MAX, comm);

  // Every band group holds the whole density and gathers it on its own root.
  const bool gathers = bg_rank == root_rank;
  // Widened to long before multiplying, so a large grid does not overflow int. Planes beyond the
  // gathered ones keep the initial 0.
  const long n_all = long(d.plane_size) * d.nr3x;
  std::vector<double> whole(gathers ? static_cast<std::size_t>(n_all) : 0, 0.0);
  std::vector<double> second(gathers && nspin == 2 ? static_cast<std::size_t>(n_all) : 0, 0.0);
  mp::mp_barrier(image());
  gather_planes(rhor, 1, whole, gathers, root_rank);
  if (nspin == 2) {
    mp::mp_barrier(image());
    gather_planes(rhor, 2, second, gathers, root_rank);
  }
  // The return must stay below the gathers: they are collective, and a process leaving earlier
  // would keep the others waiting. Roots of other band groups drop what they gathered here.
  if (!root) return v;
  if (nspin == 2)
    for (long n = 0; n < n_all; ++n) whole[n] += second[n];

  // The centre of the valence charge of the ions (the charges truncated to integers).
  std::vector<double> zi(static_cast<std::size_t>(nat));
  std::vector<std::array<double, 3>> tau(static_cast<std::size_t>(nat));
  double ztot = 0.0;
  for (int a = 1; a <= nat; ++a) {
    // ind_srt leads from the species order of tau0 to the index that ityp expects, so zi(a)
    // belongs to column a of tau0. A valence charge of 5.9 would count as 5.
    zi[a - 1] = double(int(ib::zv[ib::ityp(ib::ind_srt(a)) - 1]));
    ztot += zi[a - 1];
    for (int k = 0; k < 3; ++k) tau[a - 1][k] = tau0(k + 1, a);
  }
  // ztot divides the centre below; with no atoms it is 0 and ends up here.
  if (!(ztot > 0.0)) errore(" makov_payne ", " the ions carry no valence charge ", 1);
  for (int a = 0; a < nat; ++a)
    for (int k = 0; k < 3; ++k) v.r0[k] += zi[a] * tau[a][k] / ztot;
  // Needs the finished centre, hence a second pass. Charges 6 and 2 at x = 0 and 4 give R0 = 1 and
  // shifted positions -1 and 3, so the dipole is -6 + 6 = 0 and the second moment 6 + 18 = 24.
  // About this centre the ionic dipole always vanishes up to rounding.
  for (int a = 0; a < nat; ++a) {
    double r2 = 0.0;
    for (int k = 0; k < 3; ++k) {
      tau[a][k] -= v.r0[k];
      v.d_ion[k] += zi[a] * tau[a][k];
      r2 += tau[a][k] * tau[a][k];
    }
    v.q_ion += zi[a] * r2;
  }

  // The whole nr1x x nr2x x nr3x grid about R0; the points beyond the grid hold no density.
  const int n1 = d.nr1x, n2 = d.nr2x, n3 = d.nr3x;
  std::vector<double> x(n1), y(n2), z(n3);
  // Coordinates are folded to the image nearest R0, so a molecule cut by the cell boundary is seen
  // whole. With alat 10 and R0 at 1, a point at 8 lies at 7 and becomes -3.
  for (int i = 0; i < n1; ++i) x[i] = nearest_image(i * (1.0 / n1) * alat - v.r0[0], alat);
  for (int j = 0; j < n2; ++j) y[j] = nearest_image(j * (1.0 / n2) * alat - v.r0[1], alat);
  for (int k = 0; k < n3; ++k) z[k] = nearest_image(k * (1.0 / n3) * alat - v.r0[2], alat);
  // s0 collects the density, s1 to s3 its first moments along x, y and z, and s4 its moment with
  // the squared distance from R0.
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
  for (int i = 0; i < n1; ++i)
    for (int j = 0; j < n2; ++j)
      for (int k = 0; k < n3; ++k) {
        const bool inside = i < d.nr1 && j < d.nr2 && k < d.nr3;
        const double r =
            inside ? whole[std::size_t(i) + std::size_t(j) * d.nr1x + std::size_t(k) * d.plane_size]
                   : 0.0;
        s0 += r;
        s1 += r * x[i];
        s2 += r * y[j];
        s3 += r * z[k];
        s4 += r * (z[k] * z[k] + x[i] * x[i] + y[j] * y[j]);
      }
  // Volume given to one point of the loops, applied once to the finished sums: a cube of side 10
  // with 50 points a side gives 1000 / 125000 = 0.008.
  const double w = alat * alat * alat / (double(n1) * n2 * n3);
  v.electrons = w * s0;
  v.d_el = {w * s1, w * s2, w * s3};
  v.q_el = w * s4;
  // Positive when electrons are missing: ionic charge 8 with 7 electrons gives +1.
  v.charge = ztot - v.electrons;
  for (int k = 0; k < 3; ++k) v.d_tot[k] = v.d_ion[k] - v.d_el[k];
  v.q_tot = v.q_ion - v.q_el;
  const double dip2 = v.d_tot[0] * v.d_tot[0] + v.d_tot[1] * v.d_tot[1] + v.d_tot[2] * v.d_tot[2];
  // Quadratic in the charge, so its sign does not matter and a neutral system gives 0. Charge 1 in
  // a cube of side 20 gives 2.8373 / 20 / 2 = 0.0709 hartree.
  v.e1 = madelung_sc / alat * v.charge * v.charge * 0.5;
  // For a neutral system only the dipole part is left and e2 is negative or zero. The report
  // subtracts e2, so the dipole then raises the corrected energy.
  v.e2 = (v.charge * v.q_tot - dip2) * 2.0943951023931953 / (alat * alat * alat);
  return v;
}

void makov_payne(double etot, fview<const double, 2> rhor, fview<const double, 2> tau0) {
  const bool io = io_roles.image_io;
  const int out = io_roles.out_unit;
  // The Madelung constant, the volume alat cubed and the folding along each axis hold for a simple
  // cubic cell only. The test comes before any collective call and does not depend on the I/O
  // role, so the processes leave together.
  if (cell_base::ibrav != 1) {
    if (io) listio::writel(out, " WARNING Makov-Payne implemented in swirl only when ibrav=1 ");
    return;
  }
  const makov_payne_values v = makov_payne_analysis(rhor, tau0);
  if (!io) return;
  const auto& de = v.d_el;
  const auto& di = v.d_ion;
  const auto& dt = v.d_tot;
  listio::writel(out, "total charge of the system ", v.charge);
  edit::writef(out, "(/,5X,'charge density inside the ','Wigner-Seitz cell:',F14.8,' el.')",
               v.electrons);
  edit::writef(out, "(/,5X,'reference position (R0):',5X,3F14.8,' bohr')", v.r0[0], v.r0[1],
               v.r0[2]);
  edit::writef(out, "(/,5X,'Dipole moments (with respect to x0):')");
  const char* dip = "(5X,A,3F10.4,' au,  ',3F10.4,' Debye')";
  // The electronic moments change sign here, so the electronic and ionic lines add up to the total
  // line.
  edit::writef(out, dip, "Elect", -de[0], -de[1], -de[2], -au_debye * de[0], -au_debye * de[1],
               -au_debye * de[2]);
  edit::writef(out, dip, "Ionic", di[0], di[1], di[2], au_debye * di[0], au_debye * di[1],
               au_debye * di[2]);
  edit::writef(out, dip, "Total", dt[0], dt[1], dt[2], au_debye * dt[0], au_debye * dt[1],
               au_debye * dt[2]);
  edit::writef(out, "(/,5X,'Electrons quadrupole moment',F20.8,' a.u.')", -v.q_el);
  edit::writef(out, "(5X,'     Ions quadrupole moment',F20.8,' a.u.')", v.q_ion);
  edit::writef(out, "(5X,'    Total quadrupole moment',F20.8,' a.u.')", v.q_tot);
  edit::writef(out, "(/,5X,'*********    MAKOV-PAYNE CORRECTION    *********')");
  edit::writef(out,
               "(/,5X,'Makov-Payne correction ',F14.8,' a.u. = ',F6.3,' eV (1st order, 1/a0)')",
               v.e1, autoev * v.e1);
  // Printed with the sign it has in the correction, so this line and the first-order line sum to
  // the total: 0.0709 and an e2 of 0.0009 give 0.0700.
  edit::writef(out, "(5X,23X,F14.8,' a.u. = ',F6.3,' eV (2nd order, 1/a0^3)')", -v.e2,
               -autoev * v.e2);
  edit::writef(out, "(5X,23X,F14.8,' a.u. = ',F6.3,' eV (total)')", v.e1 - v.e2,
               autoev * (v.e1 - v.e2));
  edit::writef(out, "(/,5X,'corrected Total energy = ',F14.8,' a.u.')", (v.e1 + etot) - v.e2);
}

}  // namespace sorvane
