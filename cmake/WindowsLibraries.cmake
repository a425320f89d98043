# The libraries of the Windows build as imported targets, found by name in the mingw sysroot and in
# QUINDLE_WINDOWS_DEPS (scripts/build-windows-deps), all static.
set(QUINDLE_WINDOWS_DEPS "${PROJECT_SOURCE_DIR}/build-windows/deps" CACHE PATH
  "Where scripts/build-windows-deps installed the static libraries for Windows")
list(APPEND CMAKE_FIND_ROOT_PATH "${QUINDLE_WINDOWS_DEPS}")
# Static archives only, so that each .exe imports nothing but Windows' own DLLs. CMake's Windows
# platform files, read after the toolchain file, put the DLL import libraries (libz.dll.a) first.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# quindle_windows_library(<target> <header> <library names>...)
function(quindle_windows_library target header)
  string(MAKE_C_IDENTIFIER "${target}" id)
  # A build folder configured before static archives were required may hold an import library.
  if(QUINDLE_${id}_LIBRARY MATCHES "\\.dll\\.a$")
    unset(QUINDLE_${id}_LIBRARY CACHE)
  endif()
  find_path(QUINDLE_${id}_INCLUDE ${header} REQUIRED)
  find_library(QUINDLE_${id}_LIBRARY NAMES ${ARGN} REQUIRED)
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${QUINDLE_${id}_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${QUINDLE_${id}_INCLUDE}")
endfunction()

# Debian's header-only nlohmann-json and CLI11, linked into the deps folder so that no other
# build-machine header is on the Windows include path.
find_path(QUINDLE_NLOHMANN_INCLUDE nlohmann/json.hpp REQUIRED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${QUINDLE_NLOHMANN_INCLUDE}")
find_path(QUINDLE_CLI11_INCLUDE CLI/CLI.hpp REQUIRED)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${QUINDLE_CLI11_INCLUDE}")

quindle_windows_library(quindle::zlib zlib.h z)
quindle_windows_library(quindle::bzip2 bzlib.h bz2)
quindle_windows_library(quindle::lzma lzma.h lzma)
quindle_windows_library(quindle::zstd zstd.h zstd zstd_static)
quindle_windows_library(quindle::deflate libdeflate.h deflate deflatestatic)
quindle_windows_library(quindle::curl curl/curl.h curl libcurl)
# curl.h declares its functions dllimport unless told the library is static; Schannel needs the
# system's TLS and certificate libraries.
set_target_properties(quindle::curl PROPERTIES INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;secur32;bcrypt;advapi32")
set_target_properties(quindle::lzma PROPERTIES INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)

set(QUINDLE_LIBRARIES quindle::curl quindle::deflate quindle::zlib quindle::lzma quindle::zstd
  quindle::bzip2 bcrypt crypt32 shell32 ws2_32 ole32 uuid advapi32)
