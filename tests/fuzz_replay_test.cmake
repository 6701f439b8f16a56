# The library's fuzz targets without libFuzzer: each target's entry point is
# renamed to fuzz_<target>_one, so that all of them link into this one program,
# which feeds every file of their seed corpora to them. The targets that run the
# program's own steps replay in cli_fuzz_replay_test.
include(${CMAKE_CURRENT_SOURCE_DIR}/fuzz/cli_targets.cmake)
file(GLOB fuzz_target_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
foreach(fuzz_source ${fuzz_target_sources})
  get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
  if(fuzz_name IN_LIST fuzz_cli_targets)
    continue()
  endif()
  set_source_files_properties(${fuzz_source} PROPERTIES
    COMPILE_DEFINITIONS "LLVMFuzzerTestOneInput=fuzz_${fuzz_name}_one")
  target_sources(${test_target} PRIVATE ${fuzz_source})
endforeach()
