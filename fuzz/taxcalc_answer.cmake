# The rate service's answer: the rate-line parser and the "ERR" code reader of the query object.
zentab_add_fuzzer(taxcalc_answer_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/taxcalc_answer_fuzz.cpp
  LIBS zentab_taxcalc
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/taxcalc_answer)
