# Reads the built library and program with readelf; it needs them built, not linked.
# It also configures and builds the library in trees of its own, with the same cmake,
# generator and compilers, 4 jobs at a time, and reads their compile commands.
set(test_links_sdk OFF)
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(${test_target} PRIVATE nlohmann_json::nlohmann_json)
target_compile_definitions(${test_target} PRIVATE
  ZELKORA_SDK_PATH="$<TARGET_FILE:Zelkora_SDK>"
  ZELKORA_CLI_PATH="$<TARGET_FILE:zelkora_cli>"
  ZELKORA_FORTIFIED=${ZELKORA_FORTIFIED}
  ZELKORA_SDK_FILE_NAME="$<TARGET_FILE_NAME:Zelkora_SDK>"
  ZELKORA_CMAKE="${CMAKE_COMMAND}"
  ZELKORA_GENERATOR="${CMAKE_GENERATOR}"
  ZELKORA_C_COMPILER="${CMAKE_C_COMPILER}"
  ZELKORA_CXX_COMPILER="${CMAKE_CXX_COMPILER}"
  ZELKORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
if(NOT ZELKORA_SANITIZE)
  set(test_properties "PROCESSORS 4")
endif()
add_dependencies(${test_target} Zelkora_SDK zelkora_cli)
