# The program replaces operator new and sets OpenSSL's allocator, so it calls
# libcrypto directly besides the shared library.
target_link_libraries(${test_target} PRIVATE zelkora_openssl)
