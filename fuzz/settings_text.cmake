# The settings file (a registry export a merchant may edit or copy by hand): its parser and writer.
zentab_add_fuzzer(settings_text_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_text_fuzz.cpp
  LIBS zentab_support
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/settings_text)
