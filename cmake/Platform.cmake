# Platform files are named *_posix.cpp / *_win32.cpp; ZENTAB_PLATFORM says which of them we build.
if(WIN32)
  set(ZENTAB_PLATFORM win32)
else()
  set(ZENTAB_PLATFORM posix)
endif()

# zentab_platform_sources(<var>)
# Sets <var> to the .cpp files of the current source folder that this platform builds: the
# platform-neutral ones and the *_${ZENTAB_PLATFORM}.cpp ones. A file added to the folder joins
# the build on the next configure.
function(zentab_platform_sources var)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "_(posix|win32)\\.cpp$")
  file(GLOB own CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_${ZENTAB_PLATFORM}.cpp")
  list(APPEND sources ${own})
  list(SORT sources)
  set(${var} ${sources} PARENT_SCOPE)
endfunction()
