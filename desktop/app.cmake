# Extra dependencies of the app engine (included from desktop/CMakeLists.txt).

# stb_truetype, for the glyph outlines of the menu-bar ticket.
if(NOT TARGET PkgConfig::stb)
  pkg_check_modules(stb REQUIRED IMPORTED_TARGET stb)
endif()
target_link_libraries(tollwick_app PRIVATE PkgConfig::stb)

# Inter Black, built into the program. The font is under the SIL Open Font License 1.1,
# which allows embedding it; Debian's fonts-inter package carries the licence text.
find_file(TOLLWICK_INTER_BLACK Inter-Black.otf
  PATHS /usr/share/fonts/opentype/inter NO_DEFAULT_PATH REQUIRED
  DOC "Inter Black font file built into the program")
tollwick_embed(tollwick_app inter_black "${TOLLWICK_INTER_BLACK}")

# The screens, the platform layer, and the window: GLFW 3.3 with OpenGL 3, drawn with
# Dear ImGui 1.86. Debian's imgui is a static archive with the GLFW and OpenGL 3 backends
# compiled in; its .pc names neither GLFW nor GL, so they are linked here. The screens
# make the ticket mark's texture with OpenGL directly.
file(GLOB view_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/views/*.cpp)
target_sources(tollwick_app PRIVATE ${view_sources})
find_package(OpenGL REQUIRED)
pkg_check_modules(imgui REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(glfw REQUIRED IMPORTED_TARGET glfw3)
if(NOT TARGET PkgConfig::x11_libs)
  pkg_check_modules(x11_libs REQUIRED IMPORTED_TARGET x11)
endif()
# RandR: the monitors the window is placed on.
pkg_check_modules(xrandr REQUIRED IMPORTED_TARGET xrandr)
# ICU: Unicode's full upper-case mapping for names in any script.
pkg_check_modules(icu REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(tollwick_app
  PUBLIC tollwick_platform PkgConfig::imgui
  PRIVATE PkgConfig::glfw OpenGL::GL PkgConfig::x11_libs PkgConfig::xrandr PkgConfig::icu ${CMAKE_DL_LIBS})

# Inter Regular beside Inter Black, for the screens' regular text (SIL Open Font License 1.1).
find_file(TOLLWICK_INTER_REGULAR Inter-Regular.otf
  PATHS /usr/share/fonts/opentype/inter NO_DEFAULT_PATH REQUIRED
  DOC "Inter Regular font file built into the program")
tollwick_embed(tollwick_app inter_regular "${TOLLWICK_INTER_REGULAR}")

# The program, started by scripts/run.
add_executable(tollwick ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(tollwick PRIVATE tollwick_app tollwick_warnings)

# The X Shape extension (libXext): rounded corners cut out of the window where no
# compositor shows its transparent ones.
pkg_check_modules(xext REQUIRED IMPORTED_TARGET xext)
target_link_libraries(tollwick_app PRIVATE PkgConfig::xext)
