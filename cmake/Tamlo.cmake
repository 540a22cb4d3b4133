# Build helpers. Every folder under src/platform and src/framework that holds a CMakeLists.txt is
# one module: a static library named <layer>_<folder> (nested folders join with "_", so
# src/framework/net/rmi is framework_net_rmi). A module lists its own dependencies, so a broken
# module never stops the others from building.

set_property(GLOBAL PROPERTY TAMLO_MODULES_platform "")
set_property(GLOBAL PROPERTY TAMLO_MODULES_framework "")

# tamlo_module(NAME name [DEPS target...] [PRIVATE_DEPS target...])
# Sources: the .cpp files of the calling folder (not of subfolders that are modules of their own).
function(tamlo_module)
  cmake_parse_arguments(M "" "NAME" "DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
  if(M_SOURCES)
    set(srcs ${M_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(srcs)
    add_library(${M_NAME} STATIC ${srcs})
    target_include_directories(${M_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${M_NAME} PUBLIC ${M_DEPS} Threads::Threads PRIVATE ${M_PRIVATE_DEPS})
  else()
    add_library(${M_NAME} INTERFACE)
    target_include_directories(${M_NAME} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${M_NAME} INTERFACE ${M_DEPS} Threads::Threads)
  endif()
  string(REGEX MATCH "^[a-z]+" layer ${M_NAME})
  set_property(GLOBAL APPEND PROPERTY TAMLO_MODULES_${layer} ${M_NAME})
  tamlo_record_target(${M_NAME} ${CMAKE_CURRENT_SOURCE_DIR} ${M_DEPS} ${M_PRIVATE_DEPS})
endfunction()

# The module graph, written to module_graph.txt for the layering test: one line per module or
# program, "name<TAB>source folder<TAB>its direct dependencies on modules, comma separated".
set_property(GLOBAL PROPERTY TAMLO_GRAPH_LINES "")
function(tamlo_record_target name dir)
  set(deps "")
  foreach(d ${ARGN})
    if(d MATCHES "^(platform|framework)_")
      list(APPEND deps ${d})
    endif()
  endforeach()
  string(REPLACE ";" "," deps "${deps}")
  set_property(GLOBAL APPEND_STRING PROPERTY TAMLO_GRAPH_LINES "${name}\t${dir}\t${deps}\n")
endfunction()

# Records a program (client, tool, test) with the modules it links.
function(tamlo_record_program name)
  get_target_property(libs ${name} LINK_LIBRARIES)
  get_target_property(dir ${name} SOURCE_DIR)
  if(NOT libs)
    set(libs "")
  endif()
  tamlo_record_target(${name} ${dir} ${libs})
endfunction()

function(tamlo_write_graph file)
  get_property(lines GLOBAL PROPERTY TAMLO_GRAPH_LINES)
  file(WRITE ${file}.tmp "${lines}")
  configure_file(${file}.tmp ${file} COPYONLY)
endfunction()

# Adds every module folder below root (depth first, parents before children).
function(tamlo_add_module_dirs root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(f ${lists})
    get_filename_component(dir ${f} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# One umbrella target per layer: `platform` and `framework` link all of their modules.
function(tamlo_collect_layer layer)
  get_property(mods GLOBAL PROPERTY TAMLO_MODULES_${layer})
  add_library(${layer} INTERFACE)
  target_link_libraries(${layer} INTERFACE ${mods})
  if(layer STREQUAL "framework")
    target_link_libraries(${layer} INTERFACE platform)
  endif()
endfunction()

# tamlo_test(NAME name [SOURCES ...] [LIBS ...] [TIMEOUT s] [OWN_MAIN]): a GoogleTest executable
# registered with CTest (sources default to the folder's .cpp files; OWN_MAIN: the test has main()).
# Tests run from the build folder; TAMLO_SOURCE_DIR and TAMLO_BINARY_DIR tell them where things are.
include(GoogleTest)
function(tamlo_test)
  cmake_parse_arguments(T "OWN_MAIN" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tamlo_test_support GTest::gmock GTest::gtest)
  tamlo_record_target(${T_NAME} ${CMAKE_CURRENT_SOURCE_DIR} ${T_LIBS})
  if(NOT T_OWN_MAIN)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${T_NAME} PRIVATE
    TAMLO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TAMLO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "SDL_AUDIODRIVER=dummy;SDL_VIDEODRIVER=dummy")
endfunction()

# tamlo_fuzz(NAME name SOURCES ... LIBS ... CORPUS dir): a target defining LLVMFuzzerTestOneInput.
# Normal builds compile it with a small driver that replays every file of the committed corpus,
# registered as a CTest test; with TAMLO_FUZZ under clang it becomes a libFuzzer binary.
function(tamlo_fuzz)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  # The libraries are instrumented by the fuzz build's global options; the target adds libFuzzer's
  # main. TAMLO_LIBFUZZER tells a target it may use libFuzzer's own functions (a custom mutator).
  if(TAMLO_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    target_compile_definitions(${F_NAME} PRIVATE TAMLO_LIBFUZZER=1 TAMLO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_include_directories(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
    set_property(GLOBAL APPEND PROPERTY TAMLO_FUZZ_TARGETS "${F_NAME}|${F_CORPUS}")
  else()
    add_executable(${F_NAME}_replay ${F_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
    target_link_libraries(${F_NAME}_replay PRIVATE ${F_LIBS})
    target_compile_definitions(${F_NAME}_replay PRIVATE TAMLO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_include_directories(${F_NAME}_replay PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
    add_test(NAME ${F_NAME}_replay COMMAND ${F_NAME}_replay ${F_CORPUS})
  endif()
endfunction()

# Fuzz build: clang 14 cannot emit the function sanitizer's prologue data for the split parts of a
# coroutine once coverage instrumentation is on ("Cannot represent a difference across sections").
# Sources that define coroutines drop only that one check (-fno-sanitize=function: an indirect
# call through a function pointer of the wrong type); they keep coverage, ASan and the rest of
# UBSan. Found by scanning the sources, so the list follows files as they move.
function(tamlo_fuzz_coroutine_sources dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(srcs ${t} SOURCES)
    get_target_property(tdir ${t} SOURCE_DIR)
    foreach(s ${srcs})
      cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${tdir} OUTPUT_VARIABLE abs)
      if(abs MATCHES "\\.(cpp|cc|cxx)$" AND EXISTS ${abs})
        file(STRINGS ${abs} hits REGEX "(^|[^A-Za-z0-9_])co_(await|yield|return)([^A-Za-z0-9_]|$)" LIMIT_COUNT 1)
        if(hits)
          set_property(SOURCE ${abs} DIRECTORY ${tdir} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=function)
        endif()
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d ${subdirs})
    tamlo_fuzz_coroutine_sources(${d})
  endforeach()
endfunction()

# fuzz_targets.txt in the build folder: "name<TAB>committed corpus" per fuzz target, for ./tamlo.sh fuzz.
function(tamlo_write_fuzz_targets file)
  get_property(entries GLOBAL PROPERTY TAMLO_FUZZ_TARGETS)
  set(text "")
  foreach(e ${entries})
    string(REPLACE "|" "\t" line "${e}")
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE ${file}.tmp "${text}")
  configure_file(${file}.tmp ${file} COPYONLY)
endfunction()
