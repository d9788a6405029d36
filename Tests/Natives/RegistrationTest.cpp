// Every function of the server, player, vehicle and blip groups is installed in a
// script with the parameter count and type letters scripts rely on: a wrong count or
// letter changes which calls the machine refuses before the function runs.
#include <gtest/gtest.h>

#include "NativesTestSupport.h"

namespace
{
struct SRegistration
{
	const char* szName;
	int iCount; // -1: no check
	const char* szTypes;
};

const SRegistration REGISTRATIONS[] = {
    // Server
    {"setGameModeText", 1, "s"},
    {"setMapName", 1, "s"},
    {"setWeather", 1, "s"},
    {"getNetworkStats", 0, ""},
    {"getWhoWas", 0, ""},
    {"clearWhoWas", 0, ""},
    {"getWhoWasCount", 0, ""},
    {"shutdown", 0, ""},
    // Vehicles, server only
    {"createVehicle", 7, "iffffff"},
    {"destroyVehicle", 1, "i"},
    // Players
    {"isPlayerConnected", 1, "i"},
    {"isPlayerSpawned", 1, "i"},
    {"getPlayerName", 1, "i"},
    {"getPlayerSerial", 1, "i"},
    {"setPlayerPosition", 4, "ifff"},
    {"getPlayerPosition", 1, "i"},
    {"sendPlayerMessage", -1, ""},
    {"sendPlayerMessageToAll", -1, ""},
    {"setPlayerRotation", 4, "ifff"},
    {"getPlayerRotation", 1, "i"},
    {"setPlayerHealth", 2, "if"},
    {"getPlayerHealth", 1, "i"},
    {"givePlayerWeapon", 3, "iii"},
    {"getPlayerWeapon", 1, "i"},
    {"removePlayerWeapon", -1, ""},
    {"setPlayerColour", 2, "ii"},
    {"getPlayerColour", 1, "i"},
    {"togglePlayerHud", 2, "ib"},
    {"setPlayerMoney", 2, "ii"},
    {"givePlayerMoney", 2, "ii"},
    {"takePlayerMoney", 2, "ii"},
    {"getPlayerMoney", 1, "i"},
    {"togglePlayerControls", 2, "ib"},
    {"kickPlayer", 1, "i"},
    {"playSoundForPlayer", 2, "is"},
    {"playSoundForAll", 1, "s"},
    {"stopSoundForPlayer", 2, "is"},
    {"stopSoundForAll", 1, "s"},
    {"getPlayerNetworkStats", 1, "i"},
    {"triggerClientEvent", -1, ""},
    {"setPlayerModel", 2, "ii"},
    {"getPlayerModel", 1, "i"},
    {"isPlayerInVehicle", 1, "i"},
    {"getPlayerVehicle", 1, "i"},
    {"getPlayerPing", 1, "i"},
    {"getPlayerIP", 1, "i"},
    // Blips
    {"createBlip", 4, "ffii"},
    {"destroyBlip", 1, "i"},
    // Vehicles, shared with the client
    {"setVehiclePosition", 4, "ifff"},
    {"getVehiclePosition", 1, "i"},
    {"setVehicleRotation", 4, "ifff"},
    {"getVehicleRotation", 1, "i"},
    {"setVehicleColour", 7, "iiiiiii"},
    {"getVehicleColour", 1, "i"},
    {"setVehiclePlateText", 2, "is"},
    {"getVehiclePlateText", 1, "i"},
    {"repairVehicle", 1, "i"},
    {"setVehicleDirtLevel", 2, "if"},
    {"getVehicleDirtLevel", 1, "i"},
    {"setVehicleEngineState", 2, "ib"},
    {"getVehicleEngineState", 1, "i"},
    {"explodeVehicle", 1, "i"},
    {"setVehiclePartOpen", 3, "iib"},
    {"isVehiclePartOpen", 2, "ii"},
    {"setVehicleSirenState", 2, "ib"},
    {"getVehicleSirenState", 1, "i"},
    {"setVehicleHornState", 2, "ib"},
    {"getVehicleHornState", 1, "i"},
    {"setVehicleWindowOpen", 3, "iib"},
    {"isVehicleWindowOpen", 2, "ii"},
    {"setVehicleTuningTable", 2, "ii"},
    {"getVehicleTuningTable", 1, "i"},
    {"setVehicleWheelTexture", 3, "iii"},
    {"getVehicleWheelTexture", 2, "ii"},
    {"getVehicleModel", 1, "i"},
};

// The machine's view of a registration: the parameter count with the receiver, and
// one type mask per parameter (-1 for the receiver's "any").
std::string Expected(const SRegistration& registration)
{
	// A negative count means the machine checks neither count nor types, so the answer is "0
	// null"; for example {"sendPlayerMessage", -1, ""} expects "0 null".
	if (registration.iCount < 0)
		return "0 null";
	// The count gets one added for the receiver: {"setPlayerHealth", 2, "if"} starts as "3 ".
	std::string strResult = std::to_string(registration.iCount + 1) + " ";
	// No type letters means no type mask list, so {"getNetworkStats", 0, ""} expects "1 null".
	if (!*registration.szTypes)
		return strResult + "null";
	strResult += "[-1";
	for (const char* p = registration.szTypes; *p; ++p)
	{
		// Letters map i to 2, f to 4, b to 8 and s to 16; any other letter gives 0. Tracing
		// {"setPlayerHealth", 2, "if"} gives "3 [-1,2,4]".
		int iMask = *p == 'i' ? 2 : *p == 'f' ? 4 : *p == 'b' ? 8 : *p == 's' ? 16 : 0;
		strResult += "," + std::to_string(iMask);
	}
	return strResult + "]";
}
} // namespace

TEST(NativesRegistrationTest, CountsAndTypeLettersAsScriptsExpectThem)
{
	NativesServer server;
	ASSERT_TRUE(server.Start()) << server.Output();
	// Pins the table length, so adding or dropping an entry changes the outcome even when every
	// remaining entry still matches.
	ASSERT_EQ(75u, sizeof(REGISTRATIONS) / sizeof(REGISTRATIONS[0]));
	for (const SRegistration& registration : REGISTRATIONS)
	{
		// Looks each function up by name in the root table and reads its info table; a missing
		// name makes the evaluation fail rather than quietly pass.
		std::string strInfos = std::string("getroottable()[\"") + registration.szName + "\"].getinfos()";
		// One expression yields the count and the dumped mask list joined by a space, in the same
		// form Expected builds.
		std::string strAnswer = server.Eval(strInfos + ".paramscheck + \" \" + dump(" + strInfos + ".typecheck)");
		// Eval returns the string result in quotes, so the expected text is wrapped in quotes too.
		EXPECT_EQ("\"" + Expected(registration) + "\"", strAnswer) << registration.szName;
	}
}
