# FFTW 2 beside FFTW 3.
#
# Both libraries define the same global names (fftw_destroy_plan, fftw_free, ...). The small-box
# transforms link a copy of the double-precision FFTW 2 static library in which every defined
# global symbol carries the prefix "sv2_" (the references between its own objects are renamed
# with them), so both live in one program. fft/fftw2.hpp declares the few renamed functions
# the code calls. The target is `sorvane_fftw2`.
#
# Run as a script (cmake -P) this file does the renaming itself:
#   -DFFTW2_IN=<libfftw.a> -DFFTW2_OUT=<renamed .a> -DFFTW2_NM=<nm> -DFFTW2_OBJCOPY=<objcopy>

set(sorvane_fftw2_prefix "sv2_")

if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${FFTW2_NM} -g --defined-only ${FFTW2_IN}
    OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${FFTW2_IN}: ${err}")
  endif()
  # Lines "<value> <type> <name>"; member headers and blank lines have no such form.
  string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" defined "${listing}")
  set(names "")
  foreach(line IN LISTS defined)
    string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(LENGTH names count)
  if(count EQUAL 0)
    message(FATAL_ERROR "no defined symbols found in ${FFTW2_IN}")
  endif()
  set(map "")
  foreach(name IN LISTS names)
    string(APPEND map "${name} ${sorvane_fftw2_prefix}${name}\n")
  endforeach()
  get_filename_component(outdir ${FFTW2_OUT} DIRECTORY)
  file(MAKE_DIRECTORY ${outdir})
  file(WRITE ${FFTW2_OUT}.syms "${map}")
  execute_process(COMMAND ${FFTW2_OBJCOPY} --redefine-syms=${FFTW2_OUT}.syms
    ${FFTW2_IN} ${FFTW2_OUT}.tmp RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objcopy failed on ${FFTW2_IN}: ${err}")
  endif()
  file(RENAME ${FFTW2_OUT}.tmp ${FFTW2_OUT})
  return()
endif()

find_file(SORVANE_FFTW2_STATIC NAMES libfftw.a libdfftw.a
  PATHS /usr/lib /usr/lib/x86_64-linux-gnu /usr/local/lib NO_DEFAULT_PATH)
if(NOT SORVANE_FFTW2_STATIC)
  message(FATAL_ERROR "The FFTW 2 static library (libfftw.a, Debian package fftw-dev) was not "
                      "found; scripts/install-deps installs it.")
endif()
find_program(SORVANE_NM NAMES nm REQUIRED)
find_program(SORVANE_OBJCOPY NAMES objcopy REQUIRED)

set(sorvane_fftw2_lib ${CMAKE_BINARY_DIR}/fftw2/libsorvane_fftw2.a)
add_custom_command(
  OUTPUT ${sorvane_fftw2_lib}
  COMMAND ${CMAKE_COMMAND} -DFFTW2_IN=${SORVANE_FFTW2_STATIC} -DFFTW2_OUT=${sorvane_fftw2_lib}
          -DFFTW2_NM=${SORVANE_NM} -DFFTW2_OBJCOPY=${SORVANE_OBJCOPY}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${SORVANE_FFTW2_STATIC} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Renaming the FFTW 2 symbols (prefix ${sorvane_fftw2_prefix})"
  VERBATIM)
add_custom_target(sorvane_fftw2_renamed DEPENDS ${sorvane_fftw2_lib})

add_library(sorvane_fftw2 STATIC IMPORTED GLOBAL)
set_target_properties(sorvane_fftw2 PROPERTIES
  IMPORTED_LOCATION ${sorvane_fftw2_lib}
  INTERFACE_LINK_LIBRARIES m)
add_dependencies(sorvane_fftw2 sorvane_fftw2_renamed)
