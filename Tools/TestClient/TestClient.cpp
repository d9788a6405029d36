/*
 * Runs a RakNet client that connects to a game server, sends RPC4-framed calls and records every
 * RPC call the server sends back. Pump drains RakNet's packet queue into HandlePacket, which
 * updates the connection state and turns each RPC4 call into an RPC record appended to the
 * received list. The waiting methods (Connect, Join, WaitForRPC, CountAfter, WaitForDisconnect)
 * all loop on Pump with 5 ms sleeps until a condition holds or the deadline passes. Each received
 * payload is decoded against a text catalogue of field types. A recursive codec reads and writes
 * the script value lists used by event calls. Sends go to the server address recorded when the
 * connection is accepted, so Connect comes first.
 */
#include "TestClient.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "MessageIdentifiers.h"
#include "RakNetTypes.h"
#include "RakSleep.h"

namespace
{
// The RPC4 plug-in's message sub-id for a call (its enumeration is private to the
// plug-in's source file).
const unsigned char RPC4_CALL = 0;

// Server-to-client payloads, fields in wire order as "type name". "raw" carries its
// size ("raw64"). RPC_SpawnVehicle's occupant list and RPC_Script_EventCall's value
// list are handled in Decode.
const std::map<std::string, std::string>& Catalogue()
{
	// Built once on first call and shared by every Decode. Each entry is split on ';' and each
	// piece on its first space. An empty list, as for RPC_Script_EventCall and RPC_KickPlayer,
	// yields no fields and decodes as complete. A leading "c" marks RakNet's compressed form, and
	// "vec" is three floats.
	static const std::map<std::string, std::string> catalogue = {
	    {"RPC_InitialData",
	     "cu32 playerId;u32 colour;str serverName;s32 maxPlayers;str httpServer;s32 webPort;bit summer;str weather"},
	    {"RPC_ConnectionRejected", "u8 reason;bit showDefault"},
	    {"RPC_PlayerChat", "cu32 playerId;str text"},
	    {"RPC_PlayerSync", "cu32 playerId;cu16 ping;raw64 sync"},
	    {"RPC_VehicleSync", "cu32 playerId;cu32 vehicleId;cu16 ping;raw108 sync"},
	    {"RPC_PassengerSync", "cu32 playerId;cu16 ping;raw8 sync"},
	    {"RPC_UnoccupiedSync", "cu32 vehicleId;raw24 sync"},
	    {"RPC_PlayerDeath", "cu32 playerId"},
	    {"RPC_PlayerSpawn", "cu32 playerId"},
	    {"RPC_PlayerPing", "cu16 ping"},
	    {"RPC_EnterVehicle", "cu32 playerId;cu32 vehicleId;cu32 seat"},
	    {"RPC_ExitVehicle", "cu32 playerId;bit quickly"},
	    {"RPC_EnterVehicleDone", "cu32 playerId"},
	    {"RPC_RespawnVehicle", "cu32 vehicleId;vec spawnPosition;vec spawnRotation"},
	    {"RPC_Script_EventCall", ""},
	    {"RPC_NewPlayer", "cu32 playerId;str nick;cu32 colour;cu32 model"},
	    {"RPC_RemovePlayer", "cu32 playerId"},
	    {"RPC_KickPlayer", ""},
	    {"RPC_Script_SetPlayerColour", "cu32 playerId;u32 colour"},
	    {"RPC_Script_SetPlayerModel", "cu32 model"},
	    {"RPC_Script_SetPlayerHealth", "f32 health"},
	    {"RPC_Script_GivePlayerWeapon", "cs32 weapon;cs32 ammo"},
	    {"RPC_Script_RemovePlayerWeapon", "cs32 weapon;cs32 ammo"},
	    {"RPC_Script_SetPlayerPosition", "vec position"},
	    {"RPC_Script_SetPlayerRotation", "vec rotation"},
	    {"RPC_NewVehicle", "cu32 vehicleId;s32 model;raw108 state"},
	    {"RPC_RemoveVehicle", "cu32 vehicleId"},
	    {"RPC_SpawnVehicle", "cu32 vehicleId;vec spawnPosition;vec spawnRotation;u32 occupants"},
	    {"RPC_Script_SetVehiclePosition", "cu32 vehicleId;vec position"},
	    {"RPC_Script_SetVehicleDirection", "cu32 vehicleId;vec rotation"},
	    {"RPC_Script_SetVehicleColour", "cu32 vehicleId;cs32 r1;cs32 g1;cs32 b1;cs32 r2;cs32 g2;cs32 b2"},
	    {"RPC_Script_SetVehiclePlateText", "cu32 vehicleId;str text"},
	    {"RPC_Script_RepairVehicle", "cu32 vehicleId"},
	    {"RPC_Script_ExplodeVehicle", "cu32 vehicleId"},
	    {"RPC_Script_SetVehicleDirtLevel", "cu32 vehicleId;f32 dirt"},
	    {"RPC_Script_SetVehicleEngineState", "cu32 vehicleId;bit on"},
	    {"RPC_Script_SetVehiclePartOpen", "cu32 vehicleId;cs32 part;bit open"},
	    {"RPC_Script_SetVehicleSirenState", "cu32 vehicleId;bit on"},
	    {"RPC_Script_SetVehicleHornState", "cu32 vehicleId;bit on"},
	    {"RPC_Script_SetVehicleWindowOpen", "cu32 vehicleId;cs32 window;bit open"},
	    {"RPC_Script_SetVehicleTuningTable", "cu32 vehicleId;cs32 table"},
	    {"RPC_Script_SetVehicleWheelTexture", "cu32 vehicleId;cs32 wheel;cs32 texture"},
	    {"RPC_NewBlip", "cu32 blipId;f32 x;f32 y;s32 library;s32 icon"},
	    {"RPC_RemoveBlip", "cu32 blipId"},
	    {"RPC_Script_SendPlayerMessage", "str text"},
	    {"RPC_Script_TogglePlayerHud", "u32 on"},
	    {"RPC_Script_SetPlayerMoney", "s32 amount"},
	    {"RPC_Script_GivePlayerMoney", "s32 amount"},
	    {"RPC_Script_TakePlayerMoney", "s32 amount"},
	    {"RPC_Script_TogglePlayerControls", "bit on"},
	    {"RPC_Script_PlaySound", "str sound"},
	    {"RPC_Script_StopSound", "str sound"},
	    {"RPC_Script_SetPlayerWeather", "str weather"},
	    {"RPC_NewFile", "bit isScript;str name;str path;raw4 checksum"},
	    {"RPC_DeleteFile", "bit isScript;str name"}};
	return catalogue;
}

// Reads a 16-bit length, which need not be byte-aligned, then skips to the next byte boundary and
// copies that many bytes. Both checks against the unread bit count come before the data is
// touched, so a length larger than what remains fails early. A zero length yields an empty string.
bool ReadString(RakNet::BitStream* pBitStream, std::string* pstrOut)
{
	uint16_t usLength = 0;
	if (pBitStream->GetNumberOfUnreadBits() < 16 || !pBitStream->Read(usLength))
		return false;
	pBitStream->AlignReadToByteBoundary();
	if (pBitStream->GetNumberOfUnreadBits() < (RakNet::BitSize_t)usLength * 8)
		return false;
	pstrOut->assign(usLength, '\0');
	// assign sizes the string first so the bytes can be read straight into its buffer.
	if (usLength > 0 && !pBitStream->ReadAlignedBytes((unsigned char*)&(*pstrOut)[0], usLength))
		return false;
	return true;
}

// Fills one Field according to its type code and returns false on a short stream or an unknown
// code. Name and type are set before reading, but callers drop a field that fails. cu32, cs32, u32
// and s32 fill both u and s with the same bits reinterpreted. cu16, u8 and bit fill only u, and
// f32 fills only f.
bool ReadField(RakNet::BitStream* pBitStream, const std::string& strType, const std::string& strName,
               TestClient::Field* pField)
{
	pField->name = strName;
	pField->type = strType;
	if (strType == "cu32")
	{
		uint32_t v = 0;
		if (!pBitStream->ReadCompressed(v))
			return false;
		pField->u = v;
		pField->s = (int32_t)v;
	}
	else if (strType == "cs32")
	{
		int32_t v = 0;
		if (!pBitStream->ReadCompressed(v))
			return false;
		pField->s = v;
		pField->u = (uint32_t)v;
	}
	else if (strType == "cu16")
	{
		uint16_t v = 0;
		if (!pBitStream->ReadCompressed(v))
			return false;
		pField->u = v;
	}
	else if (strType == "u8")
	{
		uint8_t v = 0;
		if (!pBitStream->Read(v))
			return false;
		pField->u = v;
	}
	else if (strType == "u32")
	{
		uint32_t v = 0;
		if (!pBitStream->Read(v))
			return false;
		pField->u = v;
		pField->s = (int32_t)v;
	}
	else if (strType == "s32")
	{
		int32_t v = 0;
		if (!pBitStream->Read(v))
			return false;
		pField->s = v;
		pField->u = (uint32_t)v;
	}
	else if (strType == "f32")
	{
		float v = 0.0f;
		if (!pBitStream->Read(v))
			return false;
		pField->f = v;
	}
	else if (strType == "vec")
	{
		// Written as one 12-byte value reversed as a whole: fZ, fY, fX, each big-endian.
		float v[3];
		// The first float read is Z, so it goes to v[2] and vec ends up in x, y, z order.
		if (!pBitStream->Read(v[2]) || !pBitStream->Read(v[1]) || !pBitStream->Read(v[0]))
			return false;
		pField->vec[0] = v[0];
		pField->vec[1] = v[1];
		pField->vec[2] = v[2];
	}
	else if (strType == "bit")
	{
		bool b = false;
		if (!pBitStream->Read(b))
			return false;
		pField->u = b ? 1 : 0;
	}
	else if (strType == "str")
	{
		if (!ReadString(pBitStream, &pField->text))
			return false;
	}
	else if (strType.compare(0, 3, "raw") == 0)
	{
		// "raw64" gives 64 through atoi on the text after "raw". The stored type becomes plain
		// "raw", so callers need not know the size. A suffix atoi cannot parse gives 0 and an
		// empty vector.
		unsigned int uiSize = (unsigned int)atoi(strType.c_str() + 3);
		pField->type = "raw";
		if (pBitStream->GetNumberOfUnreadBits() < (RakNet::BitSize_t)uiSize * 8)
			return false;
		pField->raw.resize(uiSize);
		if (uiSize > 0 && !pBitStream->Read((char*)pField->raw.data(), uiSize))
			return false;
	}
	else
	{
		return false;
	}
	return true;
}
} // namespace

