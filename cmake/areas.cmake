# What an area's CMakeLists.txt calls. Each function takes the .cpp files of the calling folder.

# Enters the folder of every area that has one below `parent`.
function(zul_add_areas parent)
    foreach(area IN LISTS areas)
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${parent}/${area}/CMakeLists.txt)
            add_subdirectory(${parent}/${area})
        endif()
    endforeach()
endfunction()

# Adds the folder, with its subfolders, to libzul_thread.so.
function(zul_library_sources)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS *.cpp)
    target_sources(zul_objects PRIVATE ${sources})
endfunction()

# zul_platform_sources([LIBRARIES ...]): adds the folder, with its subfolders, to
# libzul_platform.so.
function(zul_platform_sources)
    cmake_parse_arguments(arg "" "" "LIBRARIES" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS *.cpp)
    target_sources(zul_platform PRIVATE ${sources})
    target_link_libraries(zul_platform PRIVATE ${arg_LIBRARIES})
endfunction()

# zul_add_tests(name [SHARDS n] [LIBRARIES ...]): the program test_<name>, which ctest runs as n
# processes named <name>.0, <name>.1 and so on. It holds the library's objects, so tests can reach
# internal code, and exports what the library exports, so the platform and dlsym find the entries.
function(zul_add_tests name)
    cmake_parse_arguments(arg "" "SHARDS" "LIBRARIES" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS *.cpp)
    add_executable(test_${name} ${sources})
    target_link_libraries(test_${name} PRIVATE zul_objects zul_test_support ${arg_LIBRARIES})
    set_target_properties(test_${name} PROPERTIES ENABLE_EXPORTS ON)
    if(NOT arg_SHARDS)
        set(arg_SHARDS 1)
    endif()
    math(EXPR last "${arg_SHARDS} - 1")
    foreach(shard RANGE ${last})
        add_test(NAME ${name}.${shard} COMMAND test_${name} --gtest_brief=1)
        set_tests_properties(${name}.${shard} PROPERTIES TIMEOUT 900
            ENVIRONMENT "GTEST_TOTAL_SHARDS=${arg_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
endfunction()

# zul_add_benchmarks(name [LIBRARIES ...]): the program bench_<name>, linked as a caller would.
function(zul_add_benchmarks name)
    cmake_parse_arguments(arg "" "" "LIBRARIES" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS *.cpp)
    add_executable(bench_${name} EXCLUDE_FROM_ALL ${sources})
    target_link_libraries(bench_${name} PRIVATE zul_bench_support zul::zul ${arg_LIBRARIES})
    add_dependencies(benchmarks bench_${name})
endfunction()

# Sets `result` to the LD_PRELOAD that puts the module `target` into a foreign program. Such a
# program is not instrumented, so a sanitizer's run time has to be loaded first.
function(zul_preload_list result target)
    set(preload $<TARGET_FILE:${target}>)
    if(ZUL_SANITIZER MATCHES "^(a|t)")
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${CMAKE_MATCH_1}san.so
            OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
        set(preload ${runtime}:${preload})
    endif()
    set(${result} ${preload} PARENT_SCOPE)
endfunction()
