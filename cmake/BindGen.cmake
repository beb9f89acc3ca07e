# Binding tables (NAME.bind) become generated C++ (NAME.h, NAME.cpp) in the
# build tree at build time; nothing generated is committed.
set(ORVEL_BINDGEN ${CMAKE_SOURCE_DIR}/tools/bindgen/bindgen.py)
set(ORVEL_BINDGEN_TYPES ${CMAKE_SOURCE_DIR}/tools/bindgen/types.bind)
set(ORVEL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# orvel_add_bindings(<target> <include-dir> <table>...): each table makes
# <build>/generated/<include-dir>/NAME.{h,cpp}, included as "<include-dir>/NAME.h";
# the .cpp is compiled into <target>.
function(orvel_add_bindings target include_dir)
  set(out_dir ${ORVEL_GENERATED_DIR}/${include_dir})
  foreach(table ${ARGN})
    get_filename_component(stem ${table} NAME_WE)
    add_custom_command(
      OUTPUT ${out_dir}/${stem}.cpp ${out_dir}/${stem}.h
      COMMAND ${Python3_EXECUTABLE} -B ${ORVEL_BINDGEN} --out-dir ${out_dir} --include-dir ${include_dir}
              --types ${ORVEL_BINDGEN_TYPES} ${table}
      DEPENDS ${table} ${ORVEL_BINDGEN} ${ORVEL_BINDGEN_TYPES}
      COMMENT "Generating bindings ${include_dir}/${stem}"
      VERBATIM)
    target_sources(${target} PRIVATE ${out_dir}/${stem}.cpp ${out_dir}/${stem}.h)
  endforeach()
  target_include_directories(${target} PUBLIC ${ORVEL_GENERATED_DIR})
endfunction()