// Linear search that returns the first field with that name; the pointer stays valid only while
// fields is unchanged. The accessors below turn a missing field into 0, 0.0f or an empty value. A
// caller therefore cannot tell a missing field from a zero one.
const TestClient::Field* TestClient::RPC::Find(const std::string& strField) const
{
	for (const Field& field : fields)
	{
		if (field.name == strField)
			return &field;
	}
	return nullptr;
}

uint64_t TestClient::RPC::U(const std::string& strField) const
{
	const Field* pField = Find(strField);
	return pField ? pField->u : 0;
}

int64_t TestClient::RPC::S(const std::string& strField) const
{
	const Field* pField = Find(strField);
	return pField ? pField->s : 0;
}

float TestClient::RPC::F(const std::string& strField) const
{
	const Field* pField = Find(strField);
	return pField ? pField->f : 0.0f;
}

bool TestClient::RPC::Bit(const std::string& strField) const
{
	return U(strField) != 0;
}

std::string TestClient::RPC::Str(const std::string& strField) const
{
	const Field* pField = Find(strField);
	return pField ? pField->text : std::string();
}

std::vector<uint8_t> TestClient::RPC::Raw(const std::string& strField) const
{
	const Field* pField = Find(strField);
	return pField ? pField->raw : std::vector<uint8_t>();
}

