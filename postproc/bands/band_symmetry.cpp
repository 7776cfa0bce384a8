// Band symmetry classification: the driver, the small group of k, the group tables and the
// writers of the ".rap" file and the report.
#include "postproc/bands/band_symmetry.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/constants.hpp"
#include "numeric/lattice_vectors.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "postproc/bands/bands_kpoints.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/double_group_classes.hpp"
#include "structure/double_group_tables.hpp"
#include "structure/group_info.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/point_group.hpp"
#include "structure/point_group_classes.hpp"
#include "structure/point_group_tables.hpp"
#include "structure/spin_layout.hpp"
#include "structure/spin_rotation.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
// Largest distance of a multiplicity from an integer. The report applies it again to the stored
// values when it chooses between a name and a question mark.
constexpr double accuracy = 1.0e-4;
// Second dimension of rep_count; it also enters the length of the columns that the pools exchange,
// so the two uses must stay equal.
constexpr int max_reps = 24;
constexpr int rap_unit = 58;
constexpr int max_ops = 48;

// The small group of one k point and its group data.
struct small_group {
  // Just the first nsym columns belong to the current k point. The object is reused from point to
  // point, so later columns may hold operations of an earlier one.
  farray<int, 3> s{3, 3, max_ops};
  // ft is the fractional translation in grid steps; gk is the integer reciprocal lattice vector by
  // which the rotated k differs from k, or from -k for an operation with time reversal.
  farray<int, 2> ft{3, max_ops}, gk{3, max_ops};
  farray<int, 1> t_rev{max_ops};
  std::array<std::string, max_ops> names;
  int nsym = 0;
  farray<double, 3> sr{3, 3, max_ops};
  // Spin matrices of the operations, filled for noncollinear runs without magnetization; magnetic
  // runs fill d_spin_is instead.
  farray<cplx, 3> d_spin{2, 2, max_ops};
  // The subset without time reversal, filled only in noncollinear magnetic runs and counted by
  // nsym_is. It has its own numbering, so its class members index these arrays and not s.
  farray<int, 3> s_is{3, 3, max_ops};
  farray<int, 2> ft_is{3, max_ops}, gk_is{3, max_ops};
  farray<cplx, 3> d_spin_is{2, 2, max_ops};
  std::array<std::string, max_ops> names_is;
  int nsym_is = 0;
  // can_classify turns false when fractional translations meet a k point on the zone border; see
  // find_info_group.
  bool symmorphic = true, can_classify = true;
};

// Fills g and, through find_info_group, the global tables in point_group_info and
// double_group_info. Those tables describe the last k point passed here, so classification or
// printing of a point has to follow its own call.
void find_small_group(std::span<const double, 3> xk, small_group& g) {
  namespace sb = symm_base;
  smallgk(xk, cell_base::at.view(), cell_base::bg.view(), sb::s.view(), sb::frac_tr_grid.view(),
          sb::t_rev.view(), std::span<const std::string>(sb::op_name.data(), sb::max_sym), sb::nsym,
          g.s.view(), g.ft.view(), g.gk.view(), g.t_rev.view(), g.names, g.nsym);
  find_info_group(g.nsym, g.s.view(), g.t_rev.view(), g.ft.view(), g.sr.view(), g.d_spin.view(),
                  g.gk.view(), g.names, g.s_is.view(), g.d_spin_is.view(), g.gk_is.view(),
                  g.ft_is.view(), g.names_is, g.nsym_is, g.symmorphic, g.can_classify);
}

double distance(fview<const double, 2> xk, int a, int b) {
  double d = 0.0;
  for (int i = 1; i <= 3; ++i) d += (xk(i, a) - xk(i, b)) * (xk(i, a) - xk(i, b));
  return std::sqrt(d);
}

}  // namespace

// Computes sr(a, b) as the sum over k and l of at(a, k) s(l, k) bg(b, l). It relies on at and bg
// being dual bases: for the identity the sum reduces to at(a, k) bg(b, k), which is the unit
// matrix.
void s_axis_to_cart(fview<const int, 2> s, fview<double, 2> sr, fview<const double, 2> at,
                    fview<const double, 2> bg) {
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b) {
      double v = 0.0;
      for (int k = 1; k <= 3; ++k)
        for (int l = 1; l <= 3; ++l) v += s(l, k) * at(a, k) * bg(b, l);
      sr(a, b) = v;
    }
}

