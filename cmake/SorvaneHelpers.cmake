# sorvane_library(<folder> SOURCES ... [LINKS ...])
# One static library per top-level folder, named sorvane_<folder>.
function(sorvane_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(sorvane_${folder} STATIC ${ARG_SOURCES})
  target_include_directories(sorvane_${folder} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(sorvane_${folder} PUBLIC ${ARG_LINKS})
endfunction()

# sorvane_program(<name> SOURCES ... LINKS ...)
# A deliverable; the executable lands in build/bin/.
function(sorvane_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
endfunction()

# sorvane_test(<name> SOURCES ... [LINKS ...] [MPI n1 n2 ...] [LABELS ...])
# A GoogleTest executable. Without MPI its cases are discovered one by one (label "unit");
# with MPI the whole executable runs once under `mpiexec -n N` for each N given (label "mpi").
function(sorvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;MPI;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    SORVANE_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data"
    SORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(ARG_MPI)
    foreach(n IN LISTS ARG_MPI)
      add_test(NAME ${name}_np${n}
        COMMAND ${MPIEXEC_EXECUTABLE} ${MPIEXEC_NUMPROC_FLAG} ${n} $<TARGET_FILE:${name}>)
      set_tests_properties(${name}_np${n} PROPERTIES LABELS "mpi;${ARG_LABELS}"
        PROCESSORS ${n} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    endforeach()
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS "unit;${ARG_LABELS}"
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