void TestClient::RPC::PayloadStream(RakNet::BitStream* pBitStream) const
{
	// Reset discards earlier content so the stream holds exactly the payload bytes.
	// ResetReadPointer makes the next read start at bit 0.
	pBitStream->Reset();
	if (!payload.empty())
		pBitStream->Write((const char*)payload.data(), (unsigned int)payload.size());
	pBitStream->ResetReadPointer();
}

// Returns false only when the name is not in the catalogue; every known RPC returns true. complete
// tells whether every field was read, including the extra occupant or colour fields. On a short
// payload the fields read so far are kept, so a caller can still inspect that prefix.
bool TestClient::Decode(RPC* pRPC)
{
	pRPC->fields.clear();
	auto it = Catalogue().find(pRPC->name);
	pRPC->known = it != Catalogue().end();
	pRPC->complete = false;
	if (!pRPC->known)
		return false;

	RakNet::BitStream bitStream;
	pRPC->PayloadStream(&bitStream);

	std::stringstream fieldList(it->second);
	std::string strField;
	// Entries with no space are skipped rather than treated as errors.
	while (std::getline(fieldList, strField, ';'))
	{
		size_t sSpace = strField.find(' ');
		if (sSpace == std::string::npos)
			continue;
		Field field;
		if (!ReadField(&bitStream, strField.substr(0, sSpace), strField.substr(sSpace + 1), &field))
			return true;
		pRPC->fields.push_back(field);
	}

	if (pRPC->name == "RPC_SpawnVehicle")
	{
		// One id and seat pair per occupied seat.
		uint64_t ulOccupants = pRPC->U("occupants");
		// The count comes from the occupants field already decoded, and at most four pairs are
		// read whatever it says. For example, occupants 6 reads occupant0 to occupant3 and seat0
		// to seat3. Each pair is a compressed id followed by a plain 32-bit seat.
		for (uint64_t i = 0; i < ulOccupants && i < 4; i++)
		{
			Field player, seat;
			if (!ReadField(&bitStream, "cu32", "occupant" + std::to_string(i), &player) ||
			    !ReadField(&bitStream, "s32", "seat" + std::to_string(i), &seat))
				return true;
			pRPC->fields.push_back(player);
			pRPC->fields.push_back(seat);
		}
	}
	else if (pRPC->name == "RPC_Script_SendPlayerMessage")
	{
		// Scripts add red, green and blue; the console's "say" sends the text alone.
		Field red, green, blue;
		// The three colour values are kept only if all three read; otherwise none is added and the
		// message still counts as complete.
		if (ReadField(&bitStream, "cs32", "red", &red) && ReadField(&bitStream, "cs32", "green", &green) &&
		    ReadField(&bitStream, "cs32", "blue", &blue))
		{
			pRPC->fields.push_back(red);
			pRPC->fields.push_back(green);
			pRPC->fields.push_back(blue);
		}
	}

	pRPC->complete = true;
	return true;
}

// The peer is created here but not started; Connect starts it on first use. m_uiPlayerId keeps its
// initial value until a complete RPC_InitialData replaces it.
TestClient::TestClient()
    : m_pPeer(RakNet::RakPeerInterface::GetInstance()), m_serverAddress(RakNet::UNASSIGNED_SYSTEM_ADDRESS),
      m_bConnected(false), m_bStarted(false), m_ucConnectResult(0), m_uiPlayerId(1001), m_ulSequence(0)
{
}

TestClient::~TestClient()
{
	// Shutdown's argument is how long to block while notifying the server. A connected client gets
	// 100 ms and an unconnected one gets none.
	if (m_bStarted)
		m_pPeer->Shutdown(m_bConnected ? 100 : 0);
	RakNet::RakPeerInterface::DestroyInstance(m_pPeer);
}

bool TestClient::Connect(const std::string& strHost, unsigned short usPort, const std::string& strPassword,
                         int iTimeoutMs)
{
	// Startup runs only while the peer is stopped, for one connection on a port the OS picks (0).
	// Connect calls after Disconnect reuse the started peer. Vanish clears m_bStarted, so the next
	// call starts the peer again.
	if (!m_bStarted)
	{
		RakNet::SocketDescriptor socketDescriptor(0, nullptr);
		if (m_pPeer->Startup(1, &socketDescriptor, 1) != RakNet::RAKNET_STARTED)
			return false;
		m_bStarted = true;
	}

	m_ucConnectResult = 0;
	// RakNet retries every 250 ms, so the attempt count covers the timeout: 2000 ms gives
	// 2000/250+1 = 9 attempts. An empty password is passed as null with length 0.
	unsigned uiAttempts = (unsigned)(iTimeoutMs / 250) + 1;
	if (m_pPeer->Connect(strHost.c_str(), usPort, strPassword.empty() ? nullptr : strPassword.data(),
	                     (int)strPassword.size(), nullptr, 0, uiAttempts, 250) != RakNet::CONNECTION_ATTEMPT_STARTED)
		return false;

	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
	// Pump feeds HandlePacket, which sets m_bConnected on acceptance or m_ucConnectResult on a
	// refusal code; whichever appears first ends the wait. On timeout m_ucConnectResult stays 0,
	// which ConnectResultText reports as no answer.
	while (std::chrono::steady_clock::now() < deadline)
	{
		Pump();
		if (m_bConnected)
			return true;
		if (m_ucConnectResult != 0)
			return false;
		RakSleep(5);
	}
	return false;
}

bool TestClient::IsConnected()
{
	// Pumping first lets a disconnection notification already in the queue be seen.
	Pump();
	return m_bConnected;
}

void TestClient::Disconnect()
{
	if (m_bConnected)
	{
		// true asks RakNet to send a disconnection notification. m_bConnected is then cleared
		// locally without waiting for any reply.
		m_pPeer->CloseConnection(m_serverAddress, true);
		// Give RakNet's thread time to put the notification on the wire.
		RakSleep(100);
	}
	m_bConnected = false;
}

