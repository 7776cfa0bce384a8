# The loss benchmark runs the loss program's own ground-state step, which lives with the program.
target_sources(bench_${stem} PRIVATE ${CMAKE_SOURCE_DIR}/tdresponse/lossmere/lr_run_nscf.cpp)
