# Squirrel 3.1 with its standard library, as Debian packages it inside the
# Code::Blocks library (packages libcodeblocks0 and codeblocks-dev).
find_path(SQUIRREL_INCLUDE_DIR squirrel.h
	PATHS /usr/include/codeblocks/scripting/include
	NO_DEFAULT_PATH)
find_library(SQUIRREL_LIBRARY NAMES codeblocks PATHS /usr/lib /usr/lib/x86_64-linux-gnu)
if(NOT SQUIRREL_INCLUDE_DIR OR NOT SQUIRREL_LIBRARY)
	message(FATAL_ERROR "Squirrel 3.1 not found: install the Debian packages libcodeblocks0 and codeblocks-dev (apt-get install libcodeblocks0 codeblocks-dev)")
endif()
add_library(Squirrel::Squirrel UNKNOWN IMPORTED)
set_target_properties(Squirrel::Squirrel PROPERTIES
	IMPORTED_LOCATION "${SQUIRREL_LIBRARY}"
	INTERFACE_INCLUDE_DIRECTORIES "${SQUIRREL_INCLUDE_DIR}")
