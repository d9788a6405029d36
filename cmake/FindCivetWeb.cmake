find_path(CIVETWEB_INCLUDE_DIR civetweb.h)
find_library(CIVETWEB_LIBRARY NAMES civetweb)
if(NOT CIVETWEB_INCLUDE_DIR OR NOT CIVETWEB_LIBRARY)
	message(FATAL_ERROR "CivetWeb not found: install the Debian package libcivetweb-dev (apt-get install libcivetweb-dev)")
endif()
add_library(CivetWeb::CivetWeb UNKNOWN IMPORTED)
set_target_properties(CivetWeb::CivetWeb PROPERTIES
	IMPORTED_LOCATION "${CIVETWEB_LIBRARY}"
	INTERFACE_INCLUDE_DIRECTORIES "${CIVETWEB_INCLUDE_DIR}")
