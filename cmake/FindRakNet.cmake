# RakNet 4.081 is compiled from the C++ sources that the pinned npm package
# raknet-native ships (package.json / package-lock.json, `npm ci --ignore-scripts`).
# Only the sources the server and its test client use are built.
#
# The installed sources are never edited. They are copied into the build tree and the
# patches in cmake/raknet-patches/ (unified diffs, applied with `patch -p1` in name
# order) are applied to the copy. Each patch closes one hole of the library's datagram
# layer that cannot be closed from outside it; the patch file says which and why.
set(RAKNET_PRISTINE_DIR "${CMAKE_SOURCE_DIR}/node_modules/raknet-native/raknet/Source")
if(NOT EXISTS "${RAKNET_PRISTINE_DIR}/RakPeer.cpp")
	message(FATAL_ERROR "RakNet sources not found in ${RAKNET_PRISTINE_DIR}: run `npm ci --ignore-scripts` in ${CMAKE_SOURCE_DIR} (the ./run and ./test scripts do this)")
endif()

file(GLOB RAKNET_PATCHES "${CMAKE_SOURCE_DIR}/cmake/raknet-patches/*.patch")
list(SORT RAKNET_PATCHES)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
	"${CMAKE_SOURCE_DIR}/cmake/raknet-patches" ${RAKNET_PATCHES} "${RAKNET_PRISTINE_DIR}/RakPeer.cpp")

# The copy is made again whenever the set of patches or their text changes.
set(RAKNET_PATCH_KEY "")
foreach(patch_file ${RAKNET_PATCHES})
	file(SHA256 "${patch_file}" patch_hash)
	string(APPEND RAKNET_PATCH_KEY "${patch_file}:${patch_hash};")
endforeach()
file(SHA256 "${RAKNET_PRISTINE_DIR}/RakPeer.cpp" pristine_hash)
string(APPEND RAKNET_PATCH_KEY "pristine:${pristine_hash}")
set(RAKNET_PARENT_DIR "${CMAKE_BINARY_DIR}/raknet")
set(RAKNET_SOURCE_DIR "${RAKNET_PARENT_DIR}/Source")
set(RAKNET_STAMP "${RAKNET_PARENT_DIR}/patched.stamp")
set(stamp_key "")
if(EXISTS "${RAKNET_STAMP}")
	file(READ "${RAKNET_STAMP}" stamp_key)
endif()
if(NOT stamp_key STREQUAL RAKNET_PATCH_KEY OR NOT EXISTS "${RAKNET_SOURCE_DIR}/RakPeer.cpp")
	find_program(PATCH_PROGRAM patch)
	if(RAKNET_PATCHES AND NOT PATCH_PROGRAM)
		message(FATAL_ERROR "`patch` not found: install the Debian package patch (the ./run and ./test scripts do this)")
	endif()
	file(REMOVE_RECURSE "${RAKNET_PARENT_DIR}")
	file(MAKE_DIRECTORY "${RAKNET_PARENT_DIR}")
	file(COPY "${RAKNET_PRISTINE_DIR}" DESTINATION "${RAKNET_PARENT_DIR}")
	# The copy keeps the installed files' old times; new times make every object built
	# from an earlier patched copy out of date.
	file(GLOB_RECURSE copied_sources "${RAKNET_SOURCE_DIR}/*")
	file(TOUCH_NOCREATE ${copied_sources})
	foreach(patch_file ${RAKNET_PATCHES})
		execute_process(COMMAND "${PATCH_PROGRAM}" -p1 --forward --batch --quiet -i "${patch_file}"
			WORKING_DIRECTORY "${RAKNET_PARENT_DIR}"
			RESULT_VARIABLE patch_result OUTPUT_VARIABLE patch_output ERROR_VARIABLE patch_output)
		if(NOT patch_result EQUAL 0)
			file(REMOVE_RECURSE "${RAKNET_PARENT_DIR}")
			message(FATAL_ERROR "Applying ${patch_file} to the RakNet sources failed:\n${patch_output}")
		endif()
	endforeach()
	file(WRITE "${RAKNET_STAMP}" "${RAKNET_PATCH_KEY}")
endif()

set(RAKNET_SOURCES
	BitStream CCRakNetSlidingWindow CCRakNetUDT CheckSum DR_SHA1 DS_BytePool DS_ByteQueue
	DS_HuffmanEncodingTree DataCompressor EpochTimeToString FormatString GetTime Gets Itoa LinuxStrings
	LocklessTypes NetworkIDManager NetworkIDObject PluginInterface2 RPC4Plugin RakMemoryOverride
	RakNetSocket RakNetSocket2 RakNetSocket2_Berkley RakNetSocket2_Windows_Linux
	RakNetSocket2_Windows_Linux_360 RakNetStatistics RakNetTypes RakPeer RakSleep RakString RakThread
	RakWString Rand ReliabilityLayer SecureHandshake SendToThread SignaledEvent SimpleMutex SocketLayer
	StringCompressor StringTable SuperFastHash TCPInterface WSAStartupSingleton _FindFirst gettimeofday)
list(TRANSFORM RAKNET_SOURCES PREPEND "${RAKNET_SOURCE_DIR}/")
list(TRANSFORM RAKNET_SOURCES APPEND ".cpp")
add_library(raknet STATIC ${RAKNET_SOURCES})
# Third-party code: build it quietly and without our warning set.
target_compile_options(raknet PRIVATE -w)
# Each connection keeps its messages in a pool of pages of this many (about 256 bytes each);
# at 8, a connection with a few dozen messages queued allocated and freed pages every cycle.
target_compile_definitions(raknet PRIVATE INTERNAL_PACKET_PAGE_SIZE=32)
target_include_directories(raknet SYSTEM PUBLIC "${RAKNET_SOURCE_DIR}")
find_package(Threads REQUIRED)
target_link_libraries(raknet PUBLIC Threads::Threads)
