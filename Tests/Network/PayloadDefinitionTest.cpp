// The server's payload definitions against the test client's own reading of every
// server-to-client RPC: what a definition writes, the client must read field by field as
// the values that were put in, and a definition's reader must refuse every cut-short payload.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include "Network/Payloads.h"
#include "TestClient/TestClient.h"

namespace
{
struct SPayloadCase
{
	std::string strName;
	std::function<void(RakNet::BitStream*)> write;
	// Reads a payload with the definition and writes it again (empty: the read failed).
	std::function<bool(RakNet::BitStream*, RakNet::BitStream*)> readAndWrite;
	std::string strExpected;
};

// Builds a case from a filled-in payload of definition P; the name comes from P::NAME and doubles
// as the RPC name the test client decodes by.
template <typename P> SPayloadCase Case(const P& payload, const std::string& strExpected)
{
	SPayloadCase c;
	c.strName = P::NAME;
	// The payload is captured by copy, so the case stays usable after the block in Cases that
	// built it has ended.
	c.write = [payload](RakNet::BitStream* pBitStream) { payload.Write(pBitStream); };
	c.readAndWrite = [](RakNet::BitStream* pIn, RakNet::BitStream* pOut)
	{
		P read;
		// A failed read writes nothing to pOut and returns false; the shortened-payload test needs
		// this false for every cut-short prefix.
		if (!read.Read(pIn))
			return false;
		read.Write(pOut);
		return true;
	};
	c.strExpected = strExpected;
	return c;
}

// The test client's fields as "name=value ...".
std::string Fields(const TestClient::RPC& rpc)
{
	std::string strOut;
	// The longest text written here is three %g values with commas, well under 64 characters;
	// snprintf would cut rather than overrun.
	char szValue[64];
	for (const TestClient::Field& field : rpc.fields)
	{
		// The space goes only between fields, so a single field gives "name=value" with no leading
		// space.
		strOut += (strOut.empty() ? "" : " ") + field.name + "=";
		if (field.type == "str")
			strOut += field.text;
		else if (field.type == "raw")
		{
			// Raw fields print as two lowercase hex digits per byte, in stream order: a sync
			// struct filled with 0xAB prints as "abab...", which is what Repeat builds for the
			// expected text.
			for (uint8_t ucByte : field.raw)
			{
				snprintf(szValue, sizeof(szValue), "%02x", ucByte);
				strOut += szValue;
			}
		}
		else if (field.type == "f32")
		{
			// %g drops trailing zeros, so 55.5f prints "55.5" and -2.0f prints "-2", as the
			// expected strings spell them.
			snprintf(szValue, sizeof(szValue), "%g", field.f);
			strOut += szValue;
		}
		else if (field.type == "vec")
		{
			snprintf(szValue, sizeof(szValue), "%g,%g,%g", field.vec[0], field.vec[1], field.vec[2]);
			strOut += szValue;
		}
		else if (field.type == "cs32" || field.type == "s32")
			strOut += std::to_string(field.s);
		else
			strOut += std::to_string(field.u);
	}
	return strOut;
}

// Joins sCount copies of strByte: Repeat("ab", 3) gives "ababab".
std::string Repeat(const std::string& strByte, size_t sCount)
{
	std::string strOut;
	for (size_t i = 0; i < sCount; i++)
		strOut += strByte;
	return strOut;
}

// Each block fills one definition with values that show a wrong reading: format specifiers such as
// "%s" and "%n" must come back as plain text, negatives must stay negative, and 65535 fills an
// unsigned 16-bit ping.
std::vector<SPayloadCase> Cases()
{
	std::vector<SPayloadCase> cases;
	{
		Payload::InitialData p;
		p.playerId = 7;
		// The client prints colours as unsigned decimal: 0x11223344 is 287454020.
		p.uiColour = 0x11223344;
		p.strHostname = "Host %s";
		p.iMaxPlayers = 32;
		p.strHttpServer = "127.0.0.1";
		p.iHttpPort = 9001;
		p.bSummer = true;
		p.strWeather = "rain";
		cases.push_back(Case(p, "playerId=7 colour=287454020 serverName=Host %s maxPlayers=32 httpServer=127.0.0.1 "
		                        "webPort=9001 summer=1 weather=rain"));
	}
	{
		Payload::ConnectionRejected p;
		p.ucReason = 2;
		p.bOutputDefaultMessage = true;
		cases.push_back(Case(p, "reason=2 showDefault=1"));
	}
	{
		Payload::PlayerChat p;
		p.playerId = 3;
		p.strText = "hi %n";
		cases.push_back(Case(p, "playerId=3 text=hi %n"));
	}
	{
		Payload::PlayerSync p;
		p.playerId = 4;
		p.usPing = 300;
		// Every byte of the sync is 0xAB whatever its layout, so the client must show exactly
		// sizeof(OnFootSync) bytes of "ab".
		memset((void*)&p.sync, 0xAB, sizeof(p.sync));
		cases.push_back(Case(p, "playerId=4 ping=300 sync=" + Repeat("ab", sizeof(OnFootSync))));
	}
	{
		Payload::PassengerSync p;
		p.playerId = 5;
		p.usPing = 2;
		memset((void*)&p.sync, 0x01, sizeof(p.sync));
		// The expectation spells out eight bytes of 01, so it holds only while this sync struct is
		// eight bytes long.
		cases.push_back(Case(p, "playerId=5 ping=2 sync=0101010101010101"));
	}
	{
		Payload::UnoccupiedSync p;
		p.vehicleId = 9;
		memset((void*)&p.sync, 0x02, sizeof(p.sync));
		cases.push_back(Case(p, "vehicleId=9 sync=" + Repeat("02", sizeof(UnoccupiedVehicleSync))));
	}
	{
		Payload::PlayerPing p;
		p.usPing = 65535;
		cases.push_back(Case(p, "ping=65535"));
	}
	{
		Payload::EnterVehicle p;
		p.playerId = 1;
		p.vehicleId = 2;
		p.seat = 3;
		cases.push_back(Case(p, "playerId=1 vehicleId=2 seat=3"));
	}
	{
		Payload::ExitVehicle p;
		p.playerId = 1;
		p.bQuickly = true;
		cases.push_back(Case(p, "playerId=1 quickly=1"));
	}
	{
		Payload::RespawnVehicle p;
		p.vehicleId = 6;
		p.vecPosition = CVector3(1.5f, -2.0f, 3.0f);
		p.vecRotation = CVector3(0.0f, 0.0f, 90.0f);
		cases.push_back(Case(p, "vehicleId=6 spawnPosition=1.5,-2,3 spawnRotation=0,0,90"));
	}
	{
		Payload::NewPlayer p;
		p.playerId = 8;
		p.strNick = "Nick";
		// 0xFF00FF00 is 4278255360; a signed reading would print a negative number instead.
		p.uiColour = 0xFF00FF00;
		p.uiModel = 42;
		cases.push_back(Case(p, "playerId=8 nick=Nick colour=4278255360 model=42"));
	}
	{
		Payload::SetPlayerColour p;
		p.playerId = 8;
		p.uiColour = 0x01020304;
		// 0x01020304 is 16909060.
		cases.push_back(Case(p, "playerId=8 colour=16909060"));
	}
	{
		Payload::SetPlayerHealth p;
		p.fHealth = 55.5f;
		cases.push_back(Case(p, "health=55.5"));
	}
	{
		Payload::RemovePlayerWeapon p;
		p.iWeapon = -3;
		p.iAmmo = 120;
		cases.push_back(Case(p, "weapon=-3 ammo=120"));
	}
	{
		Payload::SetPlayerRotation p;
		p.vec = CVector3(4.0f, 5.0f, 6.0f);
		cases.push_back(Case(p, "rotation=4,5,6"));
	}
	{
		Payload::NewVehicle p;
		p.vehicleId = 11;
		p.iModel = -1;
		memset((void*)&p.sync, 0x00, sizeof(p.sync));
		cases.push_back(Case(p, "vehicleId=11 model=-1 state=" + Repeat("00", sizeof(InVehicleSync))));
	}
	{
		Payload::SetVehicleColour p;
		p.vehicleId = 1;
		// The first three values go to iPrimary and the last three to iSecondary; -1 as b1 checks
		// that the colour parts are read signed.
		int32_t values[6] = {255, 0, -1, 7, 8, 9};
		memcpy(p.iPrimary, values, sizeof(p.iPrimary));
		memcpy(p.iSecondary, values + 3, sizeof(p.iSecondary));
		cases.push_back(Case(p, "vehicleId=1 r1=255 g1=0 b1=-1 r2=7 g2=8 b2=9"));
	}
	{
		Payload::SetVehiclePlateText p;
		p.vehicleId = 2;
		p.strText = "LONGPLATE";
		cases.push_back(Case(p, "vehicleId=2 text=LONGPLATE"));
	}
	{
		Payload::SetVehicleDirtLevel p;
		p.vehicleId = 2;
		p.fDirtLevel = 0.75f;
		cases.push_back(Case(p, "vehicleId=2 dirt=0.75"));
	}
	{
		Payload::SetVehicleSirenState p;
		p.vehicleId = 2;
		p.bState = true;
		cases.push_back(Case(p, "vehicleId=2 on=1"));
	}
	{
		Payload::SetVehicleWindowOpen p;
		p.vehicleId = 2;
		p.iPart = 3;
		p.bOpen = true;
		cases.push_back(Case(p, "vehicleId=2 window=3 open=1"));
	}
	{
		Payload::SetVehicleTuningTable p;
		p.vehicleId = 2;
		p.iTable = -3;
		cases.push_back(Case(p, "vehicleId=2 table=-3"));
	}
	{
		Payload::SetVehicleWheelTexture p;
		p.vehicleId = 2;
		p.iWheel = 1;
		p.iTexture = 9;
		cases.push_back(Case(p, "vehicleId=2 wheel=1 texture=9"));
	}
	{
		Payload::SetVehicleDirection p;
		p.vehicleId = 2;
		p.vec = CVector3(0.5f, 0.25f, 0.125f);
		cases.push_back(Case(p, "vehicleId=2 rotation=0.5,0.25,0.125"));
	}
	{
		Payload::NewBlip p;
		p.blipId = 12;
		p.fX = 100.5f;
		p.fY = -200.25f;
		p.iLibrary = 1;
		p.iIcon = 7;
		cases.push_back(Case(p, "blipId=12 x=100.5 y=-200.25 library=1 icon=7"));
	}
	{
		Payload::RemoveBlip p;
		p.id = 12;
		cases.push_back(Case(p, "blipId=12"));
	}
	{
		Payload::ConsoleMessage p;
		p.strText = "Server: 100%s";
		cases.push_back(Case(p, "text=Server: 100%s"));
	}
	{
		Payload::TogglePlayerHud p;
		p.uiOn = 1;
		cases.push_back(Case(p, "on=1"));
	}
	{
		Payload::TogglePlayerControls p;
		p.bOn = true;
		cases.push_back(Case(p, "on=1"));
	}
	{
		Payload::TakePlayerMoney p;
		p.iAmount = -5;
		cases.push_back(Case(p, "amount=-5"));
	}
	{
		Payload::StopSound p;
		p.strText = "snd";
		cases.push_back(Case(p, "sound=snd"));
	}
	{
		Payload::SetPlayerWeather p;
		p.strText = "rainy";
		cases.push_back(Case(p, "weather=rainy"));
	}
	{
		Payload::NewFile p;
		p.bIsScript = true;
		p.strName = "a.nut";
		p.strPath = "resources/a/a.nut";
		// The client shows this field as raw bytes, lowest byte first, so 0x04030201 appears as
		// "01020304".
		p.uiChecksumRegister = 0x04030201;
		cases.push_back(Case(p, "isScript=1 name=a.nut path=resources/a/a.nut checksum=01020304"));
	}
	{
		Payload::DeleteFile p;
		p.strName = "b.txt";
		// Nothing here sets an isScript, yet the client must read isScript=0 from what DeleteFile
		// writes.
		cases.push_back(Case(p, "isScript=0 name=b.txt"));
	}
	return cases;
}
} // namespace

