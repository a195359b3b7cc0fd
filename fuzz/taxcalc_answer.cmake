# The rate service's answer: the rate-line parser and the "ERR" code reader of the query object.
zentab_add_fuzzer(taxcalc_answer_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/taxcalc_answer_fuzz.cpp
  LIBS zentab_taxcalc zentab_fakefetch
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/taxcalc_answer)
# The query reads its settings on every run: a folder of its own keeps the user's settings out of
# the run (a large file there slows every run down) and untouched by it.
set(taxcalc_answer_config "${CMAKE_CURRENT_BINARY_DIR}/taxcalc_answer_fuzz-config")
file(MAKE_DIRECTORY "${taxcalc_answer_config}")
set_tests_properties(taxcalc_answer_fuzz PROPERTIES
  ENVIRONMENT "XDG_CONFIG_HOME=${taxcalc_answer_config}")