void TestClient::Vanish()
{
	if (m_bStarted)
	{
		// A block time of 0 closes the socket without waiting to notify the server. Clearing
		// m_bStarted makes the next Connect call Startup again.
		m_pPeer->Shutdown(0);
		m_bStarted = false;
	}
	m_bConnected = false;
}

bool TestClient::WaitForDisconnect(int iTimeoutMs)
{
	// Returns true as soon as HandlePacket has seen a disconnection notification or a lost
	// connection. It also returns true on the first check when the client is not connected.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
	while (std::chrono::steady_clock::now() < deadline)
	{
		Pump();
		if (!m_bConnected)
			return true;
		RakSleep(5);
	}
	return false;
}

void TestClient::WriteInitialData(RakNet::BitStream* pPayload, int32_t iVersion, const std::string& strNick,
                                  const std::string& strSerial)
{
	// Wire order is a 32-bit version, then for each string a 16-bit length and the bytes at a byte
	// boundary. A longer string is cut to its length modulo 65536, since only usLength bytes are
	// written.
	pPayload->Write(iVersion);
	uint16_t usLength = (uint16_t)strNick.size();
	pPayload->Write(usLength);
	pPayload->WriteAlignedBytes((const unsigned char*)strNick.data(), usLength);
	usLength = (uint16_t)strSerial.size();
	pPayload->Write(usLength);
	pPayload->WriteAlignedBytes((const unsigned char*)strSerial.data(), usLength);
}

void TestClient::SendInitialData(int32_t iVersion, const std::string& strNick, const std::string& strSerial)
{
	RakNet::BitStream payload;
	WriteInitialData(&payload, iVersion, strNick, strSerial);
	SendRPC("RPC_InitialData", &payload);
}

bool TestClient::Join(const std::string& strNick, const std::string& strSerial, int iTimeoutMs)
{
	// The counts are taken before sending, so only answers arriving after this call decide the
	// result. Success is a new RPC_InitialData; failure is a new RPC_ConnectionRejected or the
	// timeout.
	size_t uiAnswers = Count("RPC_InitialData");
	size_t uiRejects = Count("RPC_ConnectionRejected");
	SendInitialData(SPOKEN_VERSION, strNick, strSerial);

	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
	while (std::chrono::steady_clock::now() < deadline)
	{
		Pump();
		if (Count("RPC_InitialData") > uiAnswers)
			return true;
		if (Count("RPC_ConnectionRejected") > uiRejects)
			return false;
		RakSleep(5);
	}
	return false;
}

void TestClient::Send(const std::string& strName, const RakNet::BitStream& payload, PacketReliability reliability,
                      PacketPriority priority)
{
	// RPC4 call framing, read back in the same order by HandlePacket: message id, call sub-id,
	// compressed name, a false blocking flag, padding to a byte, then the payload bits.
	RakNet::BitStream out;
	out.Write((RakNet::MessageID)ID_RPC_PLUGIN);
	out.Write((RakNet::MessageID)RPC4_CALL);
	out.WriteCompressed(strName.c_str());
	out.Write(false);
	out.AlignWriteToByteBoundary();
	// Bits as stored: the last partial byte holds its bits in the high end.
	if (payload.GetNumberOfBitsUsed() > 0)
		out.WriteBits(payload.GetData(), payload.GetNumberOfBitsUsed(), false);
	// Channel 0 and no broadcast send the message only to the address recorded when the connection
	// was accepted.
	m_pPeer->Send(&out, priority, reliability, 0, m_serverAddress, false);
}

void TestClient::SendRPC(const std::string& strName, const RakNet::BitStream* pPayload, PacketReliability reliability,
                         PacketPriority priority)
{
	// A null payload sends the name with no payload bits.
	RakNet::BitStream empty;
	Send(strName, pPayload ? *pPayload : empty, reliability, priority);
}

void TestClient::SendRPCBytes(const std::string& strName, const std::vector<uint8_t>& payload,
                              PacketReliability reliability, PacketPriority priority)
{
	RakNet::BitStream bitStream;
	// Bytes are written whole, so the payload is size*8 bits long.
	if (!payload.empty())
		bitStream.Write((const char*)payload.data(), (unsigned int)payload.size());
	Send(strName, bitStream, reliability, priority);
}

void TestClient::SendRawMessage(const std::vector<uint8_t>& message, PacketReliability reliability)
{
	// The message goes out as-is with no RPC4 framing, so its bytes must carry their own message
	// id. An empty message has no id and is dropped.
	if (message.empty())
		return;
	m_pPeer->Send((const char*)message.data(), (int)message.size(), HIGH_PRIORITY, reliability, 0, m_serverAddress,
	              false);
}

void TestClient::Pump()
{
	// The hook runs on every pump, even before the peer is started or after Vanish.
	if (m_idleHook)
		m_idleHook();
	if (!m_bStarted)
		return;
	RakNet::Packet* pPacket;
	// Every queued packet is handled and freed in arrival order before Pump returns.
	while ((pPacket = m_pPeer->Receive()) != nullptr)
	{
		HandlePacket(pPacket);
		m_pPeer->DeallocatePacket(pPacket);
	}
}

