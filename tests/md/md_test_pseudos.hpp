// The tabulated species of the molecular-dynamics tests (tests/data/pseudo/*_tab.upf): the
// analytic GTH silicon, hydrogen, carbon, oxygen and aluminium, carbon with a Gaussian core charge,
// and a synthetic ultrasoft silicon with two projectors per channel and Gaussian augmentation
// functions of known moments. write_md_pseudos writes them; the tests read the files and compare
// what they get with the closed forms of the same parameters.
#pragma once

#include <string>
#include <vector>

#include "tests/pseudo/upf_test_file.hpp"

namespace md_test_pseudos {

struct entry {
  std::string file;
  upf_test::species s;
  upf_test::build_options o;
};

// A fine mesh and projectors cut where they are below 1e-17 of their peak, so that the radial
// integrals carry the closed forms to 1e-10.
inline upf_test::build_options fine() {
  upf_test::build_options o;
  o.dx = 0.005;
  o.beta_cut = 9.0;
  return o;
}

// Aluminium in the GTH form (three valence electrons): rloc 0.45, C1 -8.491351, two s projectors
// of radius 0.460104 (h 5.088340, 2.679700) and one p projector of radius 0.536744 (h 2.193438),
// the metal of the ensemble-DFT runs.
inline upf_test::species aluminium() {
  upf_test::species s{"Al", 13.0, 3.0, 0.45, {-8.491351, 0.0, 0.0, 0.0}, {}, {}, {}, {}, "PZ"};
  s.proj = {{0, 1, 0.460104}, {0, 2, 0.460104}, {1, 1, 0.536744}};
  s.h = {5.088340, 0.0, 0.0, 0.0, 2.679700, 0.0, 0.0, 0.0, 2.193438};
  s.orb = {{"3S", 3, 0, 2.0, 1.2, 0.5}, {"3P", 3, 1, 1.0, 1.0, 1.5}};
  s.jjj = {0.5, 0.5, 1.5};
  return s;
}

inline std::vector<entry> all() {
  std::vector<entry> v;
  v.push_back({"Si_gth_tab.upf", upf_test::silicon(), fine()});
  v.push_back({"H_gth_tab.upf", upf_test::hydrogen_gth(), fine()});
  v.push_back({"C_gth_tab.upf", upf_test::carbon(), fine()});
  v.push_back({"O_gth_tab.upf", upf_test::oxygen(), fine()});
  v.push_back({"Al_gth_tab.upf", aluminium(), fine()});
  upf_test::build_options cc = fine();
  cc.core_correction = true;
  cc.core_amp = 0.6;
  cc.core_d = 0.5;
  v.push_back({"C_gth_nlcc_tab.upf", upf_test::carbon(), cc});
  upf_test::build_options us = fine();
  us.ultrasoft = us.q_with_l = us.q_moments = true;
  us.q_decay = 0.3;
  v.push_back({"Si_us_gauss_tab.upf", upf_test::ultrasoft_silicon(), us});
  return v;
}

inline entry find(const std::string& file) {
  for (const auto& e : all())
    if (e.file == file) return e;
  return {};
}

}  // namespace md_test_pseudos
