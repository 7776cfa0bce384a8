# The Davidson routines live beside echoeig's main: compiled into the benchmark as well.
file(GLOB bench_davidson_sources ${CMAKE_SOURCE_DIR}/tdresponse/echoeig/lr_dav_*.cpp)
target_sources(bench_tdresponse_davidson PRIVATE ${bench_davidson_sources})
target_link_libraries(bench_tdresponse_davidson PRIVATE sorvane_postproc MPI::MPI_C)
target_include_directories(bench_tdresponse_davidson PRIVATE ${CMAKE_SOURCE_DIR})
