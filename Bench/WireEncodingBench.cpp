// Script values on the wire: CSquirrelArguments to and from a RakNet BitStream, as
// every "RPC_Script_EventCall" and every script-driven RPC payload does it.
#include <benchmark/benchmark.h>

#include <vector>

#include "BitStream.h"
#include "Scripting/CSquirrelArguments.h"

namespace
{
// What a typical event call carries: a player id, a position, a text, a flag.
void FillEventArguments(CSquirrelArguments* pArguments)
{
	pArguments->push(7);
	pArguments->push(1234.5f);
	pArguments->push(-56.25f);
	pArguments->push(20.0f);
	pArguments->push("hello from the bench");
	pArguments->push(true);
	pArguments->push();
}

// Integers spread over every integer encoding (small, u8, negative u8, u16,
// negative u16, full 32-bit).
void FillIntegers(CSquirrelArguments* pArguments)
{
	const int values[] = {0, 100, 239, 240, 400, -3, -200, 1000, 60000, -300, -60000, 100000, -2000000000};
	for (int i = 0; i < 8; i++)
	{
		for (int iValue : values)
			pArguments->push(iValue);
	}
}

// A table of 16 entries whose values are small arrays: the nested case.
void FillNested(CSquirrelArguments* pArguments)
{
	CSquirrelArguments table;
	for (int i = 0; i < 16; i++)
	{
		CSquirrelArguments array;
		array.push(i);
		array.push((float)i * 0.5f);
		array.push("item");
		table.push(String("key%d", i));
		table.push(array, true);
	}
	pArguments->push(table, false);
}

// One 4 KiB string: the length-prefixed copy path.
void FillLongString(CSquirrelArguments* pArguments)
{
	pArguments->push(String(std::string(4096, 'x')));
}

typedef void (*FillFunction)(CSquirrelArguments*);
const FillFunction g_fills[] = {FillEventArguments, FillIntegers, FillNested, FillLongString};
const char* const g_szFillNames[] = {"event args", "104 integers", "nested table", "4 KiB string"};

void BM_ArgumentsSerialise(benchmark::State& state)
{
	CSquirrelArguments arguments;
	g_fills[state.range(0)](&arguments);
	size_t sBytes = 0;
	for (auto _ : state)
	{
		RakNet::BitStream bitStream;
		arguments.Serialise(&bitStream);
		sBytes = bitStream.GetNumberOfBytesUsed();
		benchmark::DoNotOptimize(bitStream.GetData());
	}
	state.SetLabel(g_szFillNames[state.range(0)]);
	state.counters["wire_bytes"] = (double)sBytes;
	state.SetBytesProcessed((int64_t)(state.iterations() * sBytes));
}
BENCHMARK(BM_ArgumentsSerialise)->DenseRange(0, 3);

void BM_ArgumentsDeserialise(benchmark::State& state)
{
	CSquirrelArguments arguments;
	g_fills[state.range(0)](&arguments);
	RakNet::BitStream encoded;
	arguments.Serialise(&encoded);
	std::vector<unsigned char> bytes(encoded.GetData(), encoded.GetData() + encoded.GetNumberOfBytesUsed());

	for (auto _ : state)
	{
		RakNet::BitStream bitStream(bytes.data(), (unsigned int)bytes.size(), false);
		CSquirrelArguments decoded;
		bool bOk = decoded.Deserialise(&bitStream);
		benchmark::DoNotOptimize(bOk);
		if (!bOk || decoded.size() != arguments.size())
		{
			state.SkipWithError("decoding the encoded list failed");
			break;
		}
	}
	state.SetLabel(g_szFillNames[state.range(0)]);
	state.counters["wire_bytes"] = (double)bytes.size();
	state.SetBytesProcessed((int64_t)(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ArgumentsDeserialise)->DenseRange(0, 3);
} // namespace
