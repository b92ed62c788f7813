# The engine's library: the platform back ends and every folder above the foundation.
pkg_check_modules(SDL2 IMPORTED_TARGET sdl2)
pkg_check_modules(PNG IMPORTED_TARGET libpng)
pkg_check_modules(ZLIB IMPORTED_TARGET zlib)
pkg_check_modules(FREETYPE IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG IMPORTED_TARGET fontconfig)
pkg_check_modules(VORBIS IMPORTED_TARGET vorbisfile vorbis ogg)
pkg_check_modules(THEORA IMPORTED_TARGET theoradec)
pkg_check_modules(FFMPEG IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
pkg_check_modules(GL IMPORTED_TARGET gl)
pkg_check_modules(DBUS IMPORTED_TARGET dbus-1)
find_package(JPEG)

# Lua 5.1.5 is Debian's C++ build, linked statically: Lua errors unwind C++
# frames as exceptions, and the interpreter's internal functions that value
# persistence needs are reachable (they are hidden in the shared library).
# Only lua/ includes its headers, which it does without extern "C".
find_library(LUA51_CXX_LIBRARY NAMES liblua5.1-c++.a REQUIRED)
find_path(LUA51_INCLUDE_DIR lua.h PATH_SUFFIXES lua5.1 REQUIRED)
add_library(quenlow_lua51 STATIC IMPORTED)
set_target_properties(quenlow_lua51 PROPERTIES
  IMPORTED_LOCATION ${LUA51_CXX_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${LUA51_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES "m;${CMAKE_DL_LIBS}")

# The installed font families are read through fontconfig in platform/
# (tollwick links it only as needed, so it never loads it).
target_link_libraries(quenlow_platform PUBLIC PkgConfig::FONTCONFIG)
# Font faces are read with FreeType in platform/font_face.cpp.
target_link_libraries(quenlow_platform PUBLIC PkgConfig::FREETYPE)

set(QUENLOW_ENGINE_LIBS)

# SDL2, OpenGL, D-Bus, fontconfig, FFmpeg, vorbisfile and theora are seen only by platform/sdl
# (and fontconfig by platform/font_families.cpp).
quenlow_sources(PLATFORM_SDL_SOURCES platform/sdl RECURSE)
# The FFmpeg movie player is a module loaded at the first movie (see
# platform/sdl/movie_module.h): the program itself never links FFmpeg.
set(MOVIE_MODULE_SOURCE ${CMAKE_SOURCE_DIR}/platform/sdl/ffmpeg_movie.cpp)
list(REMOVE_ITEM PLATFORM_SDL_SOURCES ${MOVIE_MODULE_SOURCE})
if(PLATFORM_SDL_SOURCES)
  add_library(quenlow_platform_sdl STATIC ${PLATFORM_SDL_SOURCES})
  target_link_libraries(quenlow_platform_sdl PUBLIC quenlow_foundation
    PkgConfig::SDL2 PkgConfig::GL PkgConfig::FONTCONFIG PkgConfig::FREETYPE
    PkgConfig::VORBIS PkgConfig::THEORA PkgConfig::DBUS ${CMAKE_DL_LIBS})
  add_library(quenlow_movie MODULE ${MOVIE_MODULE_SOURCE})
  target_include_directories(quenlow_movie PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(quenlow_movie PRIVATE PkgConfig::FFMPEG)
  # A missing symbol fails the link, not the first movie. Not under the
  # sanitizers: clang's runtime resolves the module's checks in the program.
  if(NOT QUENLOW_ASAN)
    target_link_options(quenlow_movie PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(quenlow_movie PROPERTIES PREFIX "" OUTPUT_NAME quenlow_movie
    CXX_VISIBILITY_PRESET hidden LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_dependencies(quenlow_platform_sdl quenlow_movie)
  # Programs look for the module beside themselves: the test and fuzz
  # programs, in folders of their own, find it through a link.
  foreach(folder tests fuzz)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/${folder})
    file(CREATE_LINK ../quenlow_movie.so ${CMAKE_BINARY_DIR}/${folder}/quenlow_movie.so SYMBOLIC)
  endforeach()
endif()

quenlow_sources(PLATFORM_FAKE_SOURCES platform/fake RECURSE)
if(PLATFORM_FAKE_SOURCES)
  add_library(quenlow_platform_fake STATIC ${PLATFORM_FAKE_SOURCES})
  target_link_libraries(quenlow_platform_fake PUBLIC quenlow_foundation)
endif()

set(ENGINE_SOURCES)
foreach(dir script graphics shell media text stage engine tags lua net app)
  quenlow_sources(found ${dir} RECURSE)
  list(APPEND ENGINE_SOURCES ${found})
endforeach()
if(ENGINE_SOURCES)
  add_library(quenlow_engine STATIC ${ENGINE_SOURCES})
  target_link_libraries(quenlow_engine PUBLIC quenlow_foundation
    quenlow_lua51 PkgConfig::PNG PkgConfig::ZLIB PkgConfig::FREETYPE PkgConfig::VORBIS PkgConfig::THEORA
    JPEG::JPEG)
  if(TARGET quenlow_platform_sdl)
    # The engine reaches SDL only through the platform interfaces.
    target_link_libraries(quenlow_engine PUBLIC quenlow_platform_sdl)
  endif()
  # Log formats are the program's own texts: outside text only as arguments.
  target_compile_options(quenlow_engine PRIVATE -Werror=format-security)
  # The SIMD blends repeat the scalar forms' float steps exactly: no fused
  # multiply-add in either, whatever the target allows.
  file(GLOB QUENLOW_BLEND_SOURCES ${CMAKE_SOURCE_DIR}/graphics/gdi/blend_*.cpp)
  set_source_files_properties(${QUENLOW_BLEND_SOURCES} PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
  list(APPEND QUENLOW_ENGINE_LIBS quenlow_engine)
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/app/quenlow_main.cpp)
  add_executable(quenlow ${CMAKE_SOURCE_DIR}/app/quenlow_main.cpp)
  target_link_libraries(quenlow PRIVATE quenlow_engine)
  set_target_properties(quenlow PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
