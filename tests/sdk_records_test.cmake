# The transfer statements are run in a real SQLite database.
find_package(SQLite3 REQUIRED)
target_link_libraries(${test_target} PRIVATE SQLite::SQLite3)
