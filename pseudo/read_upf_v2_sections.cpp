// Atomic wavefunctions, full partial waves, atomic charge, spin-orbit, PAW and GIPAW sections.
#include <string>

#include "pseudo/read_upf_v2.hpp"
#include "runtime/error_handler.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_scan.hpp"

namespace sorvane::read_upf_v2_module {

using pseudo_types::pseudo_upf;

namespace detail {

void read_upf_pswfc(int unit, pseudo_upf& u) {
  const int mesh = u.mesh_size, nw = u.number_of_wfc;
  // With number_of_wfc = 0 the loop below is empty, but the section is still expected in the file.
  strata_scan_begin(unit, "PP_PSWFC");
  u.chi.allocate(mesh, nw);
  u.chi_label.allocate(nw);
  u.lchi.allocate(nw);
  u.oc.allocate(nw);
  u.nchi.allocate(nw);
  u.pseudo_energy.allocate(nw);
  u.chi_rcut.allocate(nw);
  u.chi_rcut_us.allocate(nw);
  std::string attr;
  for (int i = 1; i <= nw; ++i) {
    strata_scan_dat(unit, numbered("PP_CHI", i), u.chi.column(i), {.attr = &attr});
    scan_text(attr, "label", u.chi_label(i), 2, "Xn");
    strata_scan_attr(attr, "l", u.lchi(i));
    strata_scan_attr(attr, "occupation", u.oc(i));
    strata_scan_attr(attr, "n", u.nchi(i), {.default_ = u.lchi(i) - 1});
    strata_scan_attr(attr, "pseudo_energy", u.pseudo_energy(i), {.default_ = 0.0});
    strata_scan_attr(attr, "cutoff_radius", u.chi_rcut(i), {.default_ = 0.0});
    strata_scan_attr(attr, "ultrasoft_cutoff_radius", u.chi_rcut_us(i), {.default_ = 0.0});
    // The counts of atomic states (2l+1 ...) are built from it.
    if (u.lchi(i) < 0)
      bad_file(unit, "wavefunction " + std::to_string(i) + " has angular momentum " +
                         std::to_string(u.lchi(i)));
  }
  strata_scan_end(unit, "PP_PSWFC");
}

void read_upf_full_wfc(int unit, pseudo_upf& u) {
  if (!u.has_wfc) return;
  // read_upf_nonlocal has already set number_of_proj to 0 for a Coulomb potential, so this count
  // can differ from the header's.
  const int mesh = u.mesh_size, np = u.number_of_proj;
  strata_scan_begin(unit, "PP_FULL_WFC");
  std::string attr;
  u.ae_wfc.allocate(mesh, np);
  for (int i = 1; i <= np; ++i)
    strata_scan_dat(unit, numbered("PP_AEWFC", i), u.ae_wfc.column(i), {.attr = &attr});
  if (u.has_so && u.is_paw) {
    u.paw.ae_wfc_rel.allocate(mesh, np);
    for (int i = 1; i <= np; ++i) {
      // A file may lack the relativistic components. The first missing one clears the whole array,
      // also the columns already read, and ends the loop, so the data are either complete or all
      // zero; read_upf_paw then adds a zero product.
      bool found = false;
      strata_scan_dat(unit, numbered("PP_AEWFC_REL", i), u.paw.ae_wfc_rel.column(i),
                      {.attr = &attr, .found = &found});
      if (!found) {
        u.paw.ae_wfc_rel.fill(0.0);
        break;
      }
    }
  }
  u.ps_wfc.allocate(mesh, np);
  for (int i = 1; i <= np; ++i)
    strata_scan_dat(unit, numbered("PP_PSWFC", i), u.ps_wfc.column(i), {.attr = &attr});
  strata_scan_end(unit, "PP_FULL_WFC");
}

void read_upf_rhoatom(int unit, pseudo_upf& u) {
  u.rho_atom.allocate(u.mesh_size);
  strata_scan_dat(unit, "PP_RHOATOM", u.rho_atom.view());
}

void read_upf_spin_orb(int unit, pseudo_upf& u) {
  if (!u.has_so) return;
  const int nw = u.number_of_wfc, np = u.number_of_proj;
  strata_scan_begin(unit, "PP_SPIN_ORB");
  u.nn.allocate(nw);
  u.jchi.allocate(nw);
  std::string attr;
  for (int i = 1; i <= nw; ++i) {
    // These elements carry their data in attributes and have no content to read, hence the scan
    // for an empty element.
    strata_scan_empty(unit, numbered("PP_RELWFC", i), {.attr = &attr});
    strata_scan_attr(attr, "nn", u.nn(i));
    strata_scan_attr(attr, "jchi", u.jchi(i));
  }
  u.jjj.allocate(np);
  for (int i = 1; i <= np; ++i) {
    strata_scan_empty(unit, numbered("PP_RELBETA", i), {.attr = &attr});
    // Overwrites the angular momentum read with PP_BETA, which is why the sign is tested a second
    // time. The jjj read next goes with this value.
    strata_scan_attr(attr, "lll", u.lll(i));
    strata_scan_attr(attr, "jjj", u.jjj(i));
    if (u.lll(i) < 0)
      bad_file(unit, "projector " + std::to_string(i) + " has angular momentum " +
                         std::to_string(u.lll(i)));
  }
  strata_scan_end(unit, "PP_SPIN_ORB");
}

void read_upf_paw(int unit, pseudo_upf& u) {
  if (!u.is_paw) return;
  const int mesh = u.mesh_size, np = u.number_of_proj;
  std::string attr;
  strata_scan_begin(unit, "PP_PAW", {.attr = &attr});
  strata_scan_attr(attr, "paw_data_format", u.paw_data_format);
  // Only format 2 is read; another value stops the run here, unlike in read_upf_gipaw, where an
  // unknown format is reported through infomsg.
  if (u.paw_data_format != 2) errore("read_upf_v2::paw", "Unknown format of PAW data.", 1);
  strata_scan_attr(attr, "core_energy", u.paw.core_energy, {.default_ = 0.0});

  u.paw.occupations.allocate(np);
  strata_scan_dat(unit, "PP_OCCUPATIONS", u.paw.occupations.view());
  u.paw.ae_nlcc.allocate(mesh);
  strata_scan_dat(unit, "PP_AE_NLCC", u.paw.ae_nlcc.view());
  u.paw.ae_vloc.allocate(mesh);
  strata_scan_dat(unit, "PP_AE_VLOC", u.paw.ae_vloc.view());

  // Products of partial waves inside the augmentation sphere (zero beyond it).
  const int k = u.paw.cutoff_r_index;
  auto& ae = u.paw.ae_products;
  auto& rel = u.paw.ae_products_rel;
  auto& ps = u.paw.ps_products;
  ae.allocate(mesh, np, np);
  if (u.has_so) rel.allocate(mesh, np, np);
  for (int i = 1; i <= np; ++i) {
    // The products are symmetric in i and j, so the loop computes j <= i, 6 of 9 pairs for np = 3,
    // and copies the result to (j, i). The copy comes last so that both halves of ae hold the
    // added relativistic part and the cut at k.
    for (int j = 1; j <= i; ++j) {
      for (int r = 1; r <= mesh; ++r) ae(r, i, j) = u.ae_wfc(r, i) * u.ae_wfc(r, j);
      if (u.has_so) {
        for (int r = 1; r <= k; ++r) {
          rel(r, i, j) = u.paw.ae_wfc_rel(r, i) * u.paw.ae_wfc_rel(r, j);
          // With spin-orbit data ae holds the sum of both products: 0.06 from ae_wfc and 0.0002
          // from ae_wfc_rel give 0.0602.
          ae(r, i, j) += rel(r, i, j);
        }
      }
      for (int r = k + 1; r <= mesh; ++r) ae(r, i, j) = 0.0;
      for (int r = 1; r <= mesh; ++r) ae(r, j, i) = ae(r, i, j);
      if (u.has_so) {
        for (int r = 1; r <= mesh; ++r) rel(r, j, i) = rel(r, i, j);
      }
    }
  }
  ps.allocate(mesh, np, np);
  for (int i = 1; i <= np; ++i) {
    for (int j = 1; j <= i; ++j) {
      // The same product, cut and copy as for ae, but with no relativistic term to add.
      for (int r = 1; r <= mesh; ++r) ps(r, i, j) = u.ps_wfc(r, i) * u.ps_wfc(r, j);
      for (int r = k + 1; r <= mesh; ++r) ps(r, i, j) = 0.0;
      for (int r = 1; r <= mesh; ++r) ps(r, j, i) = ps(r, i, j);
    }
  }
  strata_scan_end(unit, "PP_PAW");
}

}  // namespace detail

using namespace detail;

void read_upf_gipaw(int unit, pseudo_upf& u) {
  if (!u.has_gipaw) return;
  const int mesh = u.mesh_size;
  std::string attr;
  strata_scan_begin(unit, "PP_GIPAW", {.attr = &attr});
  strata_scan_attr(attr, "gipaw_data_format", u.gipaw_data_format);
  if (u.gipaw_data_format != 2) infomsg("read_upf_v2::gipaw", "Unknown format version");

  strata_scan_begin(unit, "PP_GIPAW_CORE_ORBITALS", {.attr = &attr});
  strata_scan_attr(attr, "number_of_core_orbitals", u.number_of_core_orbitals);
  const int nc = u.number_of_core_orbitals;
  u.core_orbital_n.allocate(nc);
  u.core_orbital_l.allocate(nc);
  u.core_orbital_label.allocate(nc);
  u.core_orbital.allocate(mesh, nc);
  for (int i = 1; i <= nc; ++i) {
    strata_scan_dat(unit, numbered("PP_GIPAW_CORE_ORBITAL", i), u.core_orbital.column(i),
                    {.attr = &attr});
    scan_text(attr, "label", u.core_orbital_label(i), 2);
    strata_scan_attr(attr, "n", u.core_orbital_n(i));
    strata_scan_attr(attr, "l", u.core_orbital_l(i));
  }
  strata_scan_end(unit, "PP_GIPAW_CORE_ORBITALS");

  // The three branches below differ in where the channel count comes from and share this
  // allocation. It does not set number_of_valence_orbitals; each branch does that itself.
  auto allocate_channels = [&](int nv) {
    u.valence_orbital_label.allocate(nv);
    u.valence_orbital_l.allocate(nv);
    u.valence_orbital_rcut.allocate(nv);
    u.valence_orbital_rcut_us.allocate(nv);
    u.gipaw_wfs_ae.allocate(mesh, nv);
    u.gipaw_wfs_ps.allocate(mesh, nv);
  };
  // This branch takes nothing from the file. It relies on the earlier sections having filled
  // beta_label, lll, the radii, the partial waves and both local potentials, so read_upf_gipaw has
  // to run after them.
  if (u.paw_as_gipaw) {
    // The channels are the projectors' partial waves (checked to exist with the header).
    const int np = u.number_of_proj;
    u.number_of_valence_orbitals = np;
    allocate_channels(np);
    for (int i = 1; i <= np; ++i) {
      u.valence_orbital_label(i) = u.beta_label(i);
      // With spin-orbit data this is the value left by read_upf_spin_orb, not the one from
      // PP_BETA.
      u.valence_orbital_l(i) = u.lll(i);
      for (int r = 1; r <= mesh; ++r) {
        u.gipaw_wfs_ae(r, i) = u.ae_wfc(r, i);
        u.gipaw_wfs_ps(r, i) = u.ps_wfc(r, i);
      }
    }
    u.gipaw_vlocal_ae.allocate(mesh);
    u.gipaw_vlocal_ps.allocate(mesh);
    for (int r = 1; r <= mesh; ++r) {
      u.gipaw_vlocal_ae(r) = u.paw.ae_vloc(r);
      u.gipaw_vlocal_ps(r) = u.vloc(r);
    }
    for (int i = 1; i <= np; ++i) {
      u.valence_orbital_rcut(i) = u.rcut(i);
      u.valence_orbital_rcut_us(i) = u.rcut_us(i);
    }
  } else if (u.is_coulomb) {
    // The Coulomb case is given one channel with l = 0 and fixed label and radii. No channel data
    // are read from the file, and the wave and potential arrays are only allocated here.
    u.number_of_valence_orbitals = 1;
    allocate_channels(1);
    u.valence_orbital_label(1) = "1S";
    u.valence_orbital_l(1) = 0;
    u.valence_orbital_rcut(1) = 1.0;
    u.valence_orbital_rcut_us(1) = 1.0;
    u.gipaw_vlocal_ae.allocate(mesh);
    u.gipaw_vlocal_ps.allocate(mesh);
  } else {
    strata_scan_begin(unit, "PP_GIPAW_ORBITALS", {.attr = &attr});
    strata_scan_attr(attr, "number_of_valence_orbitals", u.number_of_valence_orbitals);
    const int nv = u.number_of_valence_orbitals;
    allocate_channels(nv);
    for (int i = 1; i <= nv; ++i) {
      // The name is kept because the end of the element needs the same tag as its beginning; the
      // two wave elements inside it carry no index of their own.
      const std::string name = numbered("PP_GIPAW_ORBITAL", i);
      strata_scan_begin(unit, name, {.attr = &attr});
      scan_text(attr, "label", u.valence_orbital_label(i), 2);
      strata_scan_attr(attr, "l", u.valence_orbital_l(i));
      strata_scan_attr(attr, "cutoff_radius", u.valence_orbital_rcut(i));
      // The default is the radius read by the scan just before, so the two scans cannot be
      // swapped.
      strata_scan_attr(attr, "ultrasoft_cutoff_radius", u.valence_orbital_rcut_us(i),
                       {.default_ = u.valence_orbital_rcut(i)});
      strata_scan_dat(unit, "PP_GIPAW_WFS_AE", u.gipaw_wfs_ae.column(i));
      strata_scan_dat(unit, "PP_GIPAW_WFS_PS", u.gipaw_wfs_ps.column(i));
      strata_scan_end(unit, name);
    }
    strata_scan_end(unit, "PP_GIPAW_ORBITALS");
    u.gipaw_vlocal_ae.allocate(mesh);
    u.gipaw_vlocal_ps.allocate(mesh);
    strata_scan_begin(unit, "PP_GIPAW_VLOCAL");
    strata_scan_dat(unit, "PP_GIPAW_VLOCAL_AE", u.gipaw_vlocal_ae.view());
    strata_scan_dat(unit, "PP_GIPAW_VLOCAL_PS", u.gipaw_vlocal_ps.view());
    strata_scan_end(unit, "PP_GIPAW_VLOCAL");
  }
  // Closes the section opened before the branches; the orbital and local potential sections nested
  // in it are closed within their own branch.
  strata_scan_end(unit, "PP_GIPAW");
}

}  // namespace sorvane::read_upf_v2_module