void TestClient::HandlePacket(RakNet::Packet* pPacket)
{
	if (pPacket->length == 0)
		return;

	switch (pPacket->data[0])
	{
		case ID_CONNECTION_REQUEST_ACCEPTED:
			m_bConnected = true;
			// Clearing m_ucDisconnectResult ties any later disconnection code to this connection.
			m_ucDisconnectResult = 0;
			// Every later Send, SendRawMessage and CloseConnection goes to this address.
			m_serverAddress = pPacket->systemAddress;
			return;
		case ID_CONNECTION_ATTEMPT_FAILED:
		case ID_INVALID_PASSWORD:
		case ID_NO_FREE_INCOMING_CONNECTIONS:
		case ID_CONNECTION_BANNED:
		case ID_INCOMPATIBLE_PROTOCOL_VERSION:
		case ID_ALREADY_CONNECTED:
		case ID_IP_RECENTLY_CONNECTED:
			// The refusal code is kept for Connect's loop and ConnectResultText; m_bConnected is
			// left as it is.
			m_ucConnectResult = pPacket->data[0];
			return;
		case ID_DISCONNECTION_NOTIFICATION:
		case ID_CONNECTION_LOST:
			m_bConnected = false;
			m_ucDisconnectResult = pPacket->data[0];
			return;
		case ID_RPC_REMOTE_ERROR:
			// The text starts after two header bytes and is bounded by the packet length, so it
			// need not be null-terminated.
			if (pPacket->length > 2)
				m_remoteErrors.push_back(std::string((const char*)pPacket->data + 2,
				                                     strnlen((const char*)pPacket->data + 2, pPacket->length - 2)));
			return;
		case ID_RPC_PLUGIN:
			break;
		default:
			return;
	}

	// Only call messages are recorded; other RPC4 sub-ids are ignored.
	if (pPacket->length < 2 || pPacket->data[1] != RPC4_CALL)
		return;

	// false wraps the packet's bytes without copying them, so the stream must not outlive pPacket,
	// which Pump frees after this returns.
	RakNet::BitStream bitStream(pPacket->data, pPacket->length, false);
	bitStream.IgnoreBytes(2);
	RakNet::RakString name;
	bool bBlocking = false;
	if (!bitStream.ReadCompressed(name) || !bitStream.Read(bBlocking))
		return;
	bitStream.AlignReadToByteBoundary();

	RPC rpc;
	rpc.name = name.C_String();
	// After alignment the read offset is a whole number of bytes, and the payload is everything
	// from there to the end. payloadBits counts whole bytes, so 13 bytes give 104.
	size_t sOffset = (size_t)(bitStream.GetReadOffset() / 8);
	if (sOffset < pPacket->length)
		rpc.payload.assign(pPacket->data + sOffset, pPacket->data + pPacket->length);
	rpc.payloadBits = (uint32_t)(rpc.payload.size() * 8);
	// Sequence numbers keep rising across ClearReceived, so they order records over the whole
	// session.
	rpc.sequence = m_ulSequence++;
	// The result is not checked, so unknown and truncated RPCs are recorded too; known and
	// complete tell them apart.
	Decode(&rpc);

	// Only a complete answer updates the player id, so a truncated one leaves the previous id in
	// place.
	if (rpc.name == "RPC_InitialData" && rpc.complete)
		m_uiPlayerId = (uint32_t)rpc.U("playerId");

	m_received.push_back(rpc);
}

// uiCount counts every record of that name since the last ClearReceived, not only new ones, so
// records received earlier count toward it. When the count is met, pOut gets a copy of the most
// recent matching record. The check runs before the deadline test, so a timeout of 0 still pumps
// and checks once.
bool TestClient::WaitForRPC(const std::string& strName, int iTimeoutMs, RPC* pOut, size_t uiCount)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
	for (;;)
	{
		Pump();
		if (Count(strName) >= uiCount)
		{
			if (pOut)
			{
				for (auto it = m_received.rbegin(); it != m_received.rend(); ++it)
				{
					if (it->name == strName)
					{
						*pOut = *it;
						break;
					}
				}
			}
			return true;
		}
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		RakSleep(5);
	}
}

size_t TestClient::CountAfter(const std::string& strName, int iWaitMs)
{
	// Always waits the full time, then pumps once more to collect packets that arrived during the
	// last sleep. It returns how many records of that name were added meanwhile.
	size_t uiBefore = Count(strName);
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitMs);
	while (std::chrono::steady_clock::now() < deadline)
	{
		Pump();
		RakSleep(5);
	}
	Pump();
	return Count(strName) - uiBefore;
}

std::vector<TestClient::RPC> TestClient::Received(const std::string& strName) const
{
	// Copies are returned in arrival order.
	std::vector<RPC> result;
	for (const RPC& rpc : m_received)
	{
		if (rpc.name == strName)
			result.push_back(rpc);
	}
	return result;
}

size_t TestClient::Count(const std::string& strName) const
{
	size_t uiCount = 0;
	for (const RPC& rpc : m_received)
	{
		if (rpc.name == strName)
			uiCount++;
	}
	return uiCount;
}

void TestClient::ClearReceived()
{
	// Both the received RPCs and the remote errors are dropped; m_ulSequence keeps counting.
	m_received.clear();
	m_remoteErrors.clear();
}

unsigned short TestClient::GetLocalPort()
{
	// Returns 0 before Connect has started the peer and after Vanish.
	if (!m_bStarted)
		return 0;
	return m_pPeer->GetMyBoundAddress().GetPort();
}

