// CRC-32 (announced with every downloadable file) and MD5 (the hash script functions,
// file checksums) over 1 MiB.
#include <benchmark/benchmark.h>

#include <vector>

#include "CChecksum.h"
#include "md5/CMD5Hasher.h"

namespace
{
// Times a CRC-32 and an MD5 pass over the same 1 MiB of fixed pseudo-random bytes; both report
// throughput from the bytes processed.
const size_t BENCH_BUFFER_SIZE = 1024 * 1024;

std::vector<unsigned char> MakeBuffer()
{
	std::vector<unsigned char> buffer(BENCH_BUFFER_SIZE);
	unsigned int uiState = 12345;
	for (unsigned char& ucByte : buffer)
	{
		// Unsigned arithmetic wraps modulo 2^32, so this linear congruential step is well defined,
		// and the fixed seed gives identical bytes on every run.
		uiState = uiState * 1103515245u + 12345u;
		// Keeps bits 16 to 23, because the low bits of this generator repeat with short periods.
		ucByte = (unsigned char)(uiState >> 16);
	}
	return buffer;
}

void BM_Crc32_1MiB(benchmark::State& state)
{
	std::vector<unsigned char> buffer = MakeBuffer();
	CChecksum checksum;
	for (auto _ : state)
	{
		// Reset before each pass, so every iteration times one fresh 1 MiB checksum rather than
		// extending the previous one.
		checksum.Reset();
		checksum.Add(buffer.data(), (unsigned int)buffer.size());
		benchmark::DoNotOptimize(checksum.GetChecksum());
	}
	state.SetBytesProcessed((int64_t)(state.iterations() * buffer.size()));
}
BENCHMARK(BM_Crc32_1MiB)->Unit(benchmark::kMicrosecond);

void BM_Md5_1MiB(benchmark::State& state)
{
	std::vector<unsigned char> buffer = MakeBuffer();
	CMD5Hasher hasher;
	MD5 digest;
	for (auto _ : state)
	{
		hasher.Calculate(buffer.data(), buffer.size(), digest);
		benchmark::DoNotOptimize(digest);
	}
	state.SetBytesProcessed((int64_t)(state.iterations() * buffer.size()));
}
BENCHMARK(BM_Md5_1MiB)->Unit(benchmark::kMicrosecond);
} // namespace
