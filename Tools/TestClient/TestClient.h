// TestClient: a RakNet client built on the same RakNet sources as the server, for
// integration tests, tools and load tests. No test framework inside: failures are
// reported as false / empty values.
//
// It connects (with or without a password), sends any client RPC (also deliberately
// malformed payloads), and records every RPC the server sends with its raw payload and,
// for every name of the server's catalogue, its decoded fields. Every wait is bounded.
//
// The client is pumped by the thread that uses it: Pump() and every Wait...() read what
// has arrived. RakNet's own thread keeps the connection alive in between, so a client
// that is not pumped for a while is not dropped; its RPCs simply queue up.
//
// Wire format of a named RPC (RakNet's RPC4 plug-in): ID_RPC_PLUGIN, ID_RPC4_CALL, the
// name as a compressed string, one bit "blocking" (0), alignment to a byte boundary, then
// the payload bits. The client builds and parses that itself rather than attaching the
// plug-in, whose handlers carry no per-client context.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RakPeerInterface.h"
#include "BitStream.h"
#include "PacketPriority.h"

class TestClient
{
public:
	// One decoded payload field.
	struct Field
	{
		std::string name;
		std::string type;         // "cu32", "cs32", "cu16", "u8", "u32", "s32", "f32", "vec", "bit", "str", "raw"
		uint64_t u = 0;           // unsigned kinds and bit
		int64_t s = 0;            // signed kinds
		float f = 0.0f;           // f32
		float vec[3] = {0, 0, 0}; // vec: fX, fY, fZ
		std::string text;         // str
		std::vector<uint8_t> raw; // raw n
	};

	// One RPC the server sent.
	struct RPC
	{
		std::string name;
		std::vector<uint8_t> payload; // payload bytes as received (last byte padded)
		uint32_t payloadBits = 0;     // bits in payload (a multiple of 8 on the wire)
		std::vector<Field> fields;    // decoded in wire order
		bool known = false;           // name is in the decoder's catalogue
		bool complete = false;        // every catalogue field could be read
		uint64_t sequence = 0;        // arrival order across all RPCs of this client

		const Field* Find(const std::string& strField) const;
		uint64_t U(const std::string& strField) const; // 0 when absent
		int64_t S(const std::string& strField) const;
		float F(const std::string& strField) const;
		bool Bit(const std::string& strField) const;
		std::string Str(const std::string& strField) const;
		std::vector<uint8_t> Raw(const std::string& strField) const;
		// The payload as a fresh BitStream for decoding fields by hand.
		void PayloadStream(RakNet::BitStream* pBitStream) const;
	};

	// One script value as the event-call message carries it (script values on the wire:
	// a list of typed values, network byte order).
	struct ScriptValue
	{
		enum Kind
		{
			Null,
			Integer,
			Bool,
			Float,
			Text,
			Array,
			Table
		};
		Kind kind = Null;
		int64_t i = 0;
		bool b = false;
		float f = 0.0f;
		std::string text;
		std::vector<ScriptValue> items; // Array: elements; Table: key 1, value 1, key 2, ...

		static ScriptValue MakeNull() { return ScriptValue(); }
		static ScriptValue MakeInteger(int64_t v)
		{
			ScriptValue x;
			x.kind = Integer;
			x.i = v;
			return x;
		}
		static ScriptValue MakeBool(bool v)
		{
			ScriptValue x;
			x.kind = Bool;
			x.b = v;
			return x;
		}
		static ScriptValue MakeFloat(float v)
		{
			ScriptValue x;
			x.kind = Float;
			x.f = v;
			return x;
		}
		static ScriptValue MakeString(const std::string& v)
		{
			ScriptValue x;
			x.kind = Text;
			x.text = v;
			return x;
		}
		// Readable form: 5, 1.5, true, null, "text" (escaped), [a, b], {k: v}.
		std::string ToString() const;
	};

	TestClient();
	~TestClient();

	// Connects to host:port and waits for the connection to be accepted. False on
	// refusal (wrong password, full server) or time-out; GetConnectResult() then tells
	// the RakNet message id that ended the attempt (0 on time-out).
	bool Connect(const std::string& strHost, unsigned short usPort, const std::string& strPassword = "",
	             int iTimeoutMs = 5000);
	unsigned char GetConnectResult() const { return m_ucConnectResult; }
	bool IsConnected();

	// Closes the connection with a notification to the server (a clean quit).
	void Disconnect();
	// Stops the peer without telling the server, which then sees a lost connection
	// after its time-out.
	void Vanish();
	// Waits until the server closes the connection or it is lost.
	bool WaitForDisconnect(int iTimeoutMs = 5000);

	// Sends "RPC_InitialData": s32 version, str nickname, str serial.
	void SendInitialData(int32_t iVersion, const std::string& strNick, const std::string& strSerial);
	// The payload of "RPC_InitialData" a joining client sends.
	static void WriteInitialData(RakNet::BitStream* pPayload, int32_t iVersion, const std::string& strNick,
	                             const std::string& strSerial);
	// The network version this client speaks.
	static const int32_t SPOKEN_VERSION = 433;
	// SendInitialData with the current network version and waits for the answer
	// "RPC_InitialData"; false when refused ("RPC_ConnectionRejected") or on time-out.
	bool Join(const std::string& strNick, const std::string& strSerial = "TESTSERIAL", int iTimeoutMs = 5000);
	// The id the handshake answer gave, or 1001 before that.
	uint32_t GetPlayerId() const { return m_uiPlayerId; }

