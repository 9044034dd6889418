# Toolchain of the firmware image: clang++ emitting x86-64 COFF objects, lld-link writing a
# PE32+ EFI boot-service driver. Nothing of the host's C or C++ runtime is linked.
#
#   cmake --preset firmware && cmake --build --preset firmware

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

find_program(THERMAL_FIRMWARE_CLANG NAMES clang++ clang++-14 REQUIRED)
find_program(THERMAL_FIRMWARE_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(THERMAL_FIRMWARE_READOBJ NAMES llvm-readobj llvm-readobj-14 REQUIRED)
find_program(THERMAL_FIRMWARE_NM NAMES llvm-nm llvm-nm-14 REQUIRED)

set(CMAKE_CXX_COMPILER ${THERMAL_FIRMWARE_CLANG})
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_LINKER ${THERMAL_FIRMWARE_LLD_LINK})
# The compiler check cannot link a hosted program for this target; compiling is enough.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Code generation for firmware at boot-service level (FirmwareImage.cmake also sets them on the
# image itself, so that a CMAKE_CXX_FLAGS given on the command line cannot drop them):
#  -mno-red-zone          interrupt handlers of the firmware may use the stack below RSP;
#  -mno-stack-arg-probe   no __chkstk calls for frames over a page: no runtime provides it, and
#                         the boot stack is committed up front;
#  -mgeneral-regs-only    no floating-point or vector code, whose registers the firmware's
#                         interrupt handlers need not preserve;
#  -fno-builtin           no library calls assumed beyond memcpy/memset/memmove, which the
#                         driver defines itself;
#  -Oz                    smallest code: the image lives in a firmware volume of fixed size.
set(THERMAL_FIRMWARE_COMPILE_FLAGS
    -ffreestanding -fno-builtin -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
    -mno-red-zone -mno-stack-arg-probe -mgeneral-regs-only
    -fno-ms-extensions -fno-ms-compatibility -fno-delayed-template-parsing -Oz)
# The same C++ as the host build, not the Microsoft dialect the windows target defaults to;
# CMake then sees a plain clang and adds the --target and build-type flags as usual.
string(REPLACE ";" " " _thermal_firmware_flags "${THERMAL_FIRMWARE_COMPILE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${_thermal_firmware_flags}")

# /nodefaultlib: no C runtime or import libraries; /fixed:no and /dynamicbase keep the base
# relocations, since the firmware loads the image wherever it allocated the pages; /brepro
# gives a reproducible image (no time stamp). /opt:ref drops what nothing references; identical
# functions are not folded (/opt:icf), since the driver may compare function pointers.
# /filealign:32 packs the sections in the file; in memory they keep the 4 KiB section
# alignment, so each still gets page protections of its own.
set(THERMAL_FIRMWARE_LINK_FLAGS
    /nologo /machine:x64 /subsystem:efi_boot_service_driver /entry:_ModuleEntryPoint
    /nodefaultlib /fixed:no /dynamicbase /debug:none /opt:ref /opt:noicf /brepro /filealign:32)
string(REPLACE ";" " " _thermal_firmware_link_flags "${THERMAL_FIRMWARE_LINK_FLAGS}")

set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_LINKER> ${_thermal_firmware_link_flags} <LINK_FLAGS> <OBJECTS> /out:<TARGET> <LINK_LIBRARIES>")
