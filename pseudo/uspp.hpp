// What the whole program knows about the species' projectors: the species' records with the
// counts derived from them (uspp_param), and the maps between projectors and beta functions, the
// coefficient tables in the beta-function basis, the band-summed projection products, the beta
// functions of the current k point and the Clebsch-Gordan table of real spherical harmonics
// (uspp).
//
// A projector of angular momentum l gives 2l+1 beta functions; within a species they run over
// the projectors in file order and, within each, over m = 1..2l+1 (harmonic index l^2 + m).
#pragma once

#include <complex>
#include <optional>

#include "platform/farray.hpp"
#include "pseudo/pseudo_types.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::uspp_param {

inline constexpr int ntypx = ions_base::ntypx;

inline farray<pseudo_types::pseudo_upf, 1> upf;  // (ntyp) the species' records
inline farray<int, 1> nh(ntypx);                 // beta functions of each species
inline int nh_max = 0;
inline int nbeta_max = 0;                // largest number_of_proj
inline int l_max_beta = -1;              // largest projector l over all species, -1 when none
inline int lmaxq = 0;                    // 2 l_max_beta + 1
inline int n_ultrasoft = 0;              // species whose record is_ultrasoft
inline farray<bool, 1> full_dij(ntypx);  // bare coefficients may couple different projectors
inline farray<bool, 1> hs_mesh(ntypx);   // the radial grid is a Herman-Skillman mesh

// Atomic wavefunctions of all atoms (oc >= 0 only): 2l+1 each; noncollinear 4l+2, or with
// spin-orbit data 2l+2 for j = l + 1/2 and 2l otherwise. ityp(1..nat) indexes upf.
int n_atom_wfc(int nat, fview<const int, 1> ityp, std::optional<bool> noncolin = std::nullopt);

}  // namespace sorvane::uspp_param

namespace sorvane::uspp {

inline constexpr int nlx = 16;  // harmonics up to l = 3 in the products
inline constexpr int mx = 13;   // most harmonics in one product

inline int nkb = 0;            // beta functions of all atoms
inline int nkb_ultrasoft = 0;  // the same over the atoms of ultrasoft species
inline bool okvan = false;     // some species is ultrasoft or PAW
inline bool any_core_correction = false;

inline farray<int, 2> indv;        // (nh_max, ntyp) projector of beta function ih
inline farray<int, 2> nhtol;       // (nh_max, ntyp) its l
inline farray<int, 2> nhtolm;      // (nh_max, ntyp) its l^2 + m
inline farray<double, 2> nhtoj;    // (nh_max, ntyp) its j (spin-orbit species)
inline farray<int, 3> ijtoh;       // (nh_max, nh_max, ntyp) packed pair index, -1 beyond nh
inline farray<int, 1> indv_ijkb0;  // (nat) beta functions of the atoms before atom na
inline farray<double, 3> dvan;     // (nh_max, nh_max, ntyp) bare coefficients, Ry
inline farray<double, 4> deeq;     // (nh_max, nh_max, nat, nspin) screened coefficients, Ry
inline farray<double, 3> qq;       // (nh_max, nh_max, ntyp) augmentation integrals
inline farray<std::complex<double>, 4> qq_so;    // (nh_max, nh_max, 4, ntyp)
inline farray<std::complex<double>, 4> dvan_so;  // (nh_max, nh_max, nspin, ntyp)
inline farray<std::complex<double>, 4> deeq_nc;  // (nh_max, nh_max, nat, nspin)
inline farray<double, 3> becsum;                 // (nh_max (nh_max+1)/2, nat, nspin)
inline farray<std::complex<double>, 2> vkb;      // (npwx, nkb) beta functions at the current k

// Y_li Y_lj = sum over LM of ap(LM, li, lj) Y_LM (real harmonics, combined indices).
inline farray<double, 3> ap(49, nlx, nlx);
inline farray<int, 2> lm_count(nlx, nlx);     // LM with |ap| > 1e-3
inline farray<int, 3> lm_list(nlx, nlx, mx);  // those LM, increasing

// Releases every allocated array above except the Clebsch-Gordan table; scalars kept.
void deallocate_uspp();
// Fills ap, lm_count and lm_list for the harmonics with l = 0..lli-1 (draws 2 (2 lli - 1)^2
// numbers from the shared random sequence).
void aainit(int lli);

}  // namespace sorvane::uspp
