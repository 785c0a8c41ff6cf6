# The test codecs call FFmpeg and build frames of the base library.
target_link_libraries(gavex_testsupport PUBLIC gavex_base PkgConfig::FFMPEG)
# The test FUSE file system (tools/gavex_testfs.cpp) that support/FuseFolder.h
# mounts; built with the fixtures so that every test folder can use it.
pkg_check_modules(FUSE3 IMPORTED_TARGET fuse3)
if(FUSE3_FOUND)
  add_executable(gavex_testfs ${CMAKE_CURRENT_SOURCE_DIR}/support/tools/gavex_testfs.cpp)
  target_link_libraries(gavex_testfs PRIVATE PkgConfig::FUSE3)
  set_target_properties(gavex_testfs PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/support)
  add_dependencies(gavex_testsupport gavex_testfs)
  target_compile_definitions(gavex_testsupport PUBLIC GAVEX_TESTFS_PROGRAM="$<TARGET_FILE:gavex_testfs>")
else()
  target_compile_definitions(gavex_testsupport PUBLIC GAVEX_TESTFS_PROGRAM="")
endif()
