# http_fetch_bench: one HttpFetch of a rate line from a local server, against a minimal
# connect/send/read-until-close/close loop; prints the ratio. Run by bench/run-http-fetch.sh.
find_package(benchmark QUIET)
if(benchmark_FOUND AND NOT WIN32)
  add_executable(http_fetch_bench "${CMAKE_CURRENT_LIST_DIR}/http_fetch_bench.cpp")
  target_link_libraries(http_fetch_bench PRIVATE zentab_net benchmark::benchmark zentab_warnings)
endif()
