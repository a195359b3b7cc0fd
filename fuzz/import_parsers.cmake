# quenmarkd import's parsers: the three download formats and the step that chooses rows.
zentab_add_fuzzer(import_parsers_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/import_parsers_fuzz.cpp
  LIBS zentab_server
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/import_parsers)
