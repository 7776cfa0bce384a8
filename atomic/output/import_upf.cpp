/*
 * Loads a pseudopotential file on the root process and makes its contents the shared atomic state
 * of every process. import_upf opens and parses the file, transfer checks the record and copies it
 * into the global arrays, and set_pawsetup fills the PAW dataset when there is one. A failure on
 * the root is kept in a record and raised by all processes together, since a root that stopped
 * alone would leave the others waiting in a broadcast. The state then travels in a fixed order:
 * sizes, allocation on the other processes, arrays.
 */
#include "atomic/output/import_upf.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "atomic/generation/atomic_paw.hpp"
#include "atomic/state/atomic_state.hpp"
#include "platform/file_units.hpp"
#include "pseudo/pseudo_types.hpp"
#include "pseudo/radial_grids.hpp"
#include "pseudo/upf_module.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

using namespace atomic_state;
using pseudo_types::pseudo_upf;

constexpr int upf_unit = 2;
constexpr double fpi = 4.0 * std::numbers::pi;

// A collective call: all processes must reach the same bc calls in the same order.
template <class V>
void bc(V& v) {
  mp::mp_bcast(v, io_roles.run_io_rank, mp_world::run_comm);
}
template <int R>
void bc_texts(farray<std::string, R>& a) {
  std::vector<std::string> v(a.begin(), a.end());
  bc(v);
  std::copy(v.begin(), v.end(), a.begin());
}

// A failure found on the root, raised on every process.
struct failure {
  std::string routine, message;
  int code = 0;
};
// The code goes first because the other processes need it to know whether the two texts follow.
// Code 0 means no failure.
void raise(failure& f) {
  bc(f.code);
  if (f.code == 0) return;
  bc(f.routine);
  bc(f.message);
  errore(f.routine, f.message, f.code);
}

}  // namespace

// Fills paw from the record u; paw must already be allocated for its projectors and mesh. Step 9
// has to stay last, because it computes the bare coefficients from paw itself.
void set_pawsetup(paw_type::paw_t& paw, const pseudo_upf& u) {
  const int nb = u.number_of_proj, mesh = u.mesh_size;
  // 1 - 3.
  paw.augfun.fill(0.0);
  paw.augmom.fill(0.0);
  paw.enl.fill(0.0);
  paw.rel = u.has_so ? 2 : 1;
  for (int i = 1; i <= nb; ++i) {
    paw.jj(i) = u.has_so ? u.jjj(i) : 0.0;
    paw.l(i) = u.lll(i);
    paw.ikk(i) = u.cutoff_radius_index(i);
    paw.oc(i) = u.paw.occupations(i);
    for (int k = 1; k <= mesh; ++k) {
      paw.aewfc(k, i) = u.ae_wfc(k, i);
      paw.pswfc(k, i) = u.ps_wfc(k, i);
      paw.proj(k, i) = u.beta(k, i);
      paw.aewfc_rel(k, i) = u.has_so ? u.paw.ae_wfc_rel(k, i) : 0.0;
    }
  }
  // 4, 5.
  for (int nb2 = 1; nb2 <= nb; ++nb2)
    for (int nb1 = 1; nb1 <= nb2; ++nb1) {
      // Pairs nb1 <= nb2 are packed column by column: (1,1), (1,2), (2,2), (1,3) are 1 to 4, and
      // (2,3) gives 3 * 2 / 2 + 2 = 5.
      const int ijv = nb2 * (nb2 - 1) / 2 + nb1;
      for (int L = 0; L <= u.paw.l_max_aug; ++L)
        for (int k = 1; k <= mesh; ++k)
          paw.augfun(k, nb1, nb2, L) = paw.augfun(k, nb2, nb1, L) = u.qfunc_by_l(k, ijv, L);
    }
  for (int L = 0; L <= u.paw.l_max_aug; ++L)
    for (int j = 1; j <= nb; ++j)
      for (int i = 1; i <= nb; ++i) paw.augmom(i, j, L) = u.paw.multipoles(i, j, L);
  // 6, 7.
  const auto& g = *u.grid;
  for (int k = 1; k <= mesh; ++k) {
    const double r2 = g.r(k) * g.r(k);
    // The core densities of the record are per volume, and 4 pi r^2 turns them into radial
    // charges; rho_atom is copied without the factor.
    paw.aeccharge(k) = u.paw.ae_nlcc(k) * fpi * r2;
    paw.psccharge(k) = u.core_charge(k) * fpi * r2;
    paw.pscharge(k) = u.rho_atom(k);
    paw.aeloc(k) = u.paw.ae_vloc(k);
    paw.psloc(k) = u.vloc(k);
  }
  // Cleared so that no old kinetic part is in paw when step 9 hands it over.
  paw.kdiff.fill(0.0);
  for (int j = 1; j <= nb; ++j)
    for (int i = 1; i <= nb; ++i) paw.dion(i, j) = u.dij(i, j);
  // 8.
  paw.nwfc = nb;
  paw.symbol = u.element;
  paw.nlcc = u.core_correction;
  paw.irmax = u.kkbeta;
  paw.lmax = u.l_max;
  paw.zval = u.z_valence;
  paw.z = u.zmesh;
  paw.rmatch_augfun = u.paw.cutoff_r;
  radial_grids::radial_grid_copy(g, paw.grid);
  paw.grid.mesh = mesh;
  // 9. The kinetic part of the bare coefficients.
  farray<double, 2> p(atomic_state::nwfs_max, atomic_state::nwfs_max);
  atomic_paw::compute_nonlocal_coeff_ion(p.view(), paw);
  // By this difference p + kdiff gives back the coefficients dij of the record.
  for (int j = 1; j <= nb; ++j)
    for (int i = 1; i <= nb; ++i) paw.kdiff(i, j) = u.dij(i, j) - p(i, j);
}

