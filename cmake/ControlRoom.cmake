# The control room page (ControlRoom/) and the browser libraries it uses (uPlot,
# qrcode-generator, from the pinned npm packages in node_modules) are copied beside the
# server as controlroom/, where the admin listener serves them. No build step: the files
# are served as they are.
set(QRVT_CONTROLROOM_DIR "${CMAKE_BINARY_DIR}/server/controlroom")
set(QRVT_CONTROLROOM_VENDOR
	"uplot/dist/uPlot.iife.min.js"
	"uplot/dist/uPlot.min.css"
	"qrcode-generator/dist/qrcode.mjs")

file(GLOB_RECURSE controlroom_sources CONFIGURE_DEPENDS RELATIVE "${CMAKE_SOURCE_DIR}/ControlRoom"
	"${CMAKE_SOURCE_DIR}/ControlRoom/*.html" "${CMAKE_SOURCE_DIR}/ControlRoom/*.css" "${CMAKE_SOURCE_DIR}/ControlRoom/*.js")
set(controlroom_outputs)
foreach(rel ${controlroom_sources})
	set(dst "${QRVT_CONTROLROOM_DIR}/${rel}")
	add_custom_command(OUTPUT "${dst}"
		COMMAND ${CMAKE_COMMAND} -E copy_if_different "${CMAKE_SOURCE_DIR}/ControlRoom/${rel}" "${dst}"
		DEPENDS "${CMAKE_SOURCE_DIR}/ControlRoom/${rel}"
		COMMENT "Control room: ${rel}" VERBATIM)
	list(APPEND controlroom_outputs "${dst}")
endforeach()
foreach(rel ${QRVT_CONTROLROOM_VENDOR})
	set(src "${CMAKE_SOURCE_DIR}/node_modules/${rel}")
	if(NOT EXISTS "${src}")
		message(FATAL_ERROR "${src} is missing: run npm ci --ignore-scripts in ${CMAKE_SOURCE_DIR} (Tools/deps.sh does)")
	endif()
	get_filename_component(name "${rel}" NAME)
	set(dst "${QRVT_CONTROLROOM_DIR}/vendor/${name}")
	add_custom_command(OUTPUT "${dst}"
		COMMAND ${CMAKE_COMMAND} -E copy_if_different "${src}" "${dst}"
		DEPENDS "${src}"
		COMMENT "Control room: vendor/${name}" VERBATIM)
	list(APPEND controlroom_outputs "${dst}")
endforeach()
add_custom_target(controlroom ALL DEPENDS ${controlroom_outputs})
add_dependencies(qrvt-server controlroom)
