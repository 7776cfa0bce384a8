/*
 * Prints two reports on unit 6: a summary of the run's settings and the list of its timers. The
 * summary reads the shared state in cond_state and the spin modules and changes none of it, so the
 * input and the counts of each region must be set before the call. It goes from run mode to spin,
 * grid, energies and k points, then through the regions with two table helpers. The timer list is
 * meant for the root process, so the others lose their unit 6 first.
 */
#include "transport/cond_reports.hpp"

#include <span>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp_world.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "transport/cond_state.hpp"

namespace sorvane::cond_reports {

namespace cs = cond_state;

namespace {

// Prints one line per orbital, then one line per slab with a one-digit crossing flag for each
// orbital. z needs nrz + 1 entries, because slab k lies between z(k) and z(k + 1).
void orbital_and_slab_tables(int norb, int nrz, const farray<int, 2>& tblm,
                             const farray<double, 2>& taunew, const farray<double, 1>& z,
                             const farray<int, 2>& cros) {
  edit::writef(6, "(6x,'iorb      type   ibeta   ang. mom.',3x,'m       position (alat)')");
  for (int i = 1; i <= norb; ++i)
    edit::writef(6, "(5x,i4,4x,i5,5x,i3,6x,i3,6x,i3,'   taunew(',i4,')=(',3f8.4,')')", i,
                 tblm(1, i), tblm(2, i), tblm(3, i), tblm(4, i), i, taunew(1, i), taunew(2, i),
                 taunew(3, i));
  // A slab line has room for 80 flags (80i1), so with 81 or more orbitals the slab table is left
  // out and only the orbital table appears.
  if (norb > 80) return;
  edit::writef(6, "(4x,'k slab',3x,' z(k)  z(k+1)',5x,'crossing(iorb=1,norb)')");
  for (int k = 1; k <= nrz; ++k) {
    std::vector<int> row(norb);
    for (int i = 1; i <= norb; ++i) row[i - 1] = cros(i, k);
    // The third number, which has no heading of its own, is the slab's thickness: z(k) = 0.25 and
    // z(k + 1) = 0.75 give 0.2500, 0.7500 and 0.5000.
    edit::writef(6, "(2x,i3,2x,3f7.4,3x,80i1)", k, z(k), z(k + 1), z(k + 1) - z(k),
                 std::span<const int>(row));
  }
}

// norbf comes from the shared state and not from an argument, so it is the same for both leads and
// the scattering region.
void lead_block(int nocros, int noins, int norb, int nrz, const farray<int, 2>& tblm,
                const farray<double, 2>& taunew, const farray<double, 1>& z,
                const farray<int, 2>& cros) {
  edit::writef(6,
               "(/,5x,'nocros                   = ',i12,/,5x,'noins                    = ',i12,"
               "/,5x,'norb                     = ',i12,/,5x,'norbf                    = ',i12,"
               "/,5x,'nrz                      = ',i12,/,5x)",
               nocros, noins, norb, cs::norbf, nrz);
  orbital_and_slab_tables(norb, nrz, tblm, taunew, z, cros);
}

}  // namespace

void cond_out() {
  edit::writef(6, "('----- General information -----')");
  edit::writef(6, "(a)", std::string());
  // ikind selects more than the title: 0 prints one lead, 1 one lead standing for both, 2 both
  // leads, and a value above 0 also the scattering region.
  if (cs::ikind == 0) edit::writef(6, "('----- Complex band structure calculation -----')");
  if (cs::ikind == 1) edit::writef(6, "('--- T calc. with identical leads (ikind=1) --- ')");
  if (cs::ikind == 2) edit::writef(6, "('--- T calc. with different leads (i2) --- ')");
  const int nspin = spin_layout::nspin;
  if (nspin == 2) edit::writef(6, "(/,9x, 'LSDA calculations, spin index =',i6)", cs::iofspin);
  if (nspin == 4) {
    if (!noncollin_module::lspinorb)
      edit::writef(6, "(/,9x, 'Noncollinear calculations')");
    else if (!noncollin_module::domag)
      edit::writef(6, "(5X, \"Non magnetic calculation with spin-orbit\",/)");
    else
      edit::writef(6, "(5X, \"Noncollinear calculation with spin-orbit\",/)");
  }
  edit::writef(6,
               "(/,5x,'nrx                       = ',i12,/,5x,'nry                       = ',i12,"
               "/,5x,'nz1                       = ',i12,/,5x)",
               cs::nrx, cs::nry, cs::nz1);
  edit::writef(6,
               "(/,5x,'energy0               = ',1pe15.1,/,5x,'denergy               = ',1pe15.1,"
               "/,5x,'nenergy               = ',i10,/,5x,'ecut2d                = ',1pe15.1,/,5x,"
               "'ewind                 = ',1pe15.1,/,5x,'epsproj               = ',1pe15.1,/,5x)",
               cs::energy0, cs::denergy, cs::nenergy, cs::ecut2d, cs::ewind, cs::epsproj);
  edit::writef(6, "(/5x,\"number of k_|| points=\",i5)", cs::nkpts);
  edit::writef(6, "(23x,\"cryst. coord. \")");
  for (int ik = 1; ik <= cs::nkpts; ++ik)
    edit::writef(6, "(8x,\"k(\",i5,\") = (\",2f12.7,\"), wk =\",f12.7)", ik, cs::xyk(1, ik),
                 cs::xyk(2, ik), cs::wkpt(ik));
  // The table above lists the full set of k points; this line tells which part of it is computed,
  // for example k(3) to k(8) of 10 when start_k is 3 and last_k is 8.
  if (cs::start_k > 1 || cs::last_k < cs::nkpts)
    edit::writef(6, "(5x,\"WARNING: computing from k(\",i5,\") to k(\",i5,\")\"/)", cs::start_k,
                 cs::last_k);
  if (cs::ikind == 1)
    edit::writef(6, "('----- Information about left/right lead -----')");
  else
    edit::writef(6, "('----- Information about left lead ----- ')");
  lead_block(cs::nocrosl, cs::noinsl, cs::norbl, cs::nrzl, cs::tblml, cs::taunewl, cs::zl,
             cs::crosl);
  if (cs::ikind == 2) {
    edit::writef(6, "('----- Information about right lead -----')");
    lead_block(cs::nocrosr, cs::noinsr, cs::norbr, cs::nrzr, cs::tblmr, cs::taunewr, cs::zr,
               cs::crosr);
  }
  if (cs::ikind > 0) {
    edit::writef(6, "('----- Information about scattering region -----')");
    edit::writef(6,
                 "(/,5x,'noins                    = ',i12,/,5x,'norb                     = ',i12,"
                 "/,5x,'norbf                    = ',i12,/,5x,'nrz                      = ',i12,"
                 "/,5x)",
                 cs::noinss, cs::norbs, cs::norbf, cs::nrzs);
    orbital_and_slab_tables(cs::norbs, cs::nrzs, cs::tblms, cs::taunews, cs::zs, cs::cross);
  }
}

void print_clock_ballistra() {
  // The redirection must come before the first write below. It is not undone here, so later output
  // of a non-root process on unit 6 is dropped too.
  if (mp_world::world_rank != mp_world::world_root) {
    file_units::open_spec spec;
    spec.file = "/dev/null";
    spec.status = "unknown";
    spec.form = "formatted";
    file_units::open(6, spec);
  }
  const std::string empty;
  edit::writef(6, "(a)", empty);
  for (const char* c : {"BALLISTRA", "init", "poten", "local"}) print_clock(c);
  edit::writef(6, "(a)", empty);
  for (const char* c :
       {"scatter_forw", "integrals", "scatter", "rotatef", "rotateb", "scatter_back"})
    print_clock(c);
  edit::writef(6, "(a)", empty);
  for (const char* c : {"compbs", "compbs_2"}) print_clock(c);
  edit::writef(6, "(a)", empty);
  // A pure band structure run (ikind 0) has no transmission step, so its timers are left out.
  if (cs::ikind > 0)
    for (const char* c : {"transmit", "set_ls", "solve_ls"}) print_clock(c);
}

}  // namespace sorvane::cond_reports