void smallgk(std::span<const double, 3> xk, fview<const double, 2> at, fview<const double, 2> bg,
             fview<const int, 3> s, fview<const int, 2> ft, fview<const int, 1> t_rev,
             std::span<const std::string> sname, int nsym, fview<int, 3> s_k, fview<int, 2> ft_k,
             fview<int, 2> gk, fview<int, 1> t_rev_k, std::span<std::string> sname_k, int& nsym_k) {
  (void)bg;
  std::array<double, 3> ak = {xk[0], xk[1], xk[2]};
  // From Cartesian to crystal coordinates, where the operations are integer matrices and
  // reciprocal lattice vectors are integer triples.
  cryst_to_cart(1, ak.data(), at, -1);
  const std::array<double, 3> zero = {0.0, 0.0, 0.0};
  const std::array<double, 3> mak = {-ak[0], -ak[1], -ak[2]};
  // Kept operations are packed in their original order, so an identity in first place stays first,
  // as find_band_sym expects. The output arrays need room for up to nsym operations.
  nsym_k = 0;
  for (int isym = 1; isym <= nsym; ++isym) {
    std::array<double, 3> rk{};
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) rk[i - 1] += s(i, j, isym) * ak[j - 1];
    const int tr = t_rev(isym);
    // Equality is up to a reciprocal lattice vector. For k = (0.5, 0, 0) inversion gives (-0.5, 0,
    // 0), which differs by an integer and is kept. An operation with time reversal must lead to
    // -k, because time reversal itself turns k into -k.
    const bool keep =
        (tr == 0 && eqvect(rk, ak, zero, 1.0e-5)) || (tr == 1 && eqvect(rk, mak, zero, 1.0e-5));
    if (!keep) continue;
    const int n = ++nsym_k;
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) s_k(i, j, n) = s(i, j, isym);
      ft_k(i, n) = ft(i, isym);
      // The difference is an integer to within the tolerance, and rounding removes the noise. The
      // inversion example gives gk = (-1, 0, 0); with time reversal the reference is -k, hence the
      // plus sign.
      gk(i, n) =
          static_cast<int>(std::lround(tr == 0 ? rk[i - 1] - ak[i - 1] : rk[i - 1] + ak[i - 1]));
    }
    t_rev_k(n) = tr;
    sname_k[static_cast<std::size_t>(n - 1)] = sname[static_cast<std::size_t>(isym - 1)];
  }
}

