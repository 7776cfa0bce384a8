// Test files in the unified format, version 1, written from the tree of a version-2 test file
// (upf_test_file.hpp), so that one pseudopotential exists in both versions. Every value is
// written with exactly the text the version-2 file holds for it (data values in the toolkit's
// number format, attribute values as their attribute text), so both files mean the same numbers.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/edit_format.hpp"
#include "toolkit/strata_misc.hpp"
#include "upf_test_file.hpp"

namespace upf_v1_test {

// A data value as the version-2 writer writes it.
inline std::string dat(double x) {
  return sorvane::edit::sformat(sorvane::strata_basefmt("real", 8, 0), x);
}

// The column counter k restarts at zero for each call, so rows of four count from `first`, not
// from the start of v. The last value ends its row even when that row is short: six values give
// rows of four and two. An empty range gives an empty string. With n left at its default the range
// runs to the end of v; otherwise first + n must not exceed v.size().
inline std::string values(const std::vector<double>& v, std::size_t first = 0,
                          std::size_t n = std::string::npos) {
  std::string t;
  const std::size_t last = n == std::string::npos ? v.size() : first + n;
  for (std::size_t i = first, k = 0; i < last; ++i, ++k) {
    t += " " + dat(v[i]);
    if (k % 4 == 3 || i + 1 == last) t += "\n";
  }
  return t;
}

// Settings for what the tree can't express. type_line and functional_line replace their whole
// header line, trailing remark included.
struct v1_options {
  std::string version = "1.0";
  std::string type_line;        // the pseudo-type line; empty: the type alone
  std::string functional_line;  // empty: the functional in columns 1-20, a comment after
  bool per_l = false;           // augmentation functions per l even without the marker
};

// Only lengthens: a text already n characters or longer comes back whole. "PZ" padded to 23 gets
// 21 blanks, so the remark after it starts in column 25.
inline std::string pad(std::string s, std::size_t n) {
  if (s.size() < n) s += std::string(n - s.size(), ' ');
  return s;
}

// The version-1 text of the species whose version-2 tree is `root`.
inline std::string v1_text(upf_test::node& root, const v1_options& o = {}) {
  using upf_test::node;
  // The counts read here drive the loops below, so they must match the elements in the tree: a
  // count too high makes at() abort on a missing element, one too low drops the last ones. An
  // absent count attribute reads as empty text, on which std::stoi throws.
  const node& h = root.at("PP_HEADER");
  const int mesh = std::stoi(h.attr("mesh_size"));
  const int nw = std::stoi(h.attr("number_of_wfc"));
  const int np = std::stoi(h.attr("number_of_proj"));
  const bool us = h.attr("is_ultrasoft") == "T";
  const bool so = h.attr("has_so") == "T";
  const bool coulomb = h.attr("is_coulomb") == "T";
  node* aug = root.find("PP_NONLOCAL/PP_AUGMENTATION");
  const bool q_with_l = aug && aug->attr("q_with_l") == "T";
  // per_l changes the layout of the augmentation functions only; the marker below still follows
  // the tree's own q_with_l.
  const bool by_l = q_with_l || o.per_l;

  std::string t =
      "<PP_INFO>\n  written by the tests from the tree of a version-2 file\n</PP_INFO>\n";
  if (q_with_l) t += "<PP_QIJ_WITH_L>\n";
  t += "<PP_HEADER>\n";
  t += "   " + o.version + "   Version Number\n";
  t += "   " + h.attr("element") + "   Element\n";
  t += (o.type_line.empty() ? h.attr("pseudo_type") : o.type_line) + "\n";
  t += "   " + h.attr("core_correction") + "   Nonlinear Core Correction\n";
  t += (o.functional_line.empty()
            ? pad(h.attr("functional"), 23) + " Exchange-Correlation functional"
            : o.functional_line) +
       "\n";
  t += "   " + h.attr("z_valence") + "   Z valence\n";
  t += "   " + h.attr("total_psenergy") + "   Total energy\n";
  t += "   " + h.attr("wfc_cutoff") + " " + h.attr("rho_cutoff") +
       "   Suggested cutoff for wfc and rho\n";
  t += "   " + h.attr("l_max") + "   Max angular momentum component\n";
  t += "   " + std::to_string(mesh) + "   Number of points in mesh\n";
  t += "   " + std::to_string(nw) + " " + std::to_string(np) +
       "   Number of Wavefunctions, Number of Projectors\n";
  t += " Wavefunctions         nl  l   occ\n";
  for (int w = 1; w <= nw; ++w) {
    const node& c = root.at("PP_PSWFC/PP_CHI." + std::to_string(w));
    t += "   " + c.attr("label") + "  " + c.attr("l") + "  " + c.attr("occupation") + "\n";
  }
  t += "</PP_HEADER>\n";

  const node& m = root.at("PP_MESH");
  // The two tables are taken by position, radii first and then weights, so their order under
  // PP_MESH matters here and their names don't.
  t += "<PP_MESH>\n  <PP_R>\n" + values(m.children[0].values) + "  </PP_R>\n  <PP_RAB>\n" +
       values(m.children[1].values) + "  </PP_RAB>\n</PP_MESH>\n";
  if (node* nlcc = root.find("PP_NLCC")) t += "<PP_NLCC>\n" + values(nlcc->values) + "</PP_NLCC>\n";
  // make_upf gives a Coulomb species neither PP_LOCAL nor PP_NONLOCAL, and at() would abort
  // looking for them.
  if (!coulomb) {
    t += "<PP_LOCAL>\n" + values(root.at("PP_LOCAL").values) + "</PP_LOCAL>\n";
    t += "<PP_NONLOCAL>\n";
    // One entry more than there are projectors, so that lll takes the same 1-based index as the
    // element names; entry 0 stays unused.
    std::vector<int> lll(np + 1);
    for (int b = 1; b <= np; ++b) {
      const node& bn = root.at("PP_NONLOCAL/PP_BETA." + std::to_string(b));
      const int kb = std::stoi(bn.attr("cutoff_radius_index"));
      lll[b] = std::stoi(bn.attr("angular_momentum"));
      // Only the first kb values are written. In a tree from make_upf the values after them are
      // zero, so nothing is lost.
      t += "  <PP_BETA>\n    " + std::to_string(b) + "  " + bn.attr("angular_momentum") +
           "   Beta    L\n    " + std::to_string(kb) + "\n" + values(bn.values, 0, kb) + "    " +
           bn.attr("cutoff_radius") + " " + bn.attr("ultrasoft_cutoff_radius") +
           "   Rcut and Rcut_US\n    " + bn.attr("label") + "\n  </PP_BETA>\n";
    }
    const std::vector<double>& dij = root.at("PP_NONLOCAL/PP_DIJ").values;
    // The number of entries comes before the entries in the text, so they are gathered here while
    // nd counts them.
    std::string lines;
    int nd = 0;
    // Walks the upper triangle of the column-major matrix, i <= j. The four-projector ultrasoft
    // silicon gives six entries: four on the diagonal plus pairs 1 2 and 3 4, the pair 1 2 being
    // read from dij[4].
    for (int j = 1; j <= np; ++j)
      for (int i = 1; i <= j; ++i)
        if (dij[(j - 1) * np + i - 1] != 0.0) {
          lines += "    " + std::to_string(i) + " " + std::to_string(j) + " " +
                   dat(dij[(j - 1) * np + i - 1]) + "\n";
          ++nd;
        }
    t += "  <PP_DIJ>\n    " + std::to_string(nd) + "   Number of nonzero Dij\n" + lines +
         "  </PP_DIJ>\n";
    if (us && aug) {
      const int nqf = std::stoi(aug->attr("nqf"));
      const int nqlc = std::stoi(aug->attr("nqlc"));
      t += "  <PP_QIJ>\n    " + std::to_string(nqf) + "   nqf\n";
      // make_upf adds PP_RINNER and PP_QFCOEF only when nqf is positive, so both lookups depend on
      // this test.
      if (nqf > 0) {
        const std::vector<double>& rin = aug->at("PP_RINNER").values;
        t += "    <PP_RINNER>\n";
        for (int i = 1; i <= nqlc; ++i)
          t += "      " + std::to_string(i) + " " + dat(rin[i - 1]) + "\n";
        t += "    </PP_RINNER>\n";
      }
      const std::vector<double>& q = aug->at("PP_Q").values;
      for (int nb = 1; nb <= np; ++nb)
        for (int mb = nb; mb <= np; ++mb) {
          t += "    " + std::to_string(nb) + " " + std::to_string(mb) + " " +
               std::to_string(lll[mb]) + "   i  j  (l(j))\n";
          t += "    " + dat(q[(mb - 1) * np + nb - 1]) + "   Q_int\n";
          const std::string pair = std::to_string(nb) + "." + std::to_string(mb);
          if (by_l) {
            // Steps through l by one, while make_upf stores only every second l. For two p
            // projectors the tree has l = 0 and 2, and l = 1 is written as a full mesh of zeros.
            // The tables carry no l of their own, so leaving one out would shift those after it.
            for (int l = std::abs(lll[nb] - lll[mb]); l <= lll[nb] + lll[mb]; ++l) {
              node* ql = aug->find("PP_QIJL." + pair + "." + std::to_string(l));
              t += values(ql ? ql->values : std::vector<double>(mesh, 0.0));
            }
          } else {
            node* qn = aug->find("PP_QIJ." + pair);
            t += values(qn ? qn->values : std::vector<double>(mesh, 0.0));
          }
          if (nqf > 0) {
            const std::vector<double>& qf = aug->at("PP_QFCOEF").values;
            const std::size_t block = static_cast<std::size_t>(nqf) * nqlc;
            // Coefficients lie in one block per projector pair, with the first index running
            // fastest. With np = 3, nqf = 2 and nqlc = 3, pair 1 2 skips three blocks of six and
            // starts at 18.
            const std::size_t off = ((mb - 1) * np + (nb - 1)) * block;
            t += "    <PP_QFCOEF>\n" + values(qf, off, block) + "    </PP_QFCOEF>\n";
          }
        }
      t += "  </PP_QIJ>\n";
    }
    t += "</PP_NONLOCAL>\n";
  }

  t += "<PP_PSWFC>\n";
  for (int w = 1; w <= nw; ++w) {
    const node& c = root.at("PP_PSWFC/PP_CHI." + std::to_string(w));
    t += c.attr("label") + "  " + c.attr("l") + "  " + c.attr("occupation") + "   Wavefunction\n" +
         values(c.values);
  }
  t += "</PP_PSWFC>\n";
  t += "<PP_RHOATOM>\n" + values(root.at("PP_RHOATOM").values) + "</PP_RHOATOM>\n";

  // Wavefunction lines come first, then projector lines, then the mesh parameters. None is
  // labelled, so position alone tells them apart.
  if (so) {
    t += "<PP_ADDINFO>\n";
    for (int w = 1; w <= nw; ++w) {
      const node& c = root.at("PP_PSWFC/PP_CHI." + std::to_string(w));
      const node& r = root.at("PP_SPIN_ORB/PP_RELWFC." + std::to_string(w));
      // nn and jchi exist only in the spin-orbit element; the rest repeats the PP_CHI attributes.
      // make_upf sets nn to n - l, so 3P has 2 here.
      t += "  " + c.attr("label") + " " + r.attr("nn") + " " + c.attr("l") + " " + r.attr("jchi") +
           " " + c.attr("occupation") + "\n";
    }
    for (int b = 1; b <= np; ++b) {
      const node& r = root.at("PP_SPIN_ORB/PP_RELBETA." + std::to_string(b));
      t += "  " + r.attr("lll") + " " + r.attr("jjj") + "\n";
    }
    t += "  " + m.attr("xmin") + " " + m.attr("rmax") + " " + m.attr("zmesh") + " " + m.attr("dx") +
         "\n</PP_ADDINFO>\n";
  }
  return t;
}

}  // namespace upf_v1_test
