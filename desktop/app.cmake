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
