// The project's String: formatting, Substitute and split, which chat lines, log
// lines and command parsing run through.
#include <benchmark/benchmark.h>

#include <string>

#include "CString.h"

namespace
{
void BM_StringFormat(benchmark::State& state)
{
	for (auto _ : state)
	{
		String strLine("[%s] %s (%d) at %.2f, %.2f, %.2f", "chat", "Player_Name", 42, 1234.5f, -56.25f, 20.0f);
		benchmark::DoNotOptimize(strLine.Get());
	}
}
BENCHMARK(BM_StringFormat);

void BM_StringFormatMember(benchmark::State& state)
{
	String strLine;
	for (auto _ : state)
	{
		strLine.Format("%s joined (id %d, serial %s)", "Player_Name", 42, "0123456789ABCDEF");
		benchmark::DoNotOptimize(strLine.Get());
	}
}
BENCHMARK(BM_StringFormatMember);

// A 1 KiB text with a replacement every 32 bytes; Substitute rescans from the
// start after each replacement, so the cost grows with the count.
void BM_StringSubstitute(benchmark::State& state)
{
	std::string strSource;
	while (strSource.size() < 1024)
		strSource += "some chat text with a #tag in it";
	for (auto _ : state)
	{
		String strText(strSource);
		unsigned int uiCount = strText.Substitute("#tag", String("[tag]"));
		benchmark::DoNotOptimize(uiCount);
	}
	state.SetBytesProcessed((int64_t)(state.iterations() * strSource.size()));
}
BENCHMARK(BM_StringSubstitute);

// A command line of state.range(0) words.
void BM_StringSplit(benchmark::State& state)
{
	std::string strSource = "/command";
	for (int64_t i = 0; i < state.range(0); i++)
		strSource += " argument" + std::to_string(i);
	String strLine(strSource);
	for (auto _ : state)
	{
		std::vector<String> parts = strLine.split(' ');
		benchmark::DoNotOptimize(parts.data());
	}
	state.SetBytesProcessed((int64_t)(state.iterations() * strSource.size()));
}
BENCHMARK(BM_StringSplit)->Arg(4)->Arg(64);

void BM_StringSplitText(benchmark::State& state)
{
	std::string strSource;
	for (int i = 0; i < 64; i++)
		strSource += "field" + std::to_string(i) + ", ";
	String strLine(strSource);
	for (auto _ : state)
	{
		std::vector<String> parts = strLine.split(", ");
		benchmark::DoNotOptimize(parts.data());
	}
	state.SetBytesProcessed((int64_t)(state.iterations() * strSource.size()));
}
BENCHMARK(BM_StringSplitText);
} // namespace
