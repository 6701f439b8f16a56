# The JSON module is header-only: no SDK link.
set(test_links_sdk OFF)
# The deep-tree test drops its element on a thread of its own with a small stack.
find_package(Threads REQUIRED)
target_link_libraries(${test_target} PRIVATE zelkora_json Threads::Threads)

# A second translation unit that uses the whole module: every definition in the
# headers is emitted there as well, so one that is not inline fails the link.
target_sources(${test_target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/json_elements_unit2.cpp)

# Each public header is the first and only include of a unit of its own, so it
# must compile by itself.
foreach(header visitor elements reader writer json)
  set(unit ${CMAKE_CURRENT_BINARY_DIR}/json_header_${header}.cpp)
  file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"json/${header}.h\"\n")
  target_sources(${test_target} PRIVATE ${unit})
endforeach()
