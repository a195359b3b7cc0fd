# zentab start-up time: bench/run-qt-startup.sh starts the calculator with ZENTAB_EXIT_WHEN_SHOWN=1
# and times from process start to the window's first paint. This target builds the program.
if(TARGET zentab)
  add_custom_target(bench_qt_startup DEPENDS zentab)
endif()
