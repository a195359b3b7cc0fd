# zentab start-up time: bench/run-qt-startup.sh starts the calculator with ZENTAB_EXIT_WHEN_SHOWN=1
# and times from process start to the window's first paint, beside qt_startup_baseline (an empty
# Qt dialog) in the same run.
if(TARGET zentab)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(qt_startup_baseline "${CMAKE_CURRENT_LIST_DIR}/qt_startup_baseline.cpp"
    "${PROJECT_SOURCE_DIR}/app/qt/shown_probe.cpp")
  target_include_directories(qt_startup_baseline PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(qt_startup_baseline PRIVATE Qt6::Widgets zentab_warnings)
  add_custom_target(bench_qt_startup DEPENDS zentab qt_startup_baseline)
endif()
