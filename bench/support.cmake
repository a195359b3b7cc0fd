# support_bench: the cost of one debug-log line and of one settings read and write, the calls the
# transport makes for every failure and every timed exchange. Run by bench/run-support.sh.
find_package(benchmark QUIET)
if(benchmark_FOUND AND NOT WIN32)
  add_executable(support_bench "${CMAKE_CURRENT_LIST_DIR}/support_bench.cpp")
  target_link_libraries(support_bench PRIVATE zentab_support benchmark::benchmark zentab_warnings)
endif()
