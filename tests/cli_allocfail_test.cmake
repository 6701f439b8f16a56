# Allocation failures in the whole program: a preloaded shim makes one numbered
# allocation fail per run. Sanitizer runtimes must come first and own malloc, so the
# shim is built and preloaded only in builds without them.
include(${CMAKE_CURRENT_LIST_DIR}/cli_standin_program.cmake)
if(ZELKORA_SANITIZE)
  target_compile_definitions(${test_target} PRIVATE ZELKORA_ALLOC_SHIM="")
else()
  add_library(zelkora_test_alloc_shim SHARED ${CMAKE_CURRENT_LIST_DIR}/allocfail/shim.c)
  target_link_libraries(zelkora_test_alloc_shim PRIVATE zelkora_warnings ${CMAKE_DL_LIBS})
  target_compile_definitions(${test_target} PRIVATE ZELKORA_ALLOC_SHIM="$<TARGET_FILE:zelkora_test_alloc_shim>")
  add_dependencies(${test_target} zelkora_test_alloc_shim)
endif()
