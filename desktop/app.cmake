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

# The screens (desktop/views), drawn with Dear ImGui 1.86. Debian's imgui is a static
# archive; the ticket mark's texture is made with OpenGL directly.
file(GLOB view_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/views/*.cpp)
target_sources(tollwick_app PRIVATE ${view_sources})
find_package(OpenGL REQUIRED)
pkg_check_modules(imgui REQUIRED IMPORTED_TARGET imgui)
# ICU: Unicode's full upper-case mapping for names in any script.
pkg_check_modules(icu REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(tollwick_app PUBLIC PkgConfig::imgui PRIVATE OpenGL::GL PkgConfig::icu)

# Inter Regular beside Inter Black, for the screens' regular text (SIL Open Font License 1.1).
find_file(TOLLWICK_INTER_REGULAR Inter-Regular.otf
  PATHS /usr/share/fonts/opentype/inter NO_DEFAULT_PATH REQUIRED
  DOC "Inter Regular font file built into the program")
tollwick_embed(tollwick_app inter_regular "${TOLLWICK_INTER_REGULAR}")
