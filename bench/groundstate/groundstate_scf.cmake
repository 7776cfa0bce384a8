# The SCF benchmark tallies the library's h_psi calls and dense subspace eigenproblems through
# link-time wrappers (its __wrap_ functions call the __real_ routines); the library is unchanged.
# The names are the routines' mangled names: a changed signature fails to link.
foreach(symbol
    _ZN7sorvane5h_psiEiiiNS_5fviewIKSt7complexIdELi2EEENS0_IS2_Li2EEE
    _ZN7sorvane7cdiaghgEiiPSt7complexIdES2_iPdS2_
    _ZN7sorvane7rdiaghgEiiPdS0_iS0_S0_
    _ZN7sorvane8pcdiaghgEiPKSt7complexIdES3_iPdPS1_RKNS_13la_descriptorE
    _ZN7sorvane8prdiaghgEiPKdS1_iPdS2_RKNS_13la_descriptorE)
  target_link_options(bench_${stem} PRIVATE "LINKER:--wrap=${symbol}")
endforeach()
