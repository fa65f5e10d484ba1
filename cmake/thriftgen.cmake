# Service records and client generated from idl/ at build time: `thrift --gen xml:merge` parses the
# definition files (keeping typedef and enumeration names), tools/thriftgen emits the C++ into the build tree.
find_program(THRIFT_COMPILER thrift REQUIRED)
set(THRIFTGEN_PYTHON /usr/bin/python3)
set(THRIFTGEN_IDL_DIR ${CMAKE_SOURCE_DIR}/idl)
set(THRIFTGEN_OUT ${CMAKE_BINARY_DIR}/generated)
set(THRIFTGEN_DOCS velmar common completion_hints serialized_result_set extension_functions)

file(GLOB THRIFTGEN_IDL_FILES CONFIGURE_DEPENDS ${THRIFTGEN_IDL_DIR}/*.thrift)
set(THRIFTGEN_OUTPUTS ${THRIFTGEN_OUT}/velmar_client.h ${THRIFTGEN_OUT}/velmar_client.cpp)
foreach(doc ${THRIFTGEN_DOCS})
  list(APPEND THRIFTGEN_OUTPUTS ${THRIFTGEN_OUT}/${doc}_types.h ${THRIFTGEN_OUT}/${doc}_types.cpp)
endforeach()

add_custom_command(
  OUTPUT ${THRIFTGEN_OUTPUTS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${THRIFTGEN_OUT}/xml
  COMMAND ${THRIFT_COMMAND_ENV} ${THRIFT_COMPILER} --gen xml:merge -out ${THRIFTGEN_OUT}/xml ${THRIFTGEN_IDL_DIR}/velmar.thrift
  COMMAND ${THRIFTGEN_PYTHON} ${CMAKE_SOURCE_DIR}/tools/thriftgen/thriftgen.py ${THRIFTGEN_OUT}/xml/velmar.xml ${THRIFTGEN_OUT}
  COMMAND ${CMAKE_COMMAND} -E touch ${THRIFTGEN_OUTPUTS}
  DEPENDS ${THRIFTGEN_IDL_FILES} ${CMAKE_SOURCE_DIR}/tools/thriftgen/thriftgen.py
  COMMENT "Generating the service records and client from idl/"
  VERBATIM)

set(THRIFTGEN_SOURCES ${THRIFTGEN_OUTPUTS})
list(FILTER THRIFTGEN_SOURCES INCLUDE REGEX "\\.cpp$")
add_library(sorvane_thrift STATIC ${THRIFTGEN_SOURCES})
target_link_libraries(sorvane_thrift PUBLIC sorvane_deps)
# The generated records use only the header-only encoding rules (src/db_thrift_client/wire.h) and the
# Thrift runtime; the client methods are inline in velmar_client.h and compile where they are used.