namespace {

// Steps 4-13 on the root: the record into the state.
void transfer(pseudo_upf& u, const radial_grids::radial_grid_type& g, std::string& dft,
              failure& f) {
  // The checks up to l_max come before any write to the state, so a file refused there leaves it
  // as it was. A failure is handed back in f and not raised, because this runs on the root alone.
  const std::string file = std::string(trim_trailing(file_pseudo));
  // A bare Coulomb file carries no local potential (nor projectors) to test.
  if (u.is_coulomb) {
    f = {"import_upf", "bare Coulomb potential (type 1/r) in " + file + ": nothing to test", 1};
    return;
  }
  const int mesh = g.mesh;
  if (u.number_of_proj > nwfs_max || u.number_of_wfc > nwfs_max) {
    f = {"import_upf", "too many projectors or wavefunctions in " + file,
         std::max(u.number_of_proj, u.number_of_wfc)};
    return;
  }
  if (u.l_max > lmaxx) {
    f = {"import_upf", "l_max of " + file + " above " + std::to_string(lmaxx), u.l_max};
    return;
  }

  // 4-5.
  nlcc = u.core_correction;
  zval = u.z_valence;
  dft = std::string(trim_trailing(u.functional));
  const std::string type = std::string(trim_trailing(u.pseudo_type));
  pseudotype = type == "NC" || type == "SL" ? 2 : 3;
  lpaw = u.is_paw;
  etots = u.total_psenergy;
  lmax = u.l_max;

  // 6. The grid, with every derived array.
  radial_grids::deallocate_radial_grid(grid);
  radial_grids::allocate_radial_grid(grid, mesh);
  grid.mesh = mesh;
  for (int i = 1; i <= mesh; ++i) {
    const double r = g.r(i);
    grid.r(i) = r;
    grid.rab(i) = g.rab(i);
    grid.r2(i) = r * r;
    grid.sqr(i) = std::sqrt(r);
    grid.inv_r(i) = 1.0 / r;
    grid.inv_r2(i) = 1.0 / (r * r);
    grid.inv_r3(i) = 1.0 / (r * r * r);
  }

  // 7. The logarithmic form r(i) = exp(xmin + (i-1) dx) / zmesh, or its shifted form.
  if (u.has_so) {
    grid.dx = u.dx;
    grid.zmesh = u.zmesh;
    grid.xmin = u.xmin;
    grid.rmax = std::exp(grid.xmin + (mesh - 1) * grid.dx) / grid.zmesh;
  } else if (grid.r(1) > 0.0) {
    // The last and first points are mesh - 1 steps of dx apart in ln r, and r(1) = exp(xmin) / zed
    // gives xmin.
    grid.dx = std::log(grid.r(mesh) / grid.r(1)) / (mesh - 1);
    grid.xmin = std::log(zed * grid.r(1));
    grid.zmesh = zed;
    grid.rmax = grid.r(mesh);
  } else {
    // The shifted form is r(i) = a (exp((i-1) dx) - 1) with a = exp(xmin) / zed. Then (r3 - r2) /
    // r2 = exp(dx) and r2^2 / (r3 - 2 r2) = a: r2 = 1 and r3 = 3 give exp(dx) = 2 and a = 1.
    grid.dx = std::log((grid.r(3) - grid.r(2)) / grid.r(2));
    grid.xmin = std::log(zed * grid.r(2) * grid.r(2) / (grid.r(3) - 2.0 * grid.r(2)));
    grid.zmesh = zed;
    grid.rmax = grid.r(mesh);
  }
  // Written as a negated <= so that a NaN from the logarithms also fails. In the spin-orbit case
  // rmax was built with the file's zmesh, so a zed that does not match it is refused here.
  if (!(std::abs(std::exp(grid.xmin + (mesh - 1) * grid.dx) / zed - grid.rmax) <= 1e-6)) {
    f = {"read_pseudoup", "mesh not supported", 1};
    return;
  }

  // 8-9. Projectors.
  nproj = u.number_of_proj;
  nwfs = u.number_of_wfc;
  jjs = 0.0;
  for (int k = 1; k <= nproj; ++k) {
    lls(k) = u.lll(k);
    if (u.has_so) jjs(k) = u.jjj(k);
    ikk(k) = u.cutoff_radius_index(k);
    els(k) = u.beta_label(k);
    rcut(k) = u.rcut(k);
    rcutus(k) = u.rcut_us(k);
    for (int n = 1; n <= mesh; ++n) beta_ps(n, k) = u.beta(n, k);
    for (int j = 1; j <= nproj; ++j) bmat(j, k) = u.dij(j, k);
  }

  // 10. Augmentation.
  qq = 0.0;
  qfunc = 0.0;
  if (pseudotype == 3) {
    for (int mb = 1; mb <= nproj; ++mb)
      for (int nb = 1; nb <= nproj; ++nb) qq(nb, mb) = u.qqq(nb, mb);
    // Allocated when first needed and then kept; the last index is the multipole, from 0 to 6.
    if (u.q_with_l && qfunc_ps.size() == 0)
      qfunc_ps = farray<double, 4>(ndmx, nwfs_max, nwfs_max, fbounds(0, 6));
    for (int mb = 1; mb <= nproj; ++mb) {
      for (int nb = 1; nb <= mb; ++nb) {
        const int ijv = mb * (mb - 1) / 2 + nb;
        if (!u.q_with_l) {
          for (int n = 1; n <= mesh; ++n) qfunc(n, nb, mb) = qfunc(n, mb, nb) = u.qfunc(n, ijv);
          which_augfun = "AE";
        } else {
          for (int l = std::abs(lls(nb) - lls(mb)); l <= lls(nb) + lls(mb); ++l)
            for (int n = 1; n <= mesh; ++n)
              qfunc_ps(n, nb, mb, l) = qfunc_ps(n, mb, nb, l) = u.qfunc_by_l(n, ijv, l);
          // qfunc has no multipole index, so it takes the L = 0 functions; the full set is in
          // qfunc_ps.
          for (int n = 1; n <= mesh; ++n)
            qfunc(n, nb, mb) = qfunc(n, mb, nb) = u.qfunc_by_l(n, ijv, 0);
          which_augfun = "PSQ";
        }
      }
    }
  }

  // 11-13. Charges, wavefunctions, local potential.
  rho_core = 0.0;
  if (nlcc)
    for (int n = 1; n <= mesh; ++n) rho_core(n) = u.core_charge(n) * fpi * grid.r2(n);
  rho_ps = 0.0;
  for (int n = 1; n <= mesh; ++n) rho_ps(n, 1) = u.rho_atom(n);
  if (u.has_wfc) {
    lsave_wfc = true;
    for (int k = 1; k <= nproj; ++k)
      for (int n = 1; n <= mesh; ++n) {
        phi_ps(n, k) = u.ps_wfc(n, k);
        psi_gen(n, k) = u.ae_wfc(n, k);
      }
  }
  lloc = -1;
  for (int n = 1; n <= mesh; ++n) vloc_ps(n) = u.vloc(n);

  // 14. The PAW dataset.
  if (lpaw) {
    // The shape name of the dataset replaces the AE or PSQ set above, which is why import_upf
    // tests lpaw as well as PSQ before it broadcasts qfunc_ps.
    which_augfun = fixed_text(fixed_text(u.paw.shape, 12), 20);
    which_augfun = std::string(trim_trailing(which_augfun));
    rmatch_augfun = u.paw.cutoff_r;
    paw_type::deallocate_pseudo_paw(pawset);
    paw_type::nullify_pseudo_paw(pawset);
    paw_type::allocate_pseudo_paw(pawset, mesh, nproj, lmax);
    radial_grids::allocate_radial_grid(pawset.grid, mesh);
    set_pawsetup(pawset, u);
  }
}

// Every process takes the root's PAW dataset.
void bcast_pawset() {
  paw_type::paw_t& p = pawset;
  int mesh = p.grid.mesh, nb = p.nwfc, lm = p.lmax;
  // The sizes travel before anything else: the other processes allocate with them, and the
  // broadcasts below need arrays of equal shape. The root skips the allocation, which would
  // discard the dataset it has just filled.
  bc(mesh), bc(nb), bc(lm);
  if (!io_roles.run_io) {
    paw_type::deallocate_pseudo_paw(p);
    paw_type::nullify_pseudo_paw(p);
    paw_type::allocate_pseudo_paw(p, mesh, nb, lm);
    radial_grids::allocate_radial_grid(p.grid, mesh);
    p.grid.mesh = mesh;
  }
  bc(p.symbol), bc(p.zval), bc(p.z), bc(p.dft), bc(p.rmatch_augfun), bc(p.nlcc), bc(p.nwfc);
  bc(p.lmax), bc(p.rel), bc(p.irmax);
  bc(p.grid.dx), bc(p.grid.xmin), bc(p.grid.zmesh), bc(p.grid.rmax);
  for (auto* a : {&p.grid.r, &p.grid.r2, &p.grid.rab, &p.grid.sqr, &p.grid.inv_r, &p.grid.inv_r2,
                  &p.grid.inv_r3})
    mp::mp_bcast(a->view(), io_roles.run_io_rank, mp_world::run_comm);
  bc(p.l), bc(p.ikk), bc(p.oc), bc(p.enl), bc(p.jj), bc(p.rcutus), bc(p.aewfc), bc(p.aewfc_rel);
  bc(p.pswfc), bc(p.proj), bc(p.augfun), bc(p.augmom), bc(p.aeccharge), bc(p.psccharge);
  bc(p.pscharge), bc(p.aeloc), bc(p.psloc), bc(p.kdiff), bc(p.dion);
  bc_texts(p.els);
}

}  // namespace

