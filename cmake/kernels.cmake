# The kernels: plain C++ free of interpreter types, built as static libraries.
# The one list of their sources and flags, included by the top-level
# CMakeLists.txt (each module links its kernels and the floor), by
# tests/kernels (the kernel checks, built with sanitizers) and by bench/ (the
# parse floor).
#
#   velmora_kernels           the floor under every module's kernels: kernels/,
#                             included as "velmora/kernels/<name>.hpp"
#   velmora_<module>_kernels  a module's own kernels: src/<module>/kernels/,
#                             included as "kernels/<name>.hpp" from the module's
#                             folder, which is all of src/ they open
include_guard(GLOBAL)

cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH VELMORA_ROOT)

# The warnings every native source is built with, the modules' bindings too.
set(VELMORA_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

find_package(Threads REQUIRED)
# Optimised builds optimise across the kernels and the module at link time.
include(CheckIPOSupported)
check_ipo_supported(RESULT VELMORA_LINK_TIME_OPTIMISATION LANGUAGES CXX)

# velmora_kernel_settings(<target>): C++20, code a module can be linked from,
# nothing shown outside the module, the shared warnings.
function(velmora_kernel_settings target)
  set_target_properties(${target} PROPERTIES
    CXX_STANDARD 20
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    INTERPROCEDURAL_OPTIMIZATION_RELEASE ${VELMORA_LINK_TIME_OPTIMISATION})
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS})
endfunction()

# velmora_kernel_program(<target> <sources>... [LIBS ...]): a plain program
# built like the kernels (the kernel checks, the benchmarks' floors).
function(velmora_kernel_program target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  velmora_kernel_settings(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
endfunction()

add_library(velmora_kernels STATIC ${VELMORA_ROOT}/kernels/src/calendar.cpp)
velmora_kernel_settings(velmora_kernels)
target_include_directories(velmora_kernels PUBLIC ${VELMORA_ROOT}/kernels/include)
target_link_libraries(velmora_kernels PUBLIC Threads::Threads)

# velmora_module_kernels(<module> <sources in src/<module>/kernels/>...
#                        [INCLUDES <private include dirs>...] [LIBS <libraries>...])
function(velmora_module_kernels module)
  cmake_parse_arguments(ARG "" "" "INCLUDES;LIBS" ${ARGN})
  list(TRANSFORM ARG_UNPARSED_ARGUMENTS PREPEND ${VELMORA_ROOT}/src/${module}/kernels/)
  add_library(velmora_${module}_kernels STATIC ${ARG_UNPARSED_ARGUMENTS})
  velmora_kernel_settings(velmora_${module}_kernels)
  target_include_directories(velmora_${module}_kernels PUBLIC ${VELMORA_ROOT}/src/${module}
                             PRIVATE ${ARG_INCLUDES})
  target_link_libraries(velmora_${module}_kernels PUBLIC velmora_kernels ${ARG_LIBS})
endfunction()

velmora_module_kernels(cleaning records.cpp numbers.cpp repeat.cpp)
velmora_module_kernels(postprocessing rolling.cpp reference_year.cpp)

# libdeflate (whole-buffer gzip inflating of the records), linked in
# statically: like every module, fetching needs nothing but the C library at
# run time.
find_path(VELMORA_LIBDEFLATE_INCLUDE libdeflate.h REQUIRED)
find_library(VELMORA_LIBDEFLATE_STATIC NAMES libdeflate.a REQUIRED)
velmora_module_kernels(fetching unpacking.cpp
                       INCLUDES ${VELMORA_LIBDEFLATE_INCLUDE} LIBS ${VELMORA_LIBDEFLATE_STATIC})

# GeographicLib (geodesics on the WGS-84 ellipsoid), linked in statically.
find_path(VELMORA_GEOGRAPHICLIB_INCLUDE GeographicLib/Geodesic.hpp REQUIRED)
find_library(VELMORA_GEOGRAPHICLIB_STATIC NAMES libGeographicLib.a REQUIRED)
velmora_module_kernels(EQT catalogue.cpp distances.cpp
                       INCLUDES ${VELMORA_GEOGRAPHICLIB_INCLUDE} LIBS ${VELMORA_GEOGRAPHICLIB_STATIC})
