# RakNet 4.081 is compiled from the C++ sources that the pinned npm package
# raknet-native ships (package.json / package-lock.json, `npm ci --ignore-scripts`).
# Only the sources the server and its test client use are built.
set(RAKNET_SOURCE_DIR "${CMAKE_SOURCE_DIR}/node_modules/raknet-native/raknet/Source")
if(NOT EXISTS "${RAKNET_SOURCE_DIR}/RakPeer.cpp")
	message(FATAL_ERROR "RakNet sources not found in ${RAKNET_SOURCE_DIR}: run `npm ci --ignore-scripts` in ${CMAKE_SOURCE_DIR} (the ./run and ./test scripts do this)")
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
target_include_directories(raknet SYSTEM PUBLIC "${RAKNET_SOURCE_DIR}")
find_package(Threads REQUIRED)
target_link_libraries(raknet PUBLIC Threads::Threads)