void find_info_group(int nsym, fview<const int, 3> s, fview<const int, 1> t_rev,
                     fview<const int, 2> ft, fview<double, 3> sr, fview<cplx, 3> d_spin,
                     fview<const int, 2> gk, std::span<const std::string> sname, fview<int, 3> s_is,
                     fview<cplx, 3> d_spin_is, fview<int, 2> gk_is, fview<int, 2> ft_is,
                     std::span<std::string> sname_is, int& nsym_is, bool& symmorphic,
                     bool& can_classify) {
  namespace pg = point_group_info;
  namespace dg = double_group_info;
  const bool noncolin = noncollin_module::noncolin, domag = noncollin_module::domag;
  symmorphic = true;
  can_classify = true;
  for (int isym = 1; isym <= nsym; ++isym)
    for (int i = 1; i <= 3; ++i) symmorphic = symmorphic && ft(i, isym) == 0;
  // Translations combined with a nonzero gk bring extra phases into the products of operations, so
  // the ordinary character tables no longer apply. The test covers the whole group: one operation
  // with a translation and another with a nonzero gk are enough.
  if (!symmorphic)
    for (int isym = 1; isym <= nsym; ++isym)
      for (int i = 1; i <= 3; ++i) can_classify = can_classify && gk(i, isym) == 0;
  nsym_is = 0;
  farray<double, 3> sr_is(3, 3, max_ops);
  for (int isym = 1; isym <= nsym; ++isym) {
    // Comes before the skips because find_group below needs the Cartesian matrices of all nsym
    // operations, also those with time reversal.
    s_axis_to_cart(s.column(isym), sr.column(isym), cell_base::at.view(), cell_base::bg.view());
    if (!noncolin) continue;
    if (domag) {
      // Operations with time reversal are antiunitary and have no ordinary characters, so only the
      // others enter the subgroup used for the classification.
      if (t_rev(isym) != 0) continue;
      const int n = ++nsym_is;
      for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
          s_is(i, j, n) = s(i, j, isym);
          sr_is(i, j, n) = sr(i, j, isym);
        }
        ft_is(i, n) = ft(i, isym);
        gk_is(i, n) = gk(i, isym);
      }
      sname_is[static_cast<std::size_t>(n - 1)] = sname[static_cast<std::size_t>(isym - 1)];
      find_u(sr_is.view().column(n), d_spin_is.column(n));
    } else {
      find_u(sr.column(isym), d_spin.column(isym));
    }
  }
  std::string gname;
  int code = 0;
  // Identifies the full small group, time-reversed operations included. In a magnetic run this
  // code names the group, while the characters come from the subgroup below.
  find_group(nsym, sr, gname, code);
  pg::code_group = code;
  pg::group_label = gname;
  int nclass_ref = 0, nclass = 0;
  if (!noncolin) {
    // The character table has columns in its own order; divide_class then sorts the actual
    // operations into classes and records in class_column which table column belongs to each.
    set_irr_rap(code, nclass_ref, pg::characters.view(), pg::rep_names.view(),
                pg::class_names.view(), pg::rep_activity.view());
    divide_class(code, nsym, sr, nclass, pg::class_size.view(), pg::class_members.view(),
                 pg::class_column.view());
    pg::n_classes = nclass;
    set_class_el_name(nsym, sname, nclass, pg::class_size.view(), pg::class_members.view(),
                      pg::member_names.view());
    // Runs without spinors end here and leave the tables of double_group_info as they were.
    return;
  }
  int sub_code = code;
  if (domag) {
    std::string sub_name;
    find_group(nsym_is, sr_is.view(), sub_name, sub_code);
    dg::subgroup_code = sub_code;
    dg::subgroup_label = sub_name;
  }
  // From here on, the count, matrices, spin matrices and names must come from the same set, either
  // the subgroup or the full group, because the class members are indices into it.
  const int n = domag ? nsym_is : nsym;
  const fview<const double, 3> rot = domag ? fview<const double, 3>(sr_is.view()) : sr;
  const fview<const cplx, 3> spin = domag ? fview<const cplx, 3>(d_spin_is) : d_spin;
  const std::span<const std::string> names =
      domag ? std::span<const std::string>(sname_is.data(), sname_is.size()) : sname;
  set_irr_rap_so(sub_code, nclass_ref, dg::n_reps, dg::characters_so.view(),
                 dg::rep_names_so.view(), dg::class_names_so.view(), dg::class_names_so_2.view());
  // member_sign tells whether a class member is the operation itself or its product with a turn by
  // 2 pi; find_band_sym_so passes it on to the spinor rotation.
  divide_class_so(sub_code, n, rot, spin, dg::member_sign.view(), nclass, dg::class_size_so.view(),
                  dg::class_members_so.view(), dg::class_column_so.view());
  // The class count is kept in point_group_info for both kinds of group, and find_band_sym_so
  // reads it from there.
  pg::n_classes = nclass;
  set_class_el_name_so(n, names, dg::member_sign.view(), nclass, dg::class_size_so.view(),
                       dg::class_members_so.view(), dg::member_names_so.view());
}

