# The third-party libraries of the Windows build, as imported targets named as the Linux build
# names them. libcurl, TinyXML and minizip are built from Debian's source packages by
# scripts/build-win-deps.sh (run by scripts/install-deps.sh --windows) into a cache outside the
# tree; the file it writes names their folders. zlib is Debian's libz-mingw-w64-dev.
# All static: the programs run without any DLL beside them.

if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(lu_cache "$ENV{XDG_CACHE_HOME}")
else()
  set(lu_cache "$ENV{HOME}/.cache")
endif()
set(LU_WIN64_DEPS_FILE "${lu_cache}/liveupdate/win64-deps/libraries.cmake" CACHE FILEPATH
    "The file scripts/build-win-deps.sh writes, naming the Windows libraries' folders")
if(NOT EXISTS "${LU_WIN64_DEPS_FILE}")
  message(FATAL_ERROR "${LU_WIN64_DEPS_FILE} is missing: run scripts/install-deps.sh --windows")
endif()
include("${LU_WIN64_DEPS_FILE}")

# lu_static_library(TARGET ARCHIVE INCLUDE_DIR [LINK...])
function(lu_static_library target archive include)
  if(NOT EXISTS "${archive}")
    message(FATAL_ERROR "${archive} is missing: run scripts/install-deps.sh --windows")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${archive}"
    INTERFACE_INCLUDE_DIRECTORIES "${include}"
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

# The archive, not the import library beside it (libz.dll.a), which would need zlib1.dll.
lu_static_library(ZLIB::ZLIB ${CMAKE_FIND_ROOT_PATH}/lib/libz.a ${CMAKE_FIND_ROOT_PATH}/include)

# Schannel (secur32, crypt32), BCrypt's random bytes, Winsock and its interface names.
lu_static_library(CURL::libcurl ${LU_WIN64_CURL_DIR}/lib/libcurl.a ${LU_WIN64_CURL_DIR}/include
  ws2_32 iphlpapi secur32 crypt32 bcrypt)
set_property(TARGET CURL::libcurl PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)

lu_static_library(PkgConfig::TINYXML ${LU_WIN64_TINYXML_DIR}/lib/libtinyxml.a
  ${LU_WIN64_TINYXML_DIR}/include)
set_property(TARGET PkgConfig::TINYXML PROPERTY INTERFACE_COMPILE_DEFINITIONS TIXML_USE_STL)

# As on Linux, the headers are included as <minizip/zip.h>.
lu_static_library(PkgConfig::MINIZIP ${LU_WIN64_MINIZIP_DIR}/lib/libminizip.a
  ${LU_WIN64_MINIZIP_DIR}/include ZLIB::ZLIB)

# Only the tests' fixture builders compress with libbz2.
lu_static_library(BZip2::BZip2 ${LU_WIN64_BZIP2_DIR}/lib/libbz2.a ${LU_WIN64_BZIP2_DIR}/include)
