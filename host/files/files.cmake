# The host's general file utilities as a library of their own, under every
# other room (the download history links them too).
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
add_library(zirn-files STATIC ${CMAKE_CURRENT_LIST_DIR}/files.cpp ${CMAKE_CURRENT_LIST_DIR}/spawn.cpp)
target_link_libraries(zirn-files PUBLIC PkgConfig::NETTLE)
