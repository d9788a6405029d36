// The test client's reading and writing of script values (event calls) against the
// server's own encoder, byte for byte, and its handling of messages that are not lists.
#include <gtest/gtest.h>

#include <climits>

#include "BitStream.h"
#include "Scripting/CSquirrelArguments.h"
#include "TestClient/TestClient.h"

namespace
{
typedef TestClient::ScriptValue Value;

// Copies only the bytes in use. Two streams then compare equal when their written contents match,
// whatever spare capacity either buffer has.
std::vector<uint8_t> Bytes(const RakNet::BitStream& bitStream)
{
	const uint8_t* pData = bitStream.GetData();
	return std::vector<uint8_t>(pData, pData + bitStream.GetNumberOfBytesUsed());
}

// The same values built both ways: the server's list and the test client's.
void Add(CSquirrelArguments* pServer, std::vector<Value>* pClient, int iValue)
{
	// Both lists grow in the same call, so position i on the server side always matches position i
	// on the client side. The byte comparison relies on that pairing.
	pServer->push(iValue);
	pClient->push_back(Value::MakeInteger(iValue));
}
} // namespace

// Builds one list of every value kind on both sides and requires the client's encoding to match
// the server's byte for byte. It then decodes the server's bytes and compares each value's
// readable form with the client's original.
TEST(ScriptValueCodec, EncodesLikeTheServer)
{
	CSquirrelArguments server;
	std::vector<Value> client;
	// Every integer form and its edges.
	for (int iValue : {0, 1, 239, 240, 495, 496, 66031, 66032, -1, -254, -255, -65535, -65536, INT_MAX, INT_MIN})
		Add(&server, &client, iValue);
	server.push(true);
	client.push_back(Value::MakeBool(true));
	server.push(false);
	client.push_back(Value::MakeBool(false));
	server.push(1.5f);
	client.push_back(Value::MakeFloat(1.5f));
	// push() with no argument is the server's null, paired here with MakeNull.
	server.push();
	client.push_back(Value::MakeNull());
	// Empty, plus adjacent pairs at the largest one- and two-byte unsigned values, so each side of
	// those sizes is encoded once.
	for (size_t sLength : {0, 255, 256, 65535, 65536})
	{
		std::string strText(sLength, 'x');
		server.push(strText.c_str());
		client.push_back(Value::MakeString(strText));
	}

	// A nested container: an array holding an integer, a string and a table.
	CSquirrelArguments serverArray, serverTable;
	Value clientArray, clientTable;
	clientArray.kind = Value::Array;
	clientTable.kind = Value::Table;
	serverArray.push(7);
	clientArray.items.push_back(Value::MakeInteger(7));
	serverArray.push("in");
	clientArray.items.push_back(Value::MakeString("in"));
	serverTable.push("a");
	serverTable.push(1);
	// A table's items alternate key and value, so this is the single entry "a" → 1.
	clientTable.items = {Value::MakeString("a"), Value::MakeInteger(1)};
	// The server's push takes a flag, false for the table and true for the outer array. The client
	// side carries only kind, and the byte comparison checks that the two agree.
	serverArray.push(serverTable, false);
	clientArray.items.push_back(clientTable);
	server.push(serverArray, true);
	client.push_back(clientArray);

	RakNet::BitStream serverBits, clientBits;
	server.Serialise(&serverBits);
	TestClient::EncodeScriptValues(client, &clientBits);
	EXPECT_EQ(Bytes(clientBits), Bytes(serverBits));

	std::vector<Value> decoded;
	std::string strError;
	// ASSERT stops the test on a failed decode, before the size check reads a partial list. The
	// streamed text shows the decoder's message.
	ASSERT_TRUE(TestClient::DecodeScriptValues(Bytes(serverBits), &decoded, &strError)) << strError;
	ASSERT_EQ(decoded.size(), client.size());
	for (size_t i = 0; i < client.size(); i++)
		EXPECT_EQ(decoded[i].ToString(), client[i].ToString()) << "value " << i;
}

