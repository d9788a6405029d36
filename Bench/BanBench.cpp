// The ban list on disk: what one more ban costs when 5500 are already stored.
// Each benchmark works in its own temporary directory, removed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Bans/CBanManager.h"

namespace
{
const int BASE_BANS = 5500;

class BanDirectory
{
public:
	BanDirectory()
	{
		std::string strTemplate = (std::filesystem::temp_directory_path() / "qrvt-banbench-XXXXXX").string();
		std::vector<char> buffer(strTemplate.begin(), strTemplate.end());
		buffer.push_back('\0');
		if (mkdtemp(buffer.data()))
			m_strPath = buffer.data();
		m_strFile = m_strPath + "/bans.xml";
		std::ofstream file(m_strFile);
		file << "<bans>";
		for (int i = 0; i < BASE_BANS; i++)
			file << "<ban banner=\"Console\" time=\"0\" unban=\"-1\" reason=\"bench\">BASE" << i << "</ban>";
		file << "</bans>";
	}

	~BanDirectory()
	{
		std::error_code error;
		std::filesystem::remove_all(m_strPath, error);
	}

	const char* File() const { return m_strFile.c_str(); }

private:
	std::string m_strPath;
	std::string m_strFile;
};

// One ban per main-loop pass: every ban is written before the next pass.
void BM_BanPerPulse(benchmark::State& state)
{
	BanDirectory directory;
	CBanManager bans;
	bans.Load(directory.File());
	int iSerial = 0;
	for (auto _ : state)
	{
		std::string strSerial = "NEW" + std::to_string(iSerial++);
		bans.Add(strSerial.c_str(), "Console", 0, 0xFFFFFFFFul, "bench", true);
		bans.Pulse(false);
	}
	state.counters["bans"] = (double)bans.GetBanCount();
}
BENCHMARK(BM_BanPerPulse)->Iterations(200)->Unit(benchmark::kMillisecond);

// A script banning a list in one call: state.range(0) bans, then one pass.
void BM_BanLoopInOnePulse(benchmark::State& state)
{
	BanDirectory directory;
	CBanManager bans;
	bans.Load(directory.File());
	int iSerial = 0;
	for (auto _ : state)
	{
		for (int64_t i = 0; i < state.range(0); i++)
		{
			std::string strSerial = "NEW" + std::to_string(iSerial++);
			bans.Add(strSerial.c_str(), "Console", 0, 0xFFFFFFFFul, "bench", true);
		}
		bans.Pulse(false);
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BanLoopInOnePulse)->Arg(100)->Iterations(5)->Unit(benchmark::kMillisecond);
} // namespace