void sym_band(std::string_view filband, int spin_component, int firstk, int lastk) {
  namespace bs = band_set;
  namespace ks = kpoint_set;
  // Component 1 is accepted for any run. Component 2 with nspin = 1 meets the first error, and
  // component 3 with nspin = 2 the second.
  if (spin_component != 1) {
    if (spin_layout::nspin != 2) errore("sym_band", "incorrect spin_component", 1);
    if (spin_component < 1 || spin_component > 2)
      errore("sym_band", "incorrect lsda spin_component", 1);
  }
  const int nbnd = bs::nbnd, nkstot = ks::nkstot, npwx = kpoint_basis::npwx;
  const int npol = noncollin_module::npol;
  const bool noncolin = noncollin_module::noncolin, domag = noncollin_module::domag;
  // Sized for all k points although a pool fills only the columns of its own. The pool gathers
  // after the loop move them to their global places.
  farray<int, 2> band_rep(nbnd, nkstot);
  farray<cplx, 3> rep_count(nbnd, max_reps, nkstot);
  farray<int, 2> k_group_code(1, nkstot), deg_count(1, nkstot), deg_start(nbnd + 1, nkstot);
  farray<bool, 1> special_point(nkstot);
  // Points that cannot be classified keep these initial values, so their bands appear as -1 in the
  // .rap file.
  band_rep.fill(-1);
  rep_count.fill(0.0);
  k_group_code.fill(0);
  deg_count.fill(0);
  deg_start.fill(0);

  int nks1tot = 0, nks1 = 0, nks2tot = 0, nks2 = 0;
  // Yields the requested range twice: nks1tot to nks2tot in global numbering for the report, and
  // nks1 to nks2 in this pool's numbering for the classification loop.
  find_nks1nks2(firstk, lastk, nks1tot, nks1, nks2tot, nks2, spin_component);
  const int nks = ks::nks;

  // Points and energies of every pool, gathered before the loop touches anything.
  farray<double, 2> xk_all(3, nkstot), et_all(nbnd, nkstot);
  xk_et_collect(xk_all.view(), et_all.view(), ks::xk.view(), bs::et.view(), nkstot, nks, nbnd);

  int ios = 0;
  // The name is cut to 252 characters, which leaves room for the suffix within 256.
  const std::string name = std::string(trim_trailing(filband)).substr(0, 252) + ".rap";
  if (io_roles.image_io) {
    file_units::open_spec spec;
    spec.file = name;
    spec.status = "unknown";
    spec.form = "formatted";
    spec.position = "rewind";
    ios = file_units::open(rap_unit, spec);
  }
  // Only one process opens the file, so its status is shared; otherwise the others would carry on
  // after a failed open.
  mp::mp_bcast(ios, io_roles.image_io_rank, mp_images::image_comm);
  if (ios != 0) errore("sym_band", "Opening filband file", std::abs(ios));

  small_group g;
  auto& evc = wavefunctions_module::evc;
  // A spinor needs two blocks of npwx rows, so a wavefunction array of another shape is replaced
  // before the first read.
  if (evc.extent(1) != static_cast<long>(npwx) * npol || evc.extent(2) != nbnd)
    evc = farray<cplx, 2>(static_cast<long>(npwx) * npol, nbnd);
  const long wfc_words = 2 * pp_wfc::wfc_record_length;
  for (int ik = nks1; ik <= nks2; ++ik) {
    const int npw = ks::ngk(ik);
    const auto igk = ks::igk_k.column(ik);
    const std::array<double, 3> xk = {ks::xk(1, ik), ks::xk(2, ik), ks::xk(3, ik)};
    // Sets the projectors for this k point, which apply_overlap needs for the S matrix. Without
    // projectors there is nothing to prepare.
    if (uspp::nkb > 0) init_us_2(npw, igk, xk, uspp::vkb.view());
    io_files::davcio(evc, static_cast<int>(wfc_words), pp_wfc::iunwfc, ik, -1);
    // Must precede the classification, which takes classes and characters from the global tables
    // filled here.
    find_small_group(xk, g);
    // Columns of this pool's points; the pool gathers put them in their global places.
    const int gik = ik;
    // Stored even for points that are skipped next, because the report compares the group code at
    // each point it prints.
    k_group_code(1, gik) = point_group_info::code_group;
    if (!g.can_classify) continue;
    const auto et = bs::et.column(ik);
    // A two-index view of this point's slice of rep_count, so the multiplicities are written in
    // place.
    fview<cplx, 2> times(&rep_count(1, 1, gik), nbnd, max_reps);
    if (noncolin && domag)
      find_band_sym_so(evc.view(), et, npw, igk, g.nsym_is, g.s_is.view(), g.ft_is.view(),
                       g.d_spin_is.view(), g.gk_is.view(), band_rep.column(gik), times,
                       deg_count(1, gik), deg_start.column(gik), accuracy);
    else if (noncolin)
      find_band_sym_so(evc.view(), et, npw, igk, g.nsym, g.s.view(), g.ft.view(), g.d_spin.view(),
                       g.gk.view(), band_rep.column(gik), times, deg_count(1, gik),
                       deg_start.column(gik), accuracy);
    else
      find_band_sym(evc.view(), et, npw, igk, g.nsym, g.s.view(), g.ft.view(), g.gk.view(),
                    band_rep.column(gik), times, deg_count(1, gik), deg_start.column(gik),
                    accuracy);
  }
  release_band_sym_work();

  // The gathers involve all pools and therefore stand outside the branch of the writing process
  // below.
  ipoolrecover(k_group_code.view(), 1, nkstot, nks);
  ipoolrecover(band_rep.view(), nbnd, nkstot, nks);
  // Complex values are exchanged as pairs of reals, which doubles the column length to 2 *
  // max_reps * nbnd.
  poolrecover(
      fview<double, 2>(reinterpret_cast<double*>(rep_count.data()), 2 * max_reps * nbnd, nkstot),
      2 * max_reps * nbnd, nkstot, nks);
  ipoolrecover(deg_count.view(), 1, nkstot, nks);
  ipoolrecover(deg_start.view(), nbnd + 1, nkstot, nks);

  if (io_roles.image_io) {
    const int out = io_roles.out_unit;
    const auto xkv = xk_all.view();
    for (int ik = nks1tot; ik <= nks2tot; ++ik) {
      special_point(ik) = false;
      // The ends of the path always start out as special; handling them first also keeps the
      // accesses to ik - 1 and ik + 1 below within the range.
      if (ik == nks1tot || ik == nks2tot) {
        special_point(ik) = true;
        continue;
      }
      std::array<double, 3> d1{}, d2{};
      for (int i = 1; i <= 3; ++i) {
        d1[i - 1] = xk_all(i, ik) - xk_all(i, ik - 1);
        d2[i - 1] = xk_all(i, ik + 1) - xk_all(i, ik);
      }
      const double l1 = std::sqrt(d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2]);
      const double l2 = std::sqrt(d2[0] * d2[0] + d2[1] * d2[1] + d2[2] * d2[2]);
      // A repeated point has no direction, and the cosine below would divide by zero. Its flag
      // stays false for now; the second pass may copy that of its predecessor.
      if (l1 < 1.0e-6 || l2 < 1.0e-6) continue;
      const double c = (d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2]) / l1 / l2;
      const double k2 = xk_all(1, ik) * xk_all(1, ik) + xk_all(2, ik) * xk_all(2, ik) +
                        xk_all(3, ik) * xk_all(3, ik);
      // c is the cosine between the steps before and after the point. Steps (0.1, 0, 0) and (0,
      // 0.1, 0) give c = 0, a corner, while a straight line gives 1. The origin is special
      // whatever the direction.
      special_point(ik) = std::abs(c - 1.0) > 1.0e-4 || k2 < 1.0e-9;
    }
    double typical = 0.0;
    for (int ik = nks1tot; ik <= nks2tot; ++ik) {
      const std::array<double, 3> xk = {xk_all(1, ik), xk_all(2, ik), xk_all(3, ik)};
      // Repeated here because the group tables hold only the last point visited, while names and
      // classes are needed for the one being printed.
      find_small_group(xk, g);
      // The code found by the pool that classified the point must match the one found now;
      // otherwise the stored numbers would be printed with names from another group.
      if (point_group_info::code_group != k_group_code(1, ik))
        errore("sym_band", "problem with code_group", 1);
      edit::writef(out, "(/,a)", std::string(" ") + std::string(74, '*'));
      edit::writef(out, "(/,20x,'xk=(',2(f10.5,','),f10.5,'  )')", xk[0], xk[1], xk[2]);
      if (!g.can_classify) {
        edit::writef(out, "(/,5x,'zone border point and non-symmorphic group ')");
        edit::writef(out, "(5x,'symmetry decomposition not available')");
        edit::writef(out, "(/,a)", std::string(" ") + std::string(74, '*'));
      }
      if (ik == nks1tot) {
        edit::writef(rap_unit, "(' &plot_rap nbnd_rap=',i4,', nks_rap=',i4,' /')", nbnd,
                     nks2tot - nks1tot + 1);
        if (g.can_classify) write_group_info(true);
        // The first step serves as the initial measure of the usual spacing; with a single point
        // there is no second column to measure to.
        typical = nks2tot > nks1tot ? distance(xkv, ik + 1, ik) : 0.0;
      } else {
        // The group tables are printed only when the group changes along the path, not once per
        // point.
        if (k_group_code(1, ik) != k_group_code(1, ik - 1) && g.can_classify)
          write_group_info(true);
        const double dk = distance(xkv, ik, ik - 1);
        if (dk < 1.0e-6) {
          // A repeated point takes over the flag of its twin, so both copies are marked alike.
          special_point(ik) = special_point(ik - 1);
        } else if (dk >= 5.0 * typical) {
          // A step at least five times the usual one starts a new piece of the path: with typical
          // = 0.05, dk = 0.3 exceeds 0.25. The jump is not taken over as the new spacing.
          special_point(ik) = true;
        } else {
          // A change of group marks the point as special, unless the previous point is special
          // already and accounts for the change.
          if (!special_point(ik - 1) && k_group_code(1, ik) != k_group_code(1, ik - 1))
            special_point(ik) = true;
          // Tiny steps are not adopted as the spacing: after a step of 0.0005, an ordinary one of
          // 0.05 would otherwise look like a jump.
          if (dk > 1.0e-3) typical = dk;
        }
      }
      edit::writef(rap_unit, "(10x,3f10.6,l5)", xk[0], xk[1], xk[2], special_point(ik));
      // Written before the skip below, so the file has an entry for every k point and agrees with
      // the count in its header.
      edit::writef(rap_unit, "(10i8)",
                   std::span<const int>(&band_rep(1, ik), static_cast<std::size_t>(nbnd)));
      if (!g.can_classify) continue;
      const std::string gname = group_name(k_group_code(1, ik));
      if (!noncolin)
        edit::writef(out, "(/,5x,'Band symmetry, ',a11,' point group:',/)", gname);
      else if (!domag)
        edit::writef(out, "(/,5x,'Band symmetry, ',a11,' double point group:',/)", gname);
      else
        edit::writef(out,
                     "(/,5x,'Band symmetry, ',a11,' [',a11,'] magnetic double point group,',/,"
                     "5x,'using ',a11,/)",
                     gname, double_group_info::subgroup_label, double_group_info::subgroup_label);
      const int nclass = point_group_info::n_classes;
      for (int s = 1; s <= deg_count(1, ik); ++s) {
        const int first = deg_start(s, ik), last = deg_start(s + 1, ik) - 1;
        // The energy of the first band stands for the whole set, whose neighbouring bands differ
        // by no more than the degeneracy limit.
        const double e = et_all(first, ik) * rytoev;
        const int d = last - first + 1;
        // Common start of the lines of a set: first and last band, energy in eV and number of
        // bands. A set that contains several representations prints one such line for each.
        const char* prefix = "(5x,'e(',i3,' -',i3,') = ',f12.5,2x,'eV',3x,i3,3x,";
        for (int i = 1; i <= nclass; ++i) {
          const cplx c = rep_count(s, i, ik);
          if (std::abs(std::round(c.real()) - c.real()) > accuracy ||
              std::abs(c.imag()) > accuracy) {
            // Mirrors the classification, which stops at the first multiplicity that is not an
            // integer; entries after it were not computed, so the loop ends here as well.
            edit::writef(out, std::string(prefix) + "'-->   ?')", first, last, e, d);
            break;
          }
          if (std::abs(c) <= accuracy) continue;
          const std::string rname =
              noncolin ? double_group_info::rep_names_so(i) : point_group_info::rep_names(i);
          const int m = static_cast<int>(std::lround(c.real()));
          // The multiplicity is printed only when it differs from 1. A threefold set made of a
          // one- and a two-dimensional representation gives two lines without a count.
          if (m == 1)
            edit::writef(out, std::string(prefix) + "'--> ',a15)", first, last, e, d, rname);
          else
            edit::writef(out, std::string(prefix) + "'--> ',i3,' ',a15)", first, last, e, d, m,
                         rname);
        }
      }
      edit::writef(out, "(/,a)", std::string(" ") + std::string(74, '*'));
    }
    file_units::close(rap_unit, "keep");
  }
}

}  // namespace sorvane
