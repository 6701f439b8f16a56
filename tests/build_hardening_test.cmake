# Reads the built library and program with readelf; it needs them built, not linked.
set(test_links_sdk OFF)
target_compile_definitions(${test_target} PRIVATE
  ZELKORA_SDK_PATH="$<TARGET_FILE:Zelkora_SDK>"
  ZELKORA_CLI_PATH="$<TARGET_FILE:zelkora_cli>"
  ZELKORA_FORTIFIED=${ZELKORA_FORTIFIED})
add_dependencies(${test_target} Zelkora_SDK zelkora_cli)