namespace
{
// Type codes of the value encoding; codes 16 to 255 are the integers 0 to 239.
enum eValueCode : uint8_t
{
	CODE_NULL = 1,
	CODE_UINT8 = 2,
	CODE_NEG_UINT8 = 3,
	CODE_UINT16 = 4,
	CODE_NEG_UINT16 = 5,
	CODE_INT32 = 6,
	CODE_TRUE = 7,
	CODE_FALSE = 8,
	CODE_FLOAT = 9,
	CODE_STRING8 = 10,
	CODE_STRING16 = 11,
	CODE_STRING32 = 12,
	CODE_TABLE = 13,
	CODE_ARRAY = 14,
	// Codes 0 and 15 have no entry, and DecodeValue rejects them as unknown. The encoder never
	// writes code 16, since zero goes out as CODE_NEG_UINT8 followed by 0.
	CODE_SMALL_INT = 16
};
// The server refuses deeper nesting too.
const int MAX_VALUE_DEPTH = 32;

// Reports the read position in whole bytes, rounding a mid-byte position down.
std::string ByteOffset(const RakNet::BitStream& bitStream)
{
	return "byte " + std::to_string(bitStream.GetReadOffset() / 8);
}

bool DecodeValueList(RakNet::BitStream* pBitStream, int iDepth, std::vector<TestClient::ScriptValue>* pValues,
                     std::string* pstrError);

// Reads one type code and the value it announces. The position is captured before the code so
// every error names the value's first byte. A scalar that fails still leaves a zero or partial
// value in pValue while returning false. A container leaves what was read so far.
bool DecodeValue(RakNet::BitStream* pBitStream, int iDepth, TestClient::ScriptValue* pValue, std::string* pstrError)
{
	typedef TestClient::ScriptValue Value;
	std::string strAt = ByteOffset(*pBitStream);
	uint8_t ucCode = 0;
	if (!pBitStream->Read(ucCode))
	{
		*pstrError = "the message ends where a value's type code is due (" + strAt + ")";
		return false;
	}
	if (ucCode >= CODE_SMALL_INT)
	{
		*pValue = Value::MakeInteger(ucCode - CODE_SMALL_INT);
		return true;
	}
	bool bRead = true;
	switch (ucCode)
	{
		case CODE_NULL:
			*pValue = Value::MakeNull();
			return true;
		case CODE_UINT8:
		case CODE_NEG_UINT8:
		{
			uint8_t ucValue = 0;
			bRead = pBitStream->Read(ucValue);
			*pValue = Value::MakeInteger(ucCode == CODE_UINT8 ? 240 + (int64_t)ucValue : -(int64_t)ucValue);
			break;
		}
		case CODE_UINT16:
		case CODE_NEG_UINT16:
		{
			uint16_t usValue = 0;
			bRead = pBitStream->Read(usValue);
			*pValue = Value::MakeInteger(ucCode == CODE_UINT16 ? 496 + (int64_t)usValue : -(int64_t)usValue);
			break;
		}
		case CODE_INT32:
		{
			int32_t iValue = 0;
			bRead = pBitStream->Read(iValue);
			*pValue = Value::MakeInteger(iValue);
			break;
		}
		case CODE_TRUE:
		case CODE_FALSE:
			*pValue = Value::MakeBool(ucCode == CODE_TRUE);
			return true;
		case CODE_FLOAT:
		{
			float fValue = 0.0f;
			bRead = pBitStream->Read(fValue);
			*pValue = Value::MakeFloat(fValue);
			break;
		}
		case CODE_STRING8:
		case CODE_STRING16:
		case CODE_STRING32:
		{
			uint32_t uiLength = 0;
			if (ucCode == CODE_STRING8)
			{
				uint8_t ucLength = 0;
				bRead = pBitStream->Read(ucLength);
				uiLength = ucLength;
			}
			else if (ucCode == CODE_STRING16)
			{
				uint16_t usLength = 0;
				bRead = pBitStream->Read(usLength);
				uiLength = usLength;
			}
			else
				bRead = pBitStream->Read(uiLength);
			// The product is taken in 64 bits because uiLength*8 can exceed 32 bits. A string
			// longer than the data left is refused before any allocation.
			if (bRead && (uint64_t)uiLength * 8 > (uint64_t)pBitStream->GetNumberOfUnreadBits())
			{
				*pstrError = "a string at " + strAt + " announces " + std::to_string(uiLength) + " bytes, " +
				             std::to_string(pBitStream->GetNumberOfUnreadBits() / 8) + " are left";
				return false;
			}
			std::string strText(uiLength, '\0');
			if (bRead && uiLength > 0)
				bRead = pBitStream->Read(&strText[0], uiLength);
			*pValue = Value::MakeString(strText);
			break;
		}
		case CODE_TABLE:
		case CODE_ARRAY:
		{
			// Depth counts the containers above this one, starting at 0 for the top list, so a
			// container met at depth 32 is refused.
			if (iDepth >= MAX_VALUE_DEPTH)
			{
				*pstrError = "values nested deeper than " + std::to_string(MAX_VALUE_DEPTH) + " at " + strAt;
				return false;
			}
			Value container;
			container.kind = ucCode == CODE_TABLE ? Value::Table : Value::Array;
			bool bComplete = DecodeValueList(pBitStream, iDepth + 1, &container.items, pstrError);
			*pValue = container;
			if (!bComplete)
				return false;
			// A table holds keys and values alternating in items, so an odd count leaves a key
			// unpaired.
			if (ucCode == CODE_TABLE && container.items.size() % 2 != 0)
			{
				*pstrError = "a table at " + strAt + " has a key without a value";
				return false;
			}
			return true;
		}
		default:
			*pstrError = "unknown type code " + std::to_string(ucCode) + " at " + strAt;
			return false;
	}
	if (!bRead)
	{
		*pstrError = "the message ends inside the value at " + strAt;
		return false;
	}
	return true;
}

// Reads a count in one of three forms, then that many values at the given depth.
bool DecodeValueList(RakNet::BitStream* pBitStream, int iDepth, std::vector<TestClient::ScriptValue>* pValues,
                     std::string* pstrError)
{
	std::string strAt = ByteOffset(*pBitStream);
	uint8_t ucFirst = 0;
	uint32_t uiCount = 0;
	if (!pBitStream->Read(ucFirst))
	{
		*pstrError = "the message ends where a value count is due (" + strAt + ")";
		return false;
	}
	// A first byte under 128 is the count itself, and 255 is followed by a 32-bit count. A first
	// byte from 128 to 254 is the high byte of a 16-bit value offset by 32640. Thus 128 then 200
	// gives 32768+200-32640 = 328, and the largest pair, 254 and 255, gives 32639.
	if (ucFirst < 128)
		uiCount = ucFirst;
	else if (ucFirst == 255)
	{
		if (!pBitStream->Read(uiCount))
		{
			*pstrError = "the message ends inside the value count at " + strAt;
			return false;
		}
	}
	else
	{
		uint8_t ucSecond = 0;
		if (!pBitStream->Read(ucSecond))
		{
			*pstrError = "the message ends inside the value count at " + strAt;
			return false;
		}
		uiCount = (uint32_t)ucFirst * 256 + ucSecond - 32640;
	}
	// Every value takes at least one byte: a larger count cannot be complete.
	if (uiCount > pBitStream->GetNumberOfUnreadBits() / 8)
	{
		*pstrError = "the count at " + strAt + " announces " + std::to_string(uiCount) + " values, " +
		             std::to_string(pBitStream->GetNumberOfUnreadBits() / 8) + " bytes are left";
		return false;
	}
	for (uint32_t i = 0; i < uiCount; i++)
	{
		TestClient::ScriptValue value;
		bool bComplete = DecodeValue(pBitStream, iDepth, &value, pstrError);
		// A failed scalar is dropped but a failed container is kept, so partial nested results
		// reach the top list.
		if (bComplete || value.kind == TestClient::ScriptValue::Table || value.kind == TestClient::ScriptValue::Array)
			pValues->push_back(value);
		if (!bComplete)
			return false;
	}
	return true;
}

void EncodeValueList(const std::vector<TestClient::ScriptValue>& values, RakNet::BitStream* pBitStream);

// Writes the type code, then the value, choosing the shortest form for integers and strings;
// DecodeValue reads it back.
void EncodeValue(const TestClient::ScriptValue& value, RakNet::BitStream* pBitStream)
{
	typedef TestClient::ScriptValue Value;
	switch (value.kind)
	{
		case Value::Null:
			pBitStream->Write((uint8_t)CODE_NULL);
			break;
		case Value::Bool:
			pBitStream->Write((uint8_t)(value.b ? CODE_TRUE : CODE_FALSE));
			break;
		case Value::Integer:
		{
			// Integers are cut to 32 bits before a form is chosen. 300 goes out as CODE_UINT8
			// followed by 60, and -1000 as CODE_NEG_UINT16 followed by 1000. Values below -65535
			// or above 66031 go out as CODE_INT32.
			int32_t v = (int32_t)value.i;
			if (v >= 1 && v <= 239)
				pBitStream->Write((uint8_t)(v + CODE_SMALL_INT));
			else if (v >= 240 && v <= 495)
			{
				pBitStream->Write((uint8_t)CODE_UINT8);
				pBitStream->Write((uint8_t)(v - 240));
			}
			else if (v >= 496 && v <= 66031)
			{
				pBitStream->Write((uint8_t)CODE_UINT16);
				pBitStream->Write((uint16_t)(v - 496));
			}
			else if (v <= 0 && v >= -254)
			{
				pBitStream->Write((uint8_t)CODE_NEG_UINT8);
				pBitStream->Write((uint8_t)(-v));
			}
			else if (v <= -255 && v >= -65535)
			{
				pBitStream->Write((uint8_t)CODE_NEG_UINT16);
				pBitStream->Write((uint16_t)(-v));
			}
			else
			{
				pBitStream->Write((uint8_t)CODE_INT32);
				pBitStream->Write(v);
			}
			break;
		}
		case Value::Float:
			pBitStream->Write((uint8_t)CODE_FLOAT);
			pBitStream->Write(value.f);
			break;
		case Value::Text:
			// The length prefix grows with the text: one byte up to 255 bytes, two bytes up to
			// 65535, four beyond that.
			if (value.text.size() <= 0xFF)
			{
				pBitStream->Write((uint8_t)CODE_STRING8);
				pBitStream->Write((uint8_t)value.text.size());
			}
			else if (value.text.size() <= 0xFFFF)
			{
				pBitStream->Write((uint8_t)CODE_STRING16);
				pBitStream->Write((uint16_t)value.text.size());
			}
			else
			{
				pBitStream->Write((uint8_t)CODE_STRING32);
				pBitStream->Write((uint32_t)value.text.size());
			}
			if (!value.text.empty())
				pBitStream->Write(value.text.data(), (unsigned int)value.text.size());
			break;
		case Value::Array:
		case Value::Table:
			pBitStream->Write((uint8_t)(value.kind == Value::Table ? CODE_TABLE : CODE_ARRAY));
			EncodeValueList(value.items, pBitStream);
			break;
	}
}

// Writes the same three count forms DecodeValueList reads. For example, 200 values are written as
// the 16-bit value 200+32640 = 32840, which the reader takes back as 128*256+72-32640 = 200.
void EncodeValueList(const std::vector<TestClient::ScriptValue>& values, RakNet::BitStream* pBitStream)
{
	size_t sCount = values.size();
	if (sCount <= 127)
		pBitStream->Write((uint8_t)sCount);
	else if (sCount <= 32639)
		pBitStream->Write((uint16_t)(sCount + 32640));
	else
	{
		pBitStream->Write((uint8_t)255);
		pBitStream->Write((uint32_t)sCount);
	}
	for (const TestClient::ScriptValue& value : values)
		EncodeValue(value, pBitStream);
}

// Escapes quote and backslash with a backslash, newline as \n, and other control bytes and DEL as
// \x with two hex digits. Bytes from 0x80 up pass through unchanged.
std::string QuoteText(const std::string& strText)
{
	std::string strOut = "\"";
	for (unsigned char c : strText)
	{
		if (c == '"' || c == '\\')
		{
			strOut += '\\';
			strOut += (char)c;
		}
		else if (c == '\n')
			strOut += "\\n";
		else if (c < 0x20 || c == 0x7F)
		{
			char szEscape[8];
			snprintf(szEscape, sizeof(szEscape), "\\x%02X", c);
			strOut += szEscape;
		}
		else
			strOut += (char)c;
	}
	return strOut + "\"";
}
} // namespace