	// Sends a named RPC with the bits of pPayload (null: empty payload).
	void SendRPC(const std::string& strName, const RakNet::BitStream* pPayload,
	             PacketReliability reliability = RELIABLE_ORDERED, PacketPriority priority = HIGH_PRIORITY);
	// Sends a named RPC whose payload is exactly these bytes.
	void SendRPCBytes(const std::string& strName, const std::vector<uint8_t>& payload,
	                  PacketReliability reliability = RELIABLE_ORDERED, PacketPriority priority = HIGH_PRIORITY);

	// Sends these bytes as one RakNet message, outside the RPC framing (for probing the
	// RPC plug-in's own parsing).
	void SendRawMessage(const std::vector<uint8_t>& message, PacketReliability reliability = RELIABLE_ORDERED);

	// Reads everything that has arrived. Runs the idle hook first, if one is set.
	void Pump();
	// Called at every Pump (and so in every wait loop): lets a test that runs the server
	// in its own process drive the server's pulse from the same thread.
	void SetIdleHook(std::function<void()> hook) { m_idleHook = hook; }
	// Waits until at least uiCount RPCs of that name have been recorded (since the last
	// ClearReceived). Returns the last of them through pOut.
	bool WaitForRPC(const std::string& strName, int iTimeoutMs = 5000, RPC* pOut = nullptr, size_t uiCount = 1);
	// Pumps for the given time and returns the number of that name received meanwhile
	// (for checking that something is NOT sent).
	size_t CountAfter(const std::string& strName, int iWaitMs);

	const std::vector<RPC>& Received() const { return m_received; }
	std::vector<RPC> Received(const std::string& strName) const;
	size_t Count(const std::string& strName) const;
	void ClearReceived();

	// Names of the server's "function not registered" answers (ID_RPC_REMOTE_ERROR).
	const std::vector<std::string>& RemoteErrors() const { return m_remoteErrors; }

	// Decodes a payload of a catalogue RPC; used for every received RPC. Exposed so tools
	// can decode captured payloads. Returns false for names outside the catalogue.
	static bool Decode(RPC* pRPC);

	// Decodes an encoded value list (the whole payload of "RPC_Script_EventCall"). False,
	// with the reason and byte offset in pstrError, when the bytes are not a complete list;
	// pValues then holds what was read.
	static bool DecodeScriptValues(const std::vector<uint8_t>& payload, std::vector<ScriptValue>* pValues,
	                               std::string* pstrError = nullptr);
	// Encodes a value list the way the server does (integers outside 32 bits are cut).
	static void EncodeScriptValues(const std::vector<ScriptValue>& values, RakNet::BitStream* pBitStream);

	// Client RPCs as the game client sends them.
	// "RPC_PlayerChat": the command bit, then the text.
	void SendChat(const std::string& strText, bool bCommand);
	void SendSpawn();
	// "RPC_PlayerDeath" with the killer's id (1001: none).
	void SendDeath(uint32_t uiKiller = 1001);
	void SendEnterVehicle(uint32_t uiVehicle, uint32_t uiSeat);
	void SendExitVehicle(uint32_t uiVehicle, uint32_t uiSeat, bool bQuickly);
	// "RPC_Script_EventCall": the event name, then the arguments.
	void SendEventCall(const std::string& strEvent, const std::vector<ScriptValue>& arguments);

	// Readable reasons for an operator.
	// A RakNet message id that ended a connection attempt (GetConnectResult), 0 for none.
	static std::string ConnectResultText(unsigned char ucResult, bool bPasswordGiven);
	// An "RPC_ConnectionRejected" reason: "REJECT_REASON_NICKNAME (nickname taken or not allowed)".
	static std::string RejectReasonText(uint64_t ulReason);
	// Why the connection ended: ID_DISCONNECTION_NOTIFICATION (closed by the server) or
	// ID_CONNECTION_LOST; 0 while connected or never connected.
	unsigned char GetDisconnectResult() const { return m_ucDisconnectResult; }

	RakNet::RakPeerInterface* GetPeer() { return m_pPeer; }
	RakNet::SystemAddress GetServerAddress() const { return m_serverAddress; }
	// This client's UDP port.
	unsigned short GetLocalPort();

private:
	void HandlePacket(RakNet::Packet* pPacket);
	void Send(const std::string& strName, const RakNet::BitStream& payload, PacketReliability reliability,
	          PacketPriority priority);

	RakNet::RakPeerInterface* m_pPeer;
	RakNet::SystemAddress m_serverAddress;
	bool m_bConnected;
	bool m_bStarted;
	unsigned char m_ucConnectResult;
	uint32_t m_uiPlayerId;
	uint64_t m_ulSequence;
	std::vector<RPC> m_received;
	std::vector<std::string> m_remoteErrors;
	std::function<void()> m_idleHook;
	unsigned char m_ucDisconnectResult = 0;

	TestClient(const TestClient&) = delete;
	TestClient& operator=(const TestClient&) = delete;
};
