# The OpenSSL appendix is private to the crypto unit: link the units themselves.
set(test_links_sdk OFF)
target_sources(${test_target} PRIVATE $<TARGET_OBJECTS:zelkora_core>)
target_link_libraries(${test_target} PRIVATE zelkora_core)
