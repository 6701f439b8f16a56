set(test_links_sdk OFF)
target_compile_definitions(${test_target} PRIVATE ZELKORA_SDK_LIBRARY="$<TARGET_FILE:Zelkora_SDK>")
add_dependencies(${test_target} Zelkora_SDK)
