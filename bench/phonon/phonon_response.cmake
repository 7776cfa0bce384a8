# The phonon response benchmark times the representations' response cycles and tallies their
# h_psi and h_psiq (H and S at k+q) calls through link-time wrappers (its __wrap_ functions call the __real_ routines); the
# floor is taken in the wrapper of the completion of the q point, before it runs. The library is
# unchanged. The names are the routines' mangled names: a changed signature fails to link.
foreach(symbol
    _ZN7sorvane5h_psiEiiiNS_5fviewIKSt7complexIdELi2EEENS0_IS2_Li2EEE
    _ZN7sorvane6h_psiqEiiiNS_5fviewISt7complexIdELi2EEES3_S3_
    _ZN7sorvane12solve_linterEiiiNS_5fviewISt7complexIdELi3EEE
    _ZN7sorvane13dynmatrix_newEi
    _ZN7sorvane6phescfEv)
  target_link_options(bench_${stem} PRIVATE "LINKER:--wrap=${symbol}")
endforeach()
