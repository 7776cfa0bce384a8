# The dispersion benchmark calls the phondisp library (the bench rule links sorvane_phonon).
target_link_libraries(bench_${stem} PRIVATE sorvane_phonon_tools)
target_include_directories(bench_${stem} PRIVATE ${CMAKE_SOURCE_DIR})