// Renders values as JSON-like text: strings quoted, arrays in brackets, and tables as key: value
// pairs in braces. Keys follow the same rules, so a string key keeps its quotes.
std::string TestClient::ScriptValue::ToString() const
{
	switch (kind)
	{
		case Null:
			return "null";
		case Integer:
			return std::to_string(i);
		case Bool:
			return b ? "true" : "false";
		case Float:
		{
			// The shortest text that reads back as the same float, always with a decimal
			// point so it cannot be mistaken for an integer.
			char szText[32] = "";
			// Tries 6 to 9 significant digits and keeps the first text that strtof reads back
			// unchanged. 0.1f stops at 6 digits as "0.1", and 3.0f gives "3", which the next step
			// turns into "3.0". NaN never compares equal, so it ends with the 9-digit attempt.
			for (int iDigits = 6; iDigits <= 9; iDigits++)
			{
				snprintf(szText, sizeof(szText), "%.*g", iDigits, (double)f);
				if (strtof(szText, nullptr) == f)
					break;
			}
			std::string strText = szText;
			// Any '.', exponent 'e', or letter of "inf" or "nan" already marks the text as not an
			// integer.
			if (strText.find_first_of(".eninf") == std::string::npos)
				strText += ".0";
			return strText;
		}
		case Text:
			return QuoteText(text);
		case Array:
		{
			std::string strOut = "[";
			for (size_t n = 0; n < items.size(); n++)
				strOut += (n ? ", " : "") + items[n].ToString();
			return strOut + "]";
		}
		case Table:
		{
			std::string strOut = "{";
			// An unpaired last item is left out of the output.
			for (size_t n = 0; n + 1 < items.size(); n += 2)
				strOut += (n ? ", " : "") + items[n].ToString() + ": " + items[n + 1].ToString();
			return strOut + "}";
		}
	}
	return "?";
}