// Each definition's output is decoded by the test client under the definition's name; the client
// must mark the RPC complete and show every field with the value that was put in.
TEST(PayloadDefinitionTest, TheTestClientReadsWhatEachDefinitionWrites)
{
	for (const SPayloadCase& c : Cases())
	{
		SCOPED_TRACE(c.strName);
		RakNet::BitStream written;
		c.write(&written);
		TestClient::RPC rpc;
		rpc.name = c.strName;
		rpc.payload.assign(written.GetData(), written.GetData() + written.GetNumberOfBytesUsed());
		// The bit count goes with the bytes because a payload need not end on a byte boundary; the
		// bytes alone would not tell where it stops.
		rpc.payloadBits = (uint32_t)written.GetNumberOfBitsUsed();
		TestClient::Decode(&rpc);
		EXPECT_TRUE(rpc.complete);
		EXPECT_EQ(c.strExpected, Fields(rpc));
	}
}

// A definition's reader, fed its own output, must write it back bit for bit, and must fail on
// every prefix from 0 bits up to one bit short of the whole.
TEST(PayloadDefinitionTest, ReadingGivesBackTheSameBytesAndRefusesEveryShortenedPayload)
{
	for (const SPayloadCase& c : Cases())
	{
		SCOPED_TRACE(c.strName);
		RakNet::BitStream written;
		c.write(&written);
		RakNet::BitStream again;
		ASSERT_TRUE(c.readAndWrite(&written, &again));
		ASSERT_EQ(written.GetNumberOfBitsUsed(), again.GetNumberOfBitsUsed());
		EXPECT_EQ(0, memcmp(written.GetData(), again.GetData(), written.GetNumberOfBytesUsed()));

		for (RakNet::BitSize_t bits = 0; bits < written.GetNumberOfBitsUsed(); bits++)
		{
			RakNet::BitStream shortened;
			// The round trip above left the read pointer at the end of written; without the reset
			// the copy into shortened would take no bits.
			written.ResetReadPointer();
			shortened.Write(&written, bits);
			RakNet::BitStream ignored;
			if (c.readAndWrite(&shortened, &ignored))
			{
				ADD_FAILURE() << "read " << bits << " of " << written.GetNumberOfBitsUsed() << " bits";
				// One failure per case is enough; going on would report every longer prefix as
				// well.
				break;
			}
		}
	}
}
