// Definitions shared by every part of the server: entity ids, limits and version texts.
#pragma once

#include <cstdint>

typedef uint32_t EntityId;

// Means "no entity"; as the target of an RPC sent to everybody it means every client.
// Scripts know the same value as ENTITY_ID_CONSOLE.
#define INVALID_ENTITY_ID 1001

#define MAX_PLAYERS 1000
#define MAX_VEHICLES 1000
#define MAX_BLIPS 256

#define MOD_NAME "Quorvant"
#define MOD_VERSION_STRING "0.1b-rc2"
#define MOD_OS_STRING "Linux"

// A client must send exactly this number to be admitted.
#define NETWORK_VERSION 433

enum eDisconnectReason
{
	DISCONNECT_TIMEOUT = 0,
	DISCONNECT_QUIT = 1,
	DISCONNECT_KICKED = 2,
	DISCONNECT_BANNED = 3
};
