# travex_module(<name> SOURCES <files...>)
# Builds one extension module travex.<name> from the listed sources and the
# shared common layer, and installs it into the package folder.
function(travex_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(target "travex_${name}")
  pybind11_add_module(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${name}")
  target_link_libraries(${target} PRIVATE travex_common)
  install(TARGETS ${target} LIBRARY DESTINATION .)
endfunction()
