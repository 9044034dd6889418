# The simulated platform's thermal SSDTs: compiled from sim/acpi/*.asl with iasl at build time
# and embedded in the simulator as byte arrays (generated builtin_acpi_tables.cpp).
find_program(IASL_EXECUTABLE iasl)
if(NOT IASL_EXECUTABLE)
  message(FATAL_ERROR
    "iasl was not found. The simulator's thermal SSDTs (sim/acpi/*.asl) are compiled at build "
    "time with the ACPICA compiler: install it (Debian package acpica-tools) or pass "
    "-DIASL_EXECUTABLE=/path/to/iasl.")
endif()

set(ACPI_TABLE_NAMES KzonTab CpuKzon LowPwrM SoCKzon)
set(ACPI_TABLE_DIR ${CMAKE_BINARY_DIR}/acpi)
file(MAKE_DIRECTORY ${ACPI_TABLE_DIR})

set(ACPI_TABLE_AML_FILES)
foreach(name IN LISTS ACPI_TABLE_NAMES)
  set(source ${CMAKE_SOURCE_DIR}/sim/acpi/${name}.asl)
  set(aml ${ACPI_TABLE_DIR}/${name}.aml)
  # -we: a warning in the platform's tables fails the build like a compiler warning does.
  add_custom_command(OUTPUT ${aml}
    COMMAND ${IASL_EXECUTABLE} -vs -we -p ${ACPI_TABLE_DIR}/${name} ${source}
    DEPENDS ${source}
    COMMENT "Compiling ACPI table ${name}.asl"
    VERBATIM)
  list(APPEND ACPI_TABLE_AML_FILES ${aml})
endforeach()

set(ACPI_TABLE_SOURCE ${ACPI_TABLE_DIR}/builtin_acpi_tables.cpp)
add_custom_command(OUTPUT ${ACPI_TABLE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${ACPI_TABLE_SOURCE} -DAML_DIR=${ACPI_TABLE_DIR}
          "-DNAMES=${ACPI_TABLE_NAMES}" -P ${CMAKE_SOURCE_DIR}/cmake/EmbedAml.cmake
  DEPENDS ${ACPI_TABLE_AML_FILES} ${CMAKE_SOURCE_DIR}/cmake/EmbedAml.cmake
  COMMENT "Embedding the compiled ACPI tables"
  VERBATIM)

# The DSDT stub that declares the devices the SSDTs refer to: compiled like them, but not
# embedded, since only the interpreter check (acpiexec) loads it, from this file.
set(ACPI_DSDT_STUB_AML ${ACPI_TABLE_DIR}/DsdtStub.aml)
add_custom_command(OUTPUT ${ACPI_DSDT_STUB_AML}
  COMMAND ${IASL_EXECUTABLE} -vs -we -p ${ACPI_TABLE_DIR}/DsdtStub
          ${CMAKE_SOURCE_DIR}/sim/acpi/DsdtStub.asl
  DEPENDS ${CMAKE_SOURCE_DIR}/sim/acpi/DsdtStub.asl
  COMMENT "Compiling ACPI table DsdtStub.asl"
  VERBATIM)
add_custom_target(acpi_dsdt_stub DEPENDS ${ACPI_DSDT_STUB_AML})
