# Third-party libraries: Debian packages, plus V8 from libnode unpacked by scripts/setup.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenGL REQUIRED)
find_package(ZLIB REQUIRED)

pkg_check_modules(GLFW3 REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(GLEW REQUIRED IMPORTED_TARGET glew)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# Audio: OpenAL Soft output, Ogg Vorbis and MP3 decoding.
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
# libvorbis itself: the Ogg decoder checks each stream section's decoder set-up at open.
pkg_check_modules(VORBIS REQUIRED IMPORTED_TARGET vorbis)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
pkg_check_modules(WEBSOCKETS REQUIRED IMPORTED_TARGET libwebsockets)
# Libraries the engine opens on first use (os/SharedLibrary.h): their headers only,
# so the executable does not load them, nor what they bring, at start-up.
foreach(lib CURL TIFF WEBP FONTCONFIG OPENAL)
  string(TOLOWER ${lib} lower)
  add_library(orvel_${lower}_headers INTERFACE)
  target_include_directories(orvel_${lower}_headers SYSTEM INTERFACE ${${lib}_INCLUDE_DIRS})
  target_compile_options(orvel_${lower}_headers INTERFACE ${${lib}_CFLAGS_OTHER})
endforeach()
# Hot update: MD5 of downloaded assets (libcrypto), manifests in JSON (header-only rapidjson).
find_package(OpenSSL REQUIRED)
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
add_library(orvel_rapidjson INTERFACE)
target_include_directories(orvel_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})
if(ORVEL_ASAN)
  # rapidjson 1.1 (Debian 12) offsets its parse stack's pointer while it is still null
  # (fixed upstream after 1.1). Its templates are instantiated in every user and the
  # linker keeps any one copy, so every user skips this one check; all others stay on.
  target_compile_options(orvel_rapidjson INTERFACE -fno-sanitize=pointer-overflow)
endif()

# V8 10.2 from Debian's libnode108. Only this prefix's headers are used; the
# absolute rpath lets a copy of the executable anywhere on this machine find it.
set(ORVEL_LIBNODE_PREFIX "${CMAKE_SOURCE_DIR}/.deps/libnode/usr" CACHE PATH "Unpacked libnode prefix")
set(_v8_libdir "${ORVEL_LIBNODE_PREFIX}/lib/x86_64-linux-gnu")
if(NOT EXISTS "${ORVEL_LIBNODE_PREFIX}/include/node/v8.h" OR NOT EXISTS "${_v8_libdir}/libnode.so.108")
  message(FATAL_ERROR "V8 not found under ${ORVEL_LIBNODE_PREFIX}; run scripts/setup.sh first")
endif()
add_library(orvel_v8 INTERFACE)
target_include_directories(orvel_v8 SYSTEM INTERFACE "${ORVEL_LIBNODE_PREFIX}/include/node")
target_link_directories(orvel_v8 INTERFACE "${_v8_libdir}")
target_link_libraries(orvel_v8 INTERFACE v8 v8_libplatform)
target_link_options(orvel_v8 INTERFACE "-Wl,-rpath,${_v8_libdir}")

find_package(GTest)
find_package(benchmark)
find_package(Python3 COMPONENTS Interpreter REQUIRED)
