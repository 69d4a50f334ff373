# The download history (SQLite, SHA-256 from nettle) as a library of its own, so
# that its tests need neither the plug-in nor the command line.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
add_library(zirn-history STATIC ${CMAKE_CURRENT_LIST_DIR}/history.cpp)
target_link_libraries(zirn-history PUBLIC PkgConfig::SQLITE3 zirn-files)
