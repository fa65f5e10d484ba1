# Service records and client generated from idl/ at build time: `thrift --gen xml:merge` parses the
# definition files (keeping typedef and enumeration names), tools/thriftgen emits the C++ into the build tree.
find_program(THRIFT_COMPILER thrift REQUIRED)
set(THRIFTGEN_PYTHON /usr/bin/python3)
set(THRIFTGEN_SCRIPT ${CMAKE_SOURCE_DIR}/tools/thriftgen/thriftgen.py)

# thriftgen_generate(<main .thrift> <output folder> <documents...> [CLIENT]): sets THRIFTGEN_GENERATED_SOURCES
# (the records) and, with CLIENT, THRIFTGEN_CLIENT_SOURCE (the client's methods) and THRIFTGEN_CATALOG_SOURCE
# (every operation by name, for the test tools).
function(thriftgen_generate main_idl out_dir)
  cmake_parse_arguments(ARG "CLIENT" "" "" ${ARGN})
  get_filename_component(idl_dir ${main_idl} DIRECTORY)
  get_filename_component(main_name ${main_idl} NAME_WE)
  file(GLOB idl_files CONFIGURE_DEPENDS ${idl_dir}/*.thrift)
  set(outputs)
  foreach(doc ${ARG_UNPARSED_ARGUMENTS})
    list(APPEND outputs ${out_dir}/${doc}_types.h ${out_dir}/${doc}_types.cpp)
  endforeach()
  if(ARG_CLIENT)
    list(APPEND outputs ${out_dir}/${main_name}_messages.h ${out_dir}/${main_name}_messages.cpp
                        ${out_dir}/${main_name}_client.h ${out_dir}/${main_name}_catalog.h)
    set(client_source ${out_dir}/${main_name}_client.cpp)
    set(catalog_source ${out_dir}/${main_name}_catalog.cpp)
    set(THRIFTGEN_CLIENT_SOURCE ${client_source} PARENT_SCOPE)
    set(THRIFTGEN_CATALOG_SOURCE ${catalog_source} PARENT_SCOPE)
  endif()
  add_custom_command(
    OUTPUT ${outputs} ${client_source} ${catalog_source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}/xml
    COMMAND ${THRIFT_COMPILER} --gen xml:merge -out ${out_dir}/xml ${main_idl}
    COMMAND ${THRIFTGEN_PYTHON} ${THRIFTGEN_SCRIPT} ${out_dir}/xml/${main_name}.xml ${out_dir}
    COMMAND ${CMAKE_COMMAND} -E touch ${outputs} ${client_source} ${catalog_source}
    DEPENDS ${idl_files} ${THRIFTGEN_SCRIPT}
    COMMENT "Generating service records from ${main_name}.thrift"
    VERBATIM)
  list(FILTER outputs INCLUDE REGEX "\\.cpp$")
  set(THRIFTGEN_GENERATED_SOURCES ${outputs} PARENT_SCOPE)
endfunction()

thriftgen_generate(${CMAKE_SOURCE_DIR}/idl/velmar.thrift ${CMAKE_BINARY_DIR}/generated
                   velmar common completion_hints serialized_result_set extension_functions CLIENT)
add_library(sorvane_thrift STATIC ${THRIFTGEN_GENERATED_SOURCES})
target_link_libraries(sorvane_thrift PUBLIC sorvane_deps)
# The generated records use only the header-only encoding rules (src/db_thrift_client/wire.h) and the
# Thrift runtime. The client's methods call the standard client of src/db_thrift_client, so they are compiled
# with the server's code (CMakeLists.txt), once: velmar_client.h only declares them.

# Records that exercise the rules the service's own records of this issue do not reach (union, set, map,
# binary), for the unit tests only.
thriftgen_generate(${CMAKE_SOURCE_DIR}/tests/unit/codec_cases/codec_cases.thrift
                   ${CMAKE_BINARY_DIR}/generated_test codec_cases)
add_library(sorvane_thrift_testcases STATIC ${THRIFTGEN_GENERATED_SOURCES})
target_link_libraries(sorvane_thrift_testcases PUBLIC sorvane_deps)
target_include_directories(sorvane_thrift_testcases PUBLIC ${CMAKE_BINARY_DIR}/generated_test)

# Every record and operation by name, for the two test tools below.
add_library(sorvane_thrift_catalog STATIC ${THRIFTGEN_CATALOG_SOURCE})
target_link_libraries(sorvane_thrift_catalog PUBLIC sorvane_core)

# Encodes and decodes records from files, so that a test can compare our codec with the Python runtime.
add_executable(thrift_codec_tool ${CMAKE_SOURCE_DIR}/tests/tools/thrift_codec_tool.cpp)
target_link_libraries(thrift_codec_tool PRIVATE sorvane_core)

function(thriftgen_link_unit_tests)
  if(TARGET unit_tests)
    target_link_libraries(unit_tests PRIVATE sorvane_thrift_testcases)
  endif()
endfunction()
cmake_language(DEFER CALL thriftgen_link_unit_tests)

# Runs calls through the server's own client, so that a test can hold it against the stand-in service.
add_executable(velmar_call_tool ${CMAKE_SOURCE_DIR}/tests/tools/velmar_call_tool.cpp)
target_link_libraries(velmar_call_tool PRIVATE sorvane_thrift_catalog)
