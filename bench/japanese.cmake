# The programs drive the keyboard's modules directly, through their own headers.
add_executable(japanese_bench ${CMAKE_CURRENT_LIST_DIR}/japanese_bench.cpp)
target_include_directories(japanese_bench PRIVATE ${PROJECT_SOURCE_DIR}/keyboard ${PROJECT_SOURCE_DIR}/keyboard/tests)
target_link_libraries(japanese_bench PRIVATE glyphon_static)

# Conversion quality on real interface text (see the program's head): the built pack beside the
# same lexicon scored the old way, on phrases of catalogs that the spelling counts never saw.
if(HALVO_BUILD_PACKS)
  include(JapaneseCatalogs)
  halvo_catalog_files(HALVO_PHRASE_CATALOGS phrase_catalogs)
  halvo_catalog_files(HALVO_COUNTED_CATALOGS counted_catalogs)
  # Lists reach the program comma-separated.
  foreach(list phrase_catalogs counted_catalogs HALVO_PHRASE_CATALOGS HALVO_COUNTED_CATALOGS)
    string(JOIN "," ${list}_joined ${${list}})
  endforeach()
  add_executable(japanese_quality_bench ${CMAKE_CURRENT_LIST_DIR}/japanese_quality_bench.cpp)
  target_include_directories(japanese_quality_bench PRIVATE ${PROJECT_SOURCE_DIR}/keyboard)
  target_link_libraries(japanese_quality_bench PRIVATE packbuild_core glyphon_static)
  target_compile_definitions(japanese_quality_bench PRIVATE
    HALVO_PACK_DIR="${HALVO_PACK_DIR}" HALVO_MECAB_LEXICON="${HALVO_MECAB_LEXICON}"
    HALVO_MECAB_ANALYZER="${HALVO_MECAB_ANALYZER}" SPELLING_COUNTS="${CMAKE_BINARY_DIR}/tools/spelling-counts.tsv"
    PHRASE_CATALOGS="${phrase_catalogs_joined}" COUNTED_CATALOGS="${counted_catalogs_joined}"
    PHRASE_NAMES="${HALVO_PHRASE_CATALOGS_joined}" COUNTED_NAMES="${HALVO_COUNTED_CATALOGS_joined}")
  add_dependencies(japanese_quality_bench keyboard_packs)
endif()
