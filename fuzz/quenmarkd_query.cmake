# quenmarkd's query decoding and everything behind it that needs no network: the request reader,
# the lookup in a small rate table, the answer line, and the log mask.
zentab_add_fuzzer(quenmarkd_query_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quenmarkd_query_fuzz.cpp
  LIBS zentab_server
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/quenmarkd_query)
