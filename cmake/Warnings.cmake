# One INTERFACE target carries the project's warning flags; every target of ours links it.
# -Wnull-dereference is left out: at -O2 it fires inside libstdc++ and Boost.Asio headers.
# GCC 12's -Wrestrict reports overlaps inside std::string's inlined copies that cannot happen,
# so it stays a warning there, not an error.
add_library(zentab_warnings INTERFACE)
if(MSVC)
  target_compile_options(zentab_warnings INTERFACE /W4 $<$<BOOL:${ZENTAB_WERROR}>:/WX>)
else()
  target_compile_options(zentab_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wunused -Woverloaded-virtual
    -Wold-style-cast -Wnon-virtual-dtor
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
    $<$<BOOL:${ZENTAB_WERROR}>:-Werror>
    $<$<CXX_COMPILER_ID:GNU>:-Wno-error=restrict>)
endif()
