find_path(TINYXML_INCLUDE_DIR tinyxml.h)
find_library(TINYXML_LIBRARY NAMES tinyxml)
if(NOT TINYXML_INCLUDE_DIR OR NOT TINYXML_LIBRARY)
	message(FATAL_ERROR "TinyXML not found: install the Debian package libtinyxml-dev (apt-get install libtinyxml-dev)")
endif()
add_library(TinyXML::TinyXML UNKNOWN IMPORTED)
set_target_properties(TinyXML::TinyXML PROPERTIES
	IMPORTED_LOCATION "${TINYXML_LIBRARY}"
	INTERFACE_INCLUDE_DIRECTORIES "${TINYXML_INCLUDE_DIR}")
