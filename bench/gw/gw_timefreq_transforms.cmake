# The time-frequency bench reads the basis order of the prepared CH4 files of the source tree.
target_compile_definitions(bench_${stem} PRIVATE SORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
