target_compile_definitions(${test_target} PRIVATE ZELKORA_CLI_PATH="$<TARGET_FILE:zelkora_cli>"
  ZELKORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(${test_target} zelkora_cli)
