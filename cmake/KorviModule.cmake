# One module = one folder name under src/, include/korvi/, tests/, bench/ and fuzz/ of a component.
#
#   korvi_module(NAME protocol ROOT korvi-core DEPS korvi_common LIBS fmt::fmt)
#
# builds the library korvi_<NAME> from src/<NAME>/*.cpp (an interface library while it has
# no sources), the test binary korvi_<NAME>_tests from tests/<NAME>/*_test.cpp (plus any
# tests/<NAME>/support/*.cpp), one benchmark binary per bench/<NAME>/*.cpp and, with
# KORVI_FUZZ, one fuzz target per fuzz/<NAME>/*.cpp. Folders are globbed, so adding a
# file needs no change here.
function(korvi_module)
  cmake_parse_arguments(M "" "NAME;ROOT" "DEPS;LIBS;TEST_LIBS" ${ARGN})
  set(root ${PROJECT_SOURCE_DIR}/${M_ROOT})
  set(lib korvi_${M_NAME})
  file(GLOB sources CONFIGURE_DEPENDS ${root}/src/${M_NAME}/*.cpp)
  if(sources)
    add_library(${lib} STATIC ${sources})
    target_include_directories(${lib} PUBLIC ${root}/include PRIVATE ${root}/src)
    target_link_libraries(${lib} PUBLIC ${M_DEPS} ${M_LIBS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${root}/include)
    target_link_libraries(${lib} INTERFACE ${M_DEPS} ${M_LIBS})
  endif()

  if(KORVI_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${root}/tests/${M_NAME}/*_test.cpp)
    file(GLOB support CONFIGURE_DEPENDS ${root}/tests/${M_NAME}/support/*.cpp)
    if(tests)
      add_executable(${lib}_tests ${tests} ${support})
      target_include_directories(${lib}_tests PRIVATE ${root}/tests ${root}/src)
      target_link_libraries(${lib}_tests PRIVATE ${lib} ${M_TEST_LIBS} GTest::gmock GTest::gtest_main)
      target_compile_definitions(${lib}_tests PRIVATE
        KORVI_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KORVI_BINARY_DIR="${PROJECT_BINARY_DIR}")
      gtest_discover_tests(${lib}_tests DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "KORVI_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    endif()
  endif()

  if(KORVI_BENCHMARKS)
    file(GLOB benches CONFIGURE_DEPENDS ${root}/bench/${M_NAME}/*.cpp)
    foreach(b ${benches})
      get_filename_component(n ${b} NAME_WE)
      add_executable(${n} ${b})
      target_link_libraries(${n} PRIVATE ${lib} benchmark::benchmark_main)
      set_target_properties(${n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
    endforeach()
  endif()

  if(KORVI_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${root}/fuzz/${M_NAME}/*.cpp)
    foreach(f ${fuzzers})
      get_filename_component(n ${f} NAME_WE)
      add_executable(${n} ${f})
      target_link_libraries(${n} PRIVATE ${lib})
      target_link_options(${n} PRIVATE -fsanitize=fuzzer)
      set_target_properties(${n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzzers)
      set_property(GLOBAL APPEND PROPERTY KORVI_FUZZ_TARGETS "${n}=${root}/fuzz/${M_NAME}/corpus/${n}")
    endforeach()
  endif()
endfunction()
