# sorvane_library(<folder> SOURCES ... [LINKS ...])
# One static library per top-level folder, named sorvane_<folder>.
function(sorvane_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(sorvane_${folder} STATIC ${ARG_SOURCES})
  target_include_directories(sorvane_${folder} PUBLIC ${CMAKE_SOURCE_DIR})
  # A folder whose code has not arrived yet has no library: skip it.
  set(links "")
  foreach(l IN LISTS ARG_LINKS)
    if(NOT l MATCHES "^sorvane_" OR TARGET ${l})
      list(APPEND links ${l})
    endif()
  endforeach()
  target_link_libraries(sorvane_${folder} PUBLIC ${links})
endfunction()

# sorvane_program(<name> SOURCES ... LINKS ...)
# A deliverable; the executable lands in build/bin/.
function(sorvane_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  # The list of programs, for the test that each has its page and an example.
  set_property(GLOBAL APPEND PROPERTY SORVANE_PROGRAMS ${name})
endfunction()

# Time limits. A test states the limit it needs on an idle machine (or gets the default of its
# kind); it runs under that limit times SORVANE_TEST_LOAD_MARGIN, since a test run with
# `ctest -j$(nproc)` while other builds share the machine takes several times as long as alone.
set(SORVANE_TEST_LOAD_MARGIN 3 CACHE STRING "Factor on every test's time limit, for a loaded machine")
set(SORVANE_UNIT_TEST_LIMIT 120 CACHE STRING "Seconds a unit test case may take on an idle machine")
set(SORVANE_TEST_LIMIT 300 CACHE STRING "Seconds a test that states no limit may take on an idle machine")

# sorvane_test_margin_here()
# Scales the limit of every test of the current directory once its CMakeLists.txt is done (the
# limits are often set after the test is added). The test helpers call it; a directory that adds
# tests only by add_test calls it itself.
function(sorvane_test_margin_here)
  get_property(deferred DIRECTORY PROPERTY SORVANE_TEST_MARGIN_DEFERRED)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY SORVANE_TEST_MARGIN_DEFERRED TRUE)
    cmake_language(DEFER CALL sorvane_apply_test_margin)
  endif()
endfunction()

function(sorvane_apply_test_margin)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(t IN LISTS tests)
    get_test_property(${t} TIMEOUT limit)
    if(NOT limit)
      set(limit ${SORVANE_TEST_LIMIT})
    endif()
    math(EXPR limit "${limit} * ${SORVANE_TEST_LOAD_MARGIN}")
    set_tests_properties(${t} PROPERTIES TIMEOUT ${limit})
  endforeach()
endfunction()

# sorvane_test(<name> SOURCES ... [LINKS ...] [MPI n1 n2 ...] [LABELS ...])
# A GoogleTest executable. Without MPI its cases are discovered one by one (label "unit");
# with MPI the whole executable runs once under `mpiexec -n N` for each N given (label "mpi").
function(sorvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;MPI;LABELS" ${ARGN})
  sorvane_test_margin_here()
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_MPI)
    # MPI tests start MPI themselves and report from every rank.
    target_link_libraries(${name} PRIVATE ${ARG_LINKS} sorvane_mpi_test_main GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LINKS} sorvane_unit_test_main GTest::gtest)
  endif()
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
    # Discovered cases are added at build time, out of reach of the deferred scaling.
    math(EXPR unit_limit "${SORVANE_UNIT_TEST_LIMIT} * ${SORVANE_TEST_LOAD_MARGIN}")
    gtest_discover_tests(${name} TEST_PREFIX "${name}." PROPERTIES LABELS "unit;${ARG_LABELS}"
      TIMEOUT ${unit_limit} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# sorvane_folder_library(<folder> [RECURSE] [EXCLUDE subfolder ...] [LINKS ...])
# The library of a top-level folder made of every .cpp in it (none yet: nothing is made).
# With RECURSE the .cpp files of its subfolders belong to it too, but for the subfolders named
# after EXCLUDE (libraries of their own).
function(sorvane_folder_library folder)
  cmake_parse_arguments(ARG "RECURSE" "" "EXCLUDE;LINKS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  endif()
  foreach(sub IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${folder}/${sub}/")
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/main_[^/]*\\.cpp$")
  if(sources)
    sorvane_library(${folder} SOURCES ${sources} LINKS ${ARG_LINKS})
  endif()
endfunction()

# sorvane_folder_tests(<folder> [RECURSE] [EXCLUDE subfolder ...] [LINKS ...] [NP n ...])
# tests/<folder>/test_*.cpp: unit tests, one executable each;
# tests/<folder>/mpi_test_*.cpp: run under mpiexec with each process count of NP (default 1 2 4).
# With RECURSE the tests of the subfolders of tests/<folder>/ are taken too, named as if at the top,
# but for the subfolders named after EXCLUDE (those register their own tests).
function(sorvane_folder_tests folder)
  cmake_parse_arguments(ARG "RECURSE" "" "EXCLUDE;LINKS;NP" ${ARGN})
  set(glob GLOB)
  if(ARG_RECURSE)
    set(glob GLOB_RECURSE)
  endif()
  if(NOT ARG_NP)
    set(ARG_NP 1 2 4)
  endif()
  if(NOT TARGET sorvane_${folder})
    return()
  endif()
  file(${glob} unit_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/test_*.cpp)
  file(${glob} mpi_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/mpi_test_*.cpp)
  foreach(sub IN LISTS ARG_EXCLUDE)
    list(FILTER unit_tests EXCLUDE REGEX "/tests/${folder}/${sub}/")
    list(FILTER mpi_tests EXCLUDE REGEX "/tests/${folder}/${sub}/")
  endforeach()
  foreach(src IN LISTS unit_tests)
    get_filename_component(stem ${src} NAME_WE)
    sorvane_test(${folder}_${stem} SOURCES ${src} LINKS sorvane_${folder} ${ARG_LINKS})
  endforeach()
  foreach(src IN LISTS mpi_tests)
    get_filename_component(stem ${src} NAME_WE)
    sorvane_test(${folder}_${stem} SOURCES ${src} LINKS sorvane_${folder} ${ARG_LINKS} MPI ${ARG_NP})
  endforeach()
endfunction()

# bench/<folder>/<folder>_<name>.cpp (or bench/<folder>_<name>.cpp): a benchmark program linking
# sorvane_<folder>, the prefix of its stem, built into build/bench/ as bench_<folder>_<name>.
function(sorvane_benchmarks)
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp
    ${CMAKE_SOURCE_DIR}/bench/*/*.cpp)
  foreach(src IN LISTS benches)
    get_filename_component(stem ${src} NAME_WE)
    get_filename_component(dir ${src} DIRECTORY)
    string(REGEX REPLACE "_.*" "" folder ${stem})
    if(TARGET sorvane_${folder})
      add_executable(bench_${stem} ${src})
      target_link_libraries(bench_${stem} PRIVATE sorvane_${folder})
      set_target_properties(bench_${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
      # Extra link settings of one benchmark, when it has them: <stem>.cmake beside its source.
      include(${dir}/${stem}.cmake OPTIONAL)
    endif()
  endforeach()
endfunction()

# sorvane_program_test(NAME <name> COMMAND <command> [<arg>...] [PROCESSORS <n>] [TIMEOUT <s>]
#                      [LABELS <label>...] [WORKING_DIRECTORY <dir>] [FIXTURES_SETUP <fixture>]
#                      [FIXTURES_REQUIRED <fixture>])
# A whole-run test: a script runs the built programs on small inputs and judges their exit
# status, report lines and files. Its labels are "program" and LABELS; the other properties are
# set only when given.
function(sorvane_program_test)
  cmake_parse_arguments(ARG ""
    "NAME;PROCESSORS;TIMEOUT;WORKING_DIRECTORY;FIXTURES_SETUP;FIXTURES_REQUIRED"
    "COMMAND;LABELS" ${ARGN})
  sorvane_test_margin_here()
  if(NOT ARG_NAME OR NOT ARG_COMMAND OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "sorvane_program_test: NAME and COMMAND needed, unknown: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(ARG_WORKING_DIRECTORY)
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND} WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
  else()
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
  endif()
  set(labels program ${ARG_LABELS})
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${labels}")
  foreach(p IN ITEMS PROCESSORS TIMEOUT FIXTURES_SETUP FIXTURES_REQUIRED)
    if(DEFINED ARG_${p})
      set_tests_properties(${ARG_NAME} PROPERTIES ${p} "${ARG_${p}}")
    endif()
  endforeach()
endfunction()
