# The fuzz targets' code without libFuzzer: each target's entry point is renamed
# to fuzz_<target>_one, so that all of them link into this one program, which
# feeds every file of their seed corpora to them.
file(GLOB fuzz_target_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
foreach(fuzz_source ${fuzz_target_sources})
  get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
  set_source_files_properties(${fuzz_source} PROPERTIES
    COMPILE_DEFINITIONS "LLVMFuzzerTestOneInput=fuzz_${fuzz_name}_one")
  target_sources(${test_target} PRIVATE ${fuzz_source})
endforeach()
