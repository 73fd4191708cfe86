# Most of a unit's compile time goes to the pybind11 headers: parsing them and
# generating their inline code, again in every unit. Each target therefore
# compiles its sources in combined units of TRAVEX_UNITY_BATCH sources, which
# builds in about a quarter of the time. TRAVEX_UNITY=OFF compiles every source
# alone, as `make check-sources` does; there the headers from outside the
# project (pybind11, and through it Python's and the standard library's) are
# parsed once, into a header that travex_common precompiles and every module
# reuses, which takes that build from about 370 s to about 265 s on 2 cores.
# Headers of ours are never precompiled, so a source that misses one still
# fails. The combined units gain nothing from it (the pip build of 19 units
# took 84-94 s without, 95-102 s with, on 2 cores), so they do without.
option(TRAVEX_UNITY "Compile each target's sources in combined units" ON)
set(TRAVEX_UNITY_BATCH 8 CACHE STRING "Sources per combined unit")

function(travex_combined_units target)
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ${TRAVEX_UNITY} UNITY_BUILD_BATCH_SIZE ${TRAVEX_UNITY_BATCH})
  if(NOT TRAVEX_UNITY)
    if(target STREQUAL "travex_common")
      target_precompile_headers(${target} PRIVATE
        <pybind11/numpy.h> <pybind11/pybind11.h> <pybind11/stl.h>)
    else()
      target_precompile_headers(${target} REUSE_FROM travex_common)
    endif()
  endif()
endfunction()

# travex_module(<name> SOURCES <files...>)
# Builds one extension module travex.<name> from the listed sources and the
# shared common layer, and installs it into the package folder.
function(travex_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(target "travex_${name}")
  pybind11_add_module(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${name}")
  target_link_libraries(${target} PRIVATE travex_common)
  travex_combined_units(${target})
  install(TARGETS ${target} LIBRARY DESTINATION .)
endfunction()
