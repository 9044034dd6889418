# The firmware image ThermalDxe.efi: the driver's sources plus its firmware-only primitives,
# built with cmake/FirmwareToolchain.cmake. Included by the top-level CMakeLists.txt, which
# defines DRIVER_SOURCES, DRIVER_FIRMWARE_SOURCES, WARNINGS and DRIVER_FLAGS.

if(NOT CMAKE_CXX_COMPILER_TARGET MATCHES "windows")
  message(FATAL_ERROR "the firmware image needs cmake/FirmwareToolchain.cmake: "
                      "cmake --preset firmware")
endif()
if(CMAKE_CXX_SIMULATE_ID)
  message(FATAL_ERROR "clang++ was configured in its ${CMAKE_CXX_SIMULATE_ID} dialect: a "
                      "CMAKE_CXX_FLAGS given for the firmware image must keep "
                      "-fno-ms-extensions -fno-ms-compatibility")
endif()

set(EFI_IMAGE_CHECK ${CMAKE_SOURCE_DIR}/cmake/check-efi-image.sh)
# The image must fit the space platforms give a driver of this kind in their firmware volume.
# The debug image, for bring-up only, carries its log's texts and the UART writer besides
# (about 27 KiB at the default levels): 32 KiB leaves room for VERBOSE and a few more lines.
if(THERMAL_DEBUG_LOG)
  set(THERMAL_IMAGE_SIZE_BUDGET 32768 CACHE INTERNAL "bytes the image may take")
else()
  set(THERMAL_IMAGE_SIZE_BUDGET 20480 CACHE INTERNAL "bytes the image may take")
endif()
set(EFI_IMAGE_CHECK_ENV ${CMAKE_COMMAND} -E env READOBJ=${THERMAL_FIRMWARE_READOBJ}
    NM=${THERMAL_FIRMWARE_NM})
# The release image is also checked to carry none of the debug log's text.
if(THERMAL_DEBUG_LOG)
  set(EFI_IMAGE_RELEASE 0)
else()
  set(EFI_IMAGE_RELEASE 1)
endif()
set(EFI_IMAGE_BUDGET_ENV ${EFI_IMAGE_CHECK_ENV} SIZE_BUDGET=${THERMAL_IMAGE_SIZE_BUDGET}
    RELEASE_IMAGE=${EFI_IMAGE_RELEASE})

add_executable(ThermalDxe ${DRIVER_SOURCES} ${DRIVER_FIRMWARE_SOURCES})
# Relinked (and so checked again) when the checker changes.
set_target_properties(ThermalDxe PROPERTIES SUFFIX .efi LINK_DEPENDS ${EFI_IMAGE_CHECK})
# -Wglobal-constructors: a dynamic initializer would land in .CRT, which no firmware runs; say
# so at the line that makes one, before the image check does.
# -flto: the image is optimised as one unit at link time (code shared between the PMIC
# variants' units is inlined or dropped once); lld-link generates the code from the bitcode.
# It is set on the image only: the compiler checks and the image checker's cases stay objects.
target_compile_options(ThermalDxe PRIVATE
    ${THERMAL_FIRMWARE_COMPILE_FLAGS} ${WARNINGS} ${DRIVER_FLAGS} -Wglobal-constructors -flto)
target_compile_definitions(ThermalDxe PRIVATE ${DRIVER_DEBUG_DEFINITIONS})
set(THERMAL_DXE_MAP ${CMAKE_CURRENT_BINARY_DIR}/ThermalDxe.map)
target_link_options(ThermalDxe PRIVATE /map:${THERMAL_DXE_MAP})

# Objects first (a __chkstk call would otherwise end as an undefined symbol in the link), then
# the linked image; a failed image check removes the image, so no bad image is left behind.
add_custom_command(TARGET ThermalDxe PRE_LINK
  COMMAND ${EFI_IMAGE_CHECK_ENV} bash ${EFI_IMAGE_CHECK} objects $<TARGET_OBJECTS:ThermalDxe>
  COMMAND_EXPAND_LISTS VERBATIM)
add_custom_command(TARGET ThermalDxe POST_BUILD
  COMMAND ${EFI_IMAGE_BUDGET_ENV} bash ${EFI_IMAGE_CHECK} image $<TARGET_FILE:ThermalDxe>
          ${THERMAL_DXE_MAP} --delete-on-failure
  BYPRODUCTS ${THERMAL_DXE_MAP}
  VERBATIM)