void import_upf() {
  constexpr std::string_view routine = "import_upf";
  const std::string file = std::string(trim_trailing(file_pseudo));
  failure f;

  // 1-2.
  if (io_roles.run_io) {
    file_units::open_spec spec;
    spec.file = file;
    spec.status = "old";
    spec.form = "formatted";
    f.code = file_units::open(upf_unit, spec);
    if (f.code != 0) f = {std::string(routine), "open error on file " + file, std::abs(f.code)};
  }
  raise(f);

  // 3-15 on the root.
  std::string dft;
  if (io_roles.run_io) {
    pseudo_upf u;
    pseudo_types::nullify_pseudo_upf(u);
    radial_grids::radial_grid_type g;
    radial_grids::nullify_radial_grid(g);
    int status = 0;
    upf_module::read_upf(u, g, status, upf_unit);
    // Closed before the status is tested, so the unit is released after a failed read too.
    file_units::close(upf_unit);
    if (status > 0) {
      f = {std::string(routine), "reading pseudo upf", status};
    } else {
      transfer(u, g, dft, f);
    }
    pseudo_types::deallocate_pseudo_upf(u);
    radial_grids::deallocate_radial_grid(g);
  }
  raise(f);

  // Every process takes the root's state.
  bc(dft);
  // Until the broadcast the name is known on the root alone; each process then sets its own
  // functional from it.
  funct::set_dft_from_name(dft);
  bc(nlcc), bc(zval), bc(pseudotype), bc(lpaw), bc(etots), bc(lmax), bc(nproj), bc(nwfs);
  int mesh = grid.mesh;
  bc(mesh);
  if (!io_roles.run_io) {
    radial_grids::deallocate_radial_grid(grid);
    radial_grids::allocate_radial_grid(grid, mesh);
    grid.mesh = mesh;
  }
  bc(grid.dx), bc(grid.xmin), bc(grid.zmesh), bc(grid.rmax);
  for (auto* a : {&grid.r, &grid.r2, &grid.rab, &grid.sqr, &grid.inv_r, &grid.inv_r2, &grid.inv_r3})
    mp::mp_bcast(a->view(), io_roles.run_io_rank, mp_world::run_comm);
  bc(lls), bc(jjs), bc(ikk), bc_texts(els), bc(rcut), bc(rcutus), bc(beta_ps), bc(bmat);
  bc(qq), bc(qfunc), bc(which_augfun), bc(rho_core), bc(rho_ps), bc(lsave_wfc);
  bc(phi_ps), bc(psi_gen), bc(lloc), bc(vloc_ps);
  bc(rmatch_augfun);
  if (lpaw) bcast_pawset();
  // The record with q_with_l exists on the root alone, so the need for qfunc_ps is told from flags
  // that were broadcast above and are equal everywhere.
  if (pseudotype == 3 && (lpaw || trim_trailing(which_augfun) == "PSQ")) {
    if (qfunc_ps.size() == 0) qfunc_ps = farray<double, 4>(ndmx, nwfs_max, nwfs_max, fbounds(0, 6));
    bc(qfunc_ps);
  }
}

}  // namespace sorvane