TEST(ScriptValueCodec, ListCountsLikeTheServer)
{
	// Adjacent pairs, so a change in how the count is written between the two members of a pair
	// shows up as a byte mismatch.
	for (size_t sCount : {127, 128, 32639, 32640})
	{
		CSquirrelArguments server;
		std::vector<Value> client;
		for (size_t i = 0; i < sCount; i++)
			Add(&server, &client, 1);
		RakNet::BitStream serverBits, clientBits;
		server.Serialise(&serverBits);
		TestClient::EncodeScriptValues(client, &clientBits);
		EXPECT_EQ(Bytes(clientBits), Bytes(serverBits)) << sCount << " values";

		std::vector<Value> decoded;
		// EXPECT rather than ASSERT, so a failure at one count still lets the remaining counts
		// run.
		EXPECT_TRUE(TestClient::DecodeScriptValues(Bytes(serverBits), &decoded));
		EXPECT_EQ(decoded.size(), sCount);
	}
}

TEST(ScriptValueCodec, ReadableForms)
{
	Value table;
	table.kind = Value::Table;
	table.items = {Value::MakeString("k"), Value::MakeFloat(5.0f)};
	Value array;
	array.kind = Value::Array;
	array.items = {Value::MakeNull(), Value::MakeBool(false), table};
	// A table prints as {"key": value} and a float keeps a decimal point (5.0 rather than 5).
	EXPECT_EQ(array.ToString(), "[null, false, {\"k\": 5.0}]");
	EXPECT_EQ(Value::MakeFloat(0.1f).ToString(), "0.1");
	EXPECT_EQ(Value::MakeFloat(-2.5e-7f).ToString(), "-2.5e-07");
	// Strings print quoted, with quotes, newline, backslash and control bytes escaped; byte 1
	// becomes \x01.
	EXPECT_EQ(Value::MakeString("say \"hi\"\n\x01\\").ToString(), "\"say \\\"hi\\\"\\n\\x01\\\\\"");
	EXPECT_EQ(Value::MakeInteger(-7).ToString(), "-7");
}

TEST(ScriptValueCodec, MessagesThatAreNotListsSayWhere)
{
	struct SCase
	{
		std::vector<uint8_t> bytes;
		const char* szError;
		const char* szRead; // what was read before the fault
	};
	// Each case gives the bytes, the exact error text, and the readable forms of the values
	// completed before the fault, joined together. So a failed decode keeps earlier values, and
	// offsets count from the start of the message.
	const SCase cases[] = {
	    {{}, "the message ends where a value count is due (byte 0)", ""},
	    {{0x02, 0x11}, "the count at byte 0 announces 2 values, 1 bytes are left", ""},
	    {{0x02, 0x11, 0x0A, 0x05, 'a'}, "a string at byte 2 announces 5 bytes, 1 are left", "1"},
	    {{0x01, 0x00}, "unknown type code 0 at byte 1", ""},
	    {{0x01, 0x0F}, "unknown type code 15 at byte 1", ""},
	    {{0x01, 0x06, 0x00, 0x01}, "the message ends inside the value at byte 1", ""},
	    {{0x01, 0x0A, 0x05, 'a', 'b'}, "a string at byte 1 announces 5 bytes, 2 are left", ""},
	    {{0x7F, 0x11}, "the count at byte 0 announces 127 values, 1 bytes are left", ""},
	    {{0x01, 0x0D, 0x01, 0x11}, "a table at byte 1 has a key without a value", "{}"},
	    {{0x01, 0x0E, 0x02, 0x11, 0x06, 0x00}, "the message ends inside the value at byte 4", "[1]"},
	};
	for (const SCase& test : cases)
	{
		SCOPED_TRACE(test.szError);
		std::vector<Value> values;
		std::string strError;
		EXPECT_FALSE(TestClient::DecodeScriptValues(test.bytes, &values, &strError));
		EXPECT_EQ(strError, test.szError);
		std::string strRead;
		for (const Value& value : values)
			strRead += value.ToString();
		// values keeps whatever was decoded before the failure; an empty string means nothing was
		// completed.
		EXPECT_EQ(strRead, test.szRead);
	}

	// Nesting deeper than the server accepts.
	std::vector<uint8_t> deep;
	// Forty nested openings exceed the 32 named in the expected error. The decoder must stop at
	// that limit and report a position instead of descending all forty levels.
	for (int i = 0; i < 40; i++)
	{
		deep.push_back(0x01);
		deep.push_back(0x0E);
	}
	deep.push_back(0x00);
	std::vector<Value> values;
	std::string strError;
	EXPECT_FALSE(TestClient::DecodeScriptValues(deep, &values, &strError));
	EXPECT_EQ(strError, "values nested deeper than 32 at byte 65");
}