# Each check of the image checker is shown to reject a small image that is wrong in just that
# way, built here with the same compiler and flags, and to pass one that is right.
enable_testing()
set(EFI_CHECK_CASES good pe32 machine subsystem entry size relocations imports crt crt-object
    chkstk debug-text)
foreach(CASE IN LISTS EFI_CHECK_CASES)
  add_test(NAME efi_image_check.${CASE}
    COMMAND ${EFI_IMAGE_CHECK_ENV} bash ${CMAKE_SOURCE_DIR}/cmake/check-efi-image-test.sh
            ${CASE} ${EFI_IMAGE_CHECK} ${CMAKE_CXX_COMPILER} ${CMAKE_LINKER}
            ${CMAKE_CURRENT_BINARY_DIR}/efi-check-cases
            ${THERMAL_FIRMWARE_COMPILE_FLAGS} -- ${THERMAL_FIRMWARE_LINK_FLAGS})
endforeach()
add_test(NAME efi_image_check.ThermalDxe
  COMMAND ${EFI_IMAGE_BUDGET_ENV} bash ${EFI_IMAGE_CHECK} image $<TARGET_FILE:ThermalDxe>
          ${THERMAL_DXE_MAP})

# ThermalDxe.ffs (the driver as a DXE driver file) and ThermalDxe.fv (a volume holding it), as a
# platform build takes the driver in. fv-builder is a host program, and this toolchain makes
# only firmware: tools/fv-builder is built as a project of its own with the host's compiler,
# in build/firmware/host-tools, on every build (a no-op when nothing changed), so that a fresh
# configure and build of this preset writes both files with nothing else built first.
include(ExternalProject)
find_program(THERMAL_HOST_CXX NAMES c++ g++ clang++ REQUIRED)
set(FV_BUILDER_DIR ${CMAKE_CURRENT_BINARY_DIR}/host-tools/fv-builder)
set(FV_BUILDER ${FV_BUILDER_DIR}/fv-builder)
ExternalProject_Add(fv_builder
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools/fv-builder
  BINARY_DIR ${FV_BUILDER_DIR}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${THERMAL_HOST_CXX} -DCMAKE_BUILD_TYPE=Release
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${FV_BUILDER})

set(THERMAL_DXE_FFS ${CMAKE_CURRENT_BINARY_DIR}/ThermalDxe.ffs)
set(THERMAL_DXE_FV ${CMAKE_CURRENT_BINARY_DIR}/ThermalDxe.fv)
add_custom_command(OUTPUT ${THERMAL_DXE_FFS} ${THERMAL_DXE_FV}
  COMMAND ${FV_BUILDER} $<TARGET_FILE:ThermalDxe> ${THERMAL_DXE_FFS} ${THERMAL_DXE_FV}
  DEPENDS ThermalDxe fv_builder ${FV_BUILDER}
  COMMENT "Writing ThermalDxe.ffs and ThermalDxe.fv"
  VERBATIM)
add_custom_target(ThermalDxeVolume ALL DEPENDS ${THERMAL_DXE_FFS} ${THERMAL_DXE_FV})

# The volume as UEFIExtract reads it, and that check rejecting each checksum corrupted.
set(FV_CHECK ${CMAKE_SOURCE_DIR}/cmake/check-firmware-volume.sh)
set(FV_CHECK_FILES ${THERMAL_DXE_FV} ${THERMAL_DXE_FFS} $<TARGET_FILE:ThermalDxe>
    ${CMAKE_SOURCE_DIR}/docs/integration.md)
add_test(NAME firmware_volume_check.ThermalDxe
  COMMAND bash ${FV_CHECK} check ${FV_CHECK_FILES}
          ${CMAKE_CURRENT_BINARY_DIR}/fv-check/ThermalDxe)
foreach(CORRUPTION IN ITEMS volume-checksum header-checksum data-checksum)
  add_test(NAME firmware_volume_check.${CORRUPTION}
    COMMAND bash ${FV_CHECK} corrupt ${CORRUPTION} ${FV_CHECK_FILES}
            ${CMAKE_CURRENT_BINARY_DIR}/fv-check/${CORRUPTION})
endforeach()
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/uefi-probe ${CMAKE_CURRENT_BINARY_DIR}/uefi-probe)
