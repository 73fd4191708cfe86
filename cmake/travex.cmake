# Most of a unit's compile time goes to the pybind11 headers: parsing them and
# generating their inline code, again in every unit. Each target therefore
# compiles its sources in combined units of TRAVEX_UNITY_BATCH sources, which
# builds in about a quarter of the time (precompiled headers save less than
# they cost on top of that). TRAVEX_UNITY=OFF compiles every source alone, as
# `make check-sources` does.
option(TRAVEX_UNITY "Compile each target's sources in combined units" ON)
set(TRAVEX_UNITY_BATCH 8 CACHE STRING "Sources per combined unit")

function(travex_combined_units target)
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ${TRAVEX_UNITY} UNITY_BUILD_BATCH_SIZE ${TRAVEX_UNITY_BATCH})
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
