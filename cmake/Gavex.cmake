# Shared helpers for the folder libraries, the tests and the benchmarks.
#
# gavex_folder_library(<target> [SHARED] DEPS <targets...>)
#   Builds every .cpp below the calling folder into one library. Include paths
#   are relative to the repository root ("base/Locks.h"). A folder that holds
#   only headers becomes an INTERFACE library. Subfolders with a
#   CMakeLists.txt of their own are left to it. A folder may add its own rules
#   in extra.cmake, included after the library is defined.
function(gavex_folder_library target)
  cmake_parse_arguments(ARG "SHARED" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/(addon|tools)/")
  # A subfolder with its own CMakeLists.txt is a library of its own.
  file(GLOB_RECURSE subprojects CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(sub IN LISTS subprojects)
    get_filename_component(subdir ${sub} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${subdir}/")
  endforeach()
  list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  if(srcs)
    if(ARG_SHARED)
      add_library(${target} SHARED ${srcs})
    else()
      add_library(${target} STATIC ${srcs})
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/extra.cmake)
    include(${CMAKE_CURRENT_SOURCE_DIR}/extra.cmake)
  endif()
endfunction()

# gavex_folder_tests(<folder> <library targets...>)
#   One GoogleTest executable per test folder from every .cpp directly in it.
#   A main.cpp in the folder replaces gtest_main. Cases are discovered when
#   CTest runs, so `ctest -N` lists every test case. A folder may add helper
#   programs in extra.cmake (variable GAVEX_TEST_TARGET names the test).
function(gavex_folder_tests folder)
  set(dir ${PROJECT_SOURCE_DIR}/tests/${folder})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  string(REPLACE "/" "_" name "test_${folder}")
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  if(EXISTS ${dir}/main.cpp)
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock gavex_testsupport)
  else()
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest_main GTest::gmock gavex_testsupport)
  endif()
  target_compile_definitions(${name} PRIVATE
    GAVEX_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
    GAVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Helper programs the tests start (child processes, library hosts):
  # tests/<folder>/tools/<prog>.cpp becomes the executable <prog> in the test's
  # binary folder, linked like the test; GAVEX_TEST_TOOLS_DIR points there.
  file(GLOB tools CONFIGURE_DEPENDS ${dir}/tools/*.cpp)
  foreach(tool IN LISTS tools)
    get_filename_component(prog ${tool} NAME_WE)
    add_executable(${prog} ${tool})
    target_include_directories(${prog} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${prog} PRIVATE ${ARGN})
    set_target_properties(${prog} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tools)
    add_dependencies(${name} ${prog})
  endforeach()
  target_compile_definitions(${name} PRIVATE GAVEX_TEST_TOOLS_DIR="${CMAKE_CURRENT_BINARY_DIR}/tools")
  set(GAVEX_TEST_TARGET ${name})
  if(EXISTS ${dir}/extra.cmake)
    include(${dir}/extra.cmake)
  endif()
  # Listing the cases runs the program before any test property applies: a
  # sanitizer build starts it (and so its cases) with the sanitizer options.
  if(GAVEX_SANITIZER_ENV)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${GAVEX_SANITIZER_ENV})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${folder}:")
  # The cases' environment. gtest_discover_tests hands each property one value
  # only (a second one would become a property name), so CTest sets the list on
  # the discovered cases itself, from a script read after the discovery.
  _gavex_sanitizer_modifications(sanitizer)
  set(environment "QT_QPA_PLATFORM=set:offscreen" "XDG_DATA_HOME=set:${PROJECT_BINARY_DIR}/test-data" ${sanitizer})
  _gavex_environment_script(${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake ${name}_TESTS "${environment}" "")
endfunction()

# _gavex_environment_script(<script> <list variable> <environment> <more properties>)
#   Writes a script, read by CTest after the discovery, that gives each case
#   of the list the environment and a registry folder of its own under
#   test-registry. The registry holds what a program leaves for the next
#   start, such as the switch an index rebuild sets while it runs: shared,
#   one case's rebuild would make the programs another case starts meanwhile
#   rebuild theirs.
function(_gavex_environment_script script list environment properties)
  file(WRITE ${script}
       "set(gavex_environment [==[${environment}]==])\n"
       "foreach(gavex_test IN LISTS ${list})\n"
       "  string(MD5 gavex_registry \"\${gavex_test}\")\n"
       "  set(gavex_each \"\${gavex_environment}\")\n"
       "  list(APPEND gavex_each \"GAVEX_REGISTRY_DIR=set:${PROJECT_BINARY_DIR}/test-registry/\${gavex_registry}\")\n"
       "  set_tests_properties(\"\${gavex_test}\" PROPERTIES ENVIRONMENT_MODIFICATION \"\${gavex_each}\" ${properties})\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# gavex_zone_tests(<folder> <gtest filter>)
#   Registers the cases of a folder's tests that the filter picks once more
#   in each zone of GAVEX_TEST_ZONES, as "<folder>@<zone>:<case>" with the
#   label "zones": the process starts with TZ set to the zone, and
#   GAVEX_TEST_KEEP_TZ tells the suites that otherwise fix a zone of their own
#   to keep it. The cases picked compute their expectations in the zone they
#   find, so they hold in any.
#   Each zone's cases run again with the clock set to noon (UTC) of each day
#   of GAVEX_TEST_CLOCKS, as "<folder>@<zone>@<day>:<case>", label "zones":
#   a fault that shows only when a recording's offset differs from today's
#   shows whatever day the suite runs, as one of the days lies in each half of
#   the year. The clock is libfaketime's, started through its `faketime`
#   program (scripts/install-deps.sh installs it), which keeps the shared
#   memory that the processes of a case share their clock through and removes
#   it at the end; preloaded alone, libfaketime leaves that memory behind a
#   process that ends by exec or a signal, and a later process given the same
#   id fails to start. The program itself leaves it when it is killed (a
#   case's time-out), so it starts through cmake/faketime-run.sh, which first
#   removes what a dead run of its own id left. Without the program, and in
#   sanitizer builds (whose
#   runtime must come first among the loaded libraries), those runs are not
#   registered.
set(GAVEX_TEST_ZONES "America/St_Johns" "Australia/Adelaide" CACHE STRING
    "Zones the time-handling tests run in once more (a negative half-hour offset; summer time in January)")
set(GAVEX_TEST_CLOCKS "2026-07-14" "2027-01-14" CACHE STRING
    "Days (YYYY-MM-DD) the zone cases run once more with the clock set to their noon UTC (one in each half of the year)")
if(NOT GAVEX_SANITIZE)
  find_program(GAVEX_FAKETIME_PROGRAM faketime DOC "libfaketime's program, which runs the zone cases on the days of GAVEX_TEST_CLOCKS")
  if(GAVEX_FAKETIME_PROGRAM)
    set(GAVEX_FAKETIME ${PROJECT_SOURCE_DIR}/cmake/faketime-run.sh ${GAVEX_FAKETIME_PROGRAM})
  endif()
endif()
function(gavex_zone_tests folder filter)
  string(REPLACE "/" "_" name "test_${folder}")
  if(NOT TARGET ${name})
    return()
  endif()
  _gavex_sanitizer_modifications(sanitizer)
  set(clocks "")
  if(GAVEX_FAKETIME AND NOT GAVEX_SANITIZE)
    set(clocks ${GAVEX_TEST_CLOCKS})
  endif()
  get_property(emulator TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR)
  foreach(zone IN LISTS GAVEX_TEST_ZONES)
    string(MAKE_C_IDENTIFIER "${zone}" zoneTag)
    # The real clock (the empty item), then each day of the list.
    foreach(clock IN ITEMS "" ${clocks})
      set(tag ${zoneTag})
      set(prefix "${folder}@${zone}")
      set(clockEnvironment "")
      if(clock)
        string(MAKE_C_IDENTIFIER "${clock}" clockTag)
        string(APPEND tag "_${clockTag}")
        string(APPEND prefix "@${clock}")
        # gtest_discover_tests starts the cases through the emulator the
        # target has when it is called; the target's own comes back below.
        set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${GAVEX_FAKETIME} -f "@${clock} 12:00:00")
        # One clock for every process of a case, and the waits of the
        # programs (monotonic clock) and the file times the kernel stamps
        # left as they are.
        set(clockEnvironment "FAKETIME_DONT_RESET=set:1" "FAKETIME_DONT_FAKE_MONOTONIC=set:1" "NO_FAKE_STAT=set:1")
        # A program that leaves the clock as it is (its library gone) fails
        # this check rather than letting the day's cases pass on today.
        get_property(checked GLOBAL PROPERTY GAVEX_TEST_CLOCKS_CHECKED)
        if(NOT clock IN_LIST checked)
          set_property(GLOBAL APPEND PROPERTY GAVEX_TEST_CLOCKS_CHECKED ${clock})
          add_test(NAME "zones@${clock}:TheClockIsThatDaysNoon" COMMAND ${GAVEX_FAKETIME} -f "@${clock} 12:00:00" date -u "+%F %H")
          set_tests_properties("zones@${clock}:TheClockIsThatDaysNoon" PROPERTIES
                               PASS_REGULAR_EXPRESSION "^${clock} 12\n" LABELS zones)
          # What a killed run of the same process id left does not stop the
          # clock: the shell plants it under its own id, then becomes the run.
          add_test(NAME "zones@${clock}:AKilledRunsLeftoversDoNotStopTheClock"
                   COMMAND sh -c "touch /dev/shm/sem.faketime_sem_$$ /dev/shm/faketime_shm_$$ && exec \"$0\" \"$@\""
                           ${GAVEX_FAKETIME} -f "@${clock} 12:00:00" date -u "+%F %H")
          set_tests_properties("zones@${clock}:AKilledRunsLeftoversDoNotStopTheClock" PROPERTIES
                               PASS_REGULAR_EXPRESSION "^${clock} 12\n" LABELS zones)
        endif()
      endif()
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${prefix}:"
                           TEST_FILTER "${filter}" TEST_LIST ${name}_${tag}_TESTS)
      set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${emulator})
      set(environment "QT_QPA_PLATFORM=set:offscreen" "XDG_DATA_HOME=set:${PROJECT_BINARY_DIR}/test-data"
          "TZ=set:${zone}" "GAVEX_TEST_KEEP_TZ=set:1" ${clockEnvironment} ${sanitizer})
      _gavex_environment_script(${CMAKE_CURRENT_BINARY_DIR}/${name}_${tag}_environment.cmake ${name}_${tag}_TESTS
                                "${environment}" "LABELS zones")
    endforeach()
  endforeach()
endfunction()

# GAVEX_SANITIZER_ENV (VAR=value, for `cmake -E env`) as CTest environment
# modifications (VAR=set:value).
function(_gavex_sanitizer_modifications out)
  set(modifications "")
  foreach(variable IN LISTS GAVEX_SANITIZER_ENV)
    string(FIND "${variable}" "=" at)
    string(SUBSTRING "${variable}" 0 ${at} name)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${variable}" ${at} -1 value)
    list(APPEND modifications "${name}=set:${value}")
  endforeach()
  set(${out} ${modifications} PARENT_SCOPE)
endfunction()

# gavex_sanitizer_test_environment()
#   In a sanitizer build, gives every test added so far in the calling folder
#   with add_test the sanitizer options (the GoogleTest cases get them in
#   gavex_folder_tests). Called at the end of a folder's test list.
function(gavex_sanitizer_test_environment)
  _gavex_sanitizer_modifications(modifications)
  if(NOT modifications)
    return()
  endif()
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION ${modifications})
  endforeach()
endfunction()

# gavex_folder_bench(<folder> <library targets...>)
#   One Google Benchmark executable per bench folder.
function(gavex_folder_bench folder)
  set(dir ${PROJECT_SOURCE_DIR}/bench/${folder})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  string(REPLACE "/" "_" name "bench_${folder}")
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARGN} benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE GAVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(EXISTS ${dir}/extra.cmake)
    include(${dir}/extra.cmake)
  endif()
endfunction()