// Decodes a whole payload as one top-level value list at depth 0. pValues is cleared first and may
// hold a partial result when false is returned. The error text is copied out only when pstrError
// is given, and bytes left after the list are not checked.
bool TestClient::DecodeScriptValues(const std::vector<uint8_t>& payload, std::vector<ScriptValue>* pValues,
                                    std::string* pstrError)
{
	pValues->clear();
	RakNet::BitStream bitStream;
	if (!payload.empty())
		bitStream.Write((const char*)payload.data(), (unsigned int)payload.size());
	bitStream.ResetReadPointer();
	std::string strError;
	bool bComplete = DecodeValueList(&bitStream, 0, pValues, &strError);
	if (pstrError)
		*pstrError = strError;
	return bComplete;
}

void TestClient::EncodeScriptValues(const std::vector<ScriptValue>& values, RakNet::BitStream* pBitStream)
{
	EncodeValueList(values, pBitStream);
}

void TestClient::SendChat(const std::string& strText, bool bCommand)
{
	RakNet::BitStream payload;
	// After the flag bit come a 16-bit length and the bytes at the next byte boundary, the layout
	// ReadString reads. The 17 bits before the text are padded to 24.
	payload.Write(bCommand);
	payload.Write((uint16_t)strText.size());
	payload.WriteAlignedBytes((const unsigned char*)strText.data(), (unsigned int)strText.size());
	SendRPC("RPC_PlayerChat", &payload);
}

void TestClient::SendSpawn()
{
	// The spawn call carries no payload bits.
	SendRPC("RPC_PlayerSpawn", nullptr);
}

void TestClient::SendDeath(uint32_t uiKiller)
{
	RakNet::BitStream payload;
	payload.WriteCompressed(uiKiller);
	SendRPC("RPC_PlayerDeath", &payload);
}

void TestClient::SendEnterVehicle(uint32_t uiVehicle, uint32_t uiSeat)
{
	RakNet::BitStream payload;
	payload.WriteCompressed(uiVehicle);
	payload.WriteCompressed(uiSeat);
	SendRPC("RPC_EnterVehicle", &payload);
}

void TestClient::SendExitVehicle(uint32_t uiVehicle, uint32_t uiSeat, bool bQuickly)
{
	RakNet::BitStream payload;
	payload.WriteCompressed(uiVehicle);
	payload.WriteCompressed(uiSeat);
	payload.Write(bQuickly);
	SendRPC("RPC_ExitVehicle", &payload);
}

void TestClient::SendEventCall(const std::string& strEvent, const std::vector<ScriptValue>& arguments)
{
	std::vector<ScriptValue> values;
	// The event name goes first as a string value, so the payload is one value list whose first
	// item is the name.
	values.push_back(ScriptValue::MakeString(strEvent));
	values.insert(values.end(), arguments.begin(), arguments.end());
	RakNet::BitStream payload;
	EncodeScriptValues(values, &payload);
	SendRPC("RPC_Script_EventCall", &payload);
}

std::string TestClient::ConnectResultText(unsigned char ucResult, bool bPasswordGiven)
{
	// 0 is Connect's timeout case, where neither an acceptance nor a refusal arrived in time. The
	// other cases are the RakNet message ids HandlePacket stores.
	switch (ucResult)
	{
		case 0:
			return "no answer from the server in time (is it running, on this port?)";
		case ID_CONNECTION_ATTEMPT_FAILED:
			return "connection refused: no answer from the server (is it running, on this port?)";
		case ID_INVALID_PASSWORD:
			return bPasswordGiven ? "wrong password (or too many wrong passwords from this address: wait and retry)"
			                      : "the server has a password: give it with -password";
		case ID_NO_FREE_INCOMING_CONNECTIONS:
			return "server full";
		case ID_CONNECTION_BANNED:
			return "banned: the server refuses connections from this address";
		case ID_INCOMPATIBLE_PROTOCOL_VERSION:
			return "incompatible network library version";
		case ID_ALREADY_CONNECTED:
			return "already connected from this address and port";
		case ID_IP_RECENTLY_CONNECTED:
			return "this address connected too recently: wait and retry";
		default:
			return "connection refused (network message " + std::to_string(ucResult) + ")";
	}
}

std::string TestClient::RejectReasonText(uint64_t ulReason)
{
	// Maps the reason field of RPC_ConnectionRejected to text; values not listed are shown as
	// their number.
	switch (ulReason)
	{
		case 0:
			return "REJECT_REASON_VERSION (wrong network version)";
		case 1:
			return "REJECT_REASON_NICKNAME (nickname taken or not allowed)";
		case 2:
			return "REJECT_REASON_BANNED (banned, or not taken here: too many players from this address)";
		default:
			return "reason " + std::to_string(ulReason);
	}
}
