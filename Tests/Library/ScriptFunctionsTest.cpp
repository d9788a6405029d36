// The system, utility, geometry and hash script functions, called by a script in
// the real server.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <sys/time.h>

#include "LibraryServer.h"

namespace
{
// One key reported by the script, paired with the text it must read back as.
struct SExpected
{
	const char* szKey;
	const char* szValue;
};

// Calls each library function once per case, including bad argument counts and types. A function
// that refuses its arguments returns false, except the geometry ones, whose float-only arguments
// make the engine throw; those throws are caught and their messages are reported.
const char* s_szScript = R"NUT(
R("log", log("100% done %s %n"));
R("tick_equals_time", (getTickCount() - time()) < 1000);
R("time", time());
local d = date();
R("date", d.day + "/" + d.month + "/" + d.year + "/" + d.yearday);
R("players", getPlayerCount());
R("maxplayers", getMaxPlayers());
R("servername", getServerName());
R("str_rand_0", "[" + str_rand(0) + "]");
local r = str_rand(24);
local alnum = true;
foreach(c in r) { if(!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) alnum = false; }
R("str_rand_24", r.len() + " " + alnum);
R("str_rand_max", str_rand(65535).len());
R("str_rand_neg", str_rand(-1));
R("str_rand_big", str_rand(65536));
R("int_concat", int_concat(12, 345));
R("int_concat_zero", int_concat(7, 0));

R("name_absent", getPlayerIdFromName("Nobody"));
R("fromRGB_red", fromRGB(255, 0, 0));
local c = toRGBA(fromRGB(255, 0, 0));
R("toRGBA_red", c[0] + "," + c[1] + "," + c[2] + "," + c[3]);
c = toRGBA(0x80102030);
R("toRGBA_alpha", c[0] + "," + c[1] + "," + c[2] + "," + c[3]);
R("fromRGB_alpha", fromRGB(1, 2, 3, 4));
R("fromRGB_low8", fromRGB(256, 0, 0, 0));
R("fromRGB_two", fromRGB(1, 2));
R("fromRGB_five", fromRGB(1, 2, 3, 4, 5));
R("fromRGB_float", fromRGB(1, 2.0, 3));
R("fromRGB_string", fromRGB(1, "2", 3));
R("clamp_high", clamp(0.0, 15.0, 10.0));
R("clamp_low", clamp(0.0, -1.0, 10.0));
R("clamp_inverted", clamp(5.0, 1.0, 3.0));
try { clamp(0, 1.0, 2.0); R("clamp_int", "accepted"); } catch(e) { R("clamp_int", e); }

R("dist3d", getDistanceBetweenPoints3D(0.0, 0.0, 0.0, 1.0, 2.0, 2.0));
R("dist2d", getDistanceBetweenPoints2D(0.0, 0.0, 3.0, 4.0));
R("area3d_out", isPointInArea3D(5.0, 5.0, 11.0, 0.0, 0.0, 0.0, 10.0, 10.0, 10.0));
R("area3d_edge", isPointInArea3D(5.0, 5.0, 10.0, 0.0, 0.0, 0.0, 10.0, 10.0, 10.0));
R("area3d_reversed", isPointInArea3D(5.0, 5.0, 5.0, 10.0, 10.0, 10.0, 0.0, 0.0, 0.0));
R("area2d_corner", isPointInArea2D(0.0, 10.0, 0.0, 0.0, 10.0, 10.0));
R("area2d_out", isPointInArea2D(-0.5, 5.0, 0.0, 0.0, 10.0, 10.0));
R("circle2d_on", isPointInCircle2D(3.0, 4.0, 0.0, 0.0, 5.0));
R("circle2d_in", isPointInCircle2D(3.0, 3.9, 0.0, 0.0, 5.0));
R("circle3d_on", isPointInCircle3D(1.0, 2.0, 2.0, 0.0, 0.0, 0.0, 3.0));
R("circle3d_in", isPointInCircle3D(1.0, 2.0, 2.0, 0.0, 0.0, 0.0, 3.1));
R("tube_top", isPointInTube(0.0, 0.0, 10.0, 0.0, 0.0, 0.0, 10.0, 50.0));
R("tube_base", isPointInTube(1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 10.0, 5.0));
R("tube_high", isPointInTube(0.0, 0.0, 6.0, 0.0, 0.0, 0.0, 10.0, 5.0));
try { isPointInCircle2D(3.0, 4.0, 0.0, 0.0, 5); R("circle_int", "accepted"); } catch(e) { R("circle_int", e); }

R("md5_empty", md5(""));
R("md5_abc", md5("abc"));
R("md5_file", md5_file("check.txt"));
R("md5_file_missing", md5_file("missing.txt"));
R("md5_file_nested", md5_file("resources/lib/check.txt"));
R("crc32", crc32("check.txt"));
R("crc32_nested", crc32("resources/lib/check.txt"));
R("crc32_missing", crc32("missing.txt"));
R("done", true);
)NUT";
} // namespace

// Starts a server with set values and two copies of a file, then compares every reported value,
// the log line, the engine's type errors, and the time and date against the test's own clock.
TEST(ScriptFunctions, SystemUtilityGeometryAndHash)
{
	LibraryServer server;
	// Values the script reads back, other than the fixture's.
	server.Set("hostname", "Library Test");
	server.Set("maxplayers", "32");
	ASSERT_TRUE(server.AddScript("lib", LibraryServer::Reporting(s_szScript)));
	// File paths are relative to the server's working directory, wherever the script lives.
	server.WriteFile("check.txt", "123456789");
	// The same bytes are written at both paths, so the nested md5_file and crc32 results must
	// equal the top-level ones.
	server.WriteFile("resources/lib/check.txt", "123456789");
	ASSERT_TRUE(server.Start()) << server.Output();
	ASSERT_TRUE(server.WaitForOutput("R:done=true")) << server.Output();

	auto results = server.Results();
	// The colour values pack alpha in the top byte, then red, green and blue. fromRGB(1, 2, 3, 4)
	// is 4<<24 | 1<<16 | 2<<8 | 3 = 67174915. Full-alpha red is 0xFFFF0000, which reads as -65536
	// when signed. fromRGB_low8 keeps only the low 8 bits of 256, so it gives 0. In clamp_inverted
	// the low bound above the high bound wins, giving 5. Distances of exactly the radius count as
	// outside (3-4-5 and 1-2-2 give 5 and 3), while box edges count as inside. A missing file
	// gives false from md5_file but 0 from crc32.
	const SExpected expected[] = {
	    {"log", "true"},
	    {"tick_equals_time", "true"},
	    {"players", "0"},
	    {"maxplayers", "32"},
	    {"servername", "Library Test"},
	    {"str_rand_0", "[]"},
	    {"str_rand_24", "24 true"},
	    {"str_rand_max", "65535"},
	    {"str_rand_neg", "false"},
	    {"str_rand_big", "false"},
	    {"int_concat", "12345"},
	    {"int_concat_zero", "70"},
	    {"name_absent", "1001"},
	    {"fromRGB_red", "-65536"},
	    {"toRGBA_red", "255,0,0,255"},
	    {"toRGBA_alpha", "16,32,48,128"},
	    {"fromRGB_alpha", "67174915"},
	    {"fromRGB_low8", "0"},
	    {"fromRGB_two", "false"},
	    {"fromRGB_five", "false"},
	    {"fromRGB_float", "false"},
	    {"fromRGB_string", "false"},
	    {"clamp_high", "10"},
	    {"clamp_low", "0"},
	    {"clamp_inverted", "5"},
	    {"dist3d", "3"},
	    {"dist2d", "5"},
	    {"area3d_out", "false"},
	    {"area3d_edge", "true"},
	    {"area3d_reversed", "false"},
	    {"area2d_corner", "true"},
	    {"area2d_out", "false"},
	    {"circle2d_on", "false"},
	    {"circle2d_in", "true"},
	    {"circle3d_on", "false"},
	    {"circle3d_in", "true"},
	    {"tube_top", "false"},
	    {"tube_base", "true"},
	    {"tube_high", "false"},
	    {"md5_empty", "d41d8cd98f00b204e9800998ecf8427e"},
	    {"md5_abc", "900150983cd24fb0d6963f7d28e17f72"},
	    {"md5_file", "25f9e794323b453885f5181f1b624d0b"},
	    {"md5_file_missing", "false"},
	    {"md5_file_nested", "25f9e794323b453885f5181f1b624d0b"},
	    {"crc32", "-873187034"},
	    {"crc32_nested", "-873187034"},
	    {"crc32_missing", "0"},
	};

	for (const SExpected& e : expected)
		EXPECT_EQ(results[e.szKey], e.szValue) << "key " << e.szKey;

	// "log" writes its text unchanged, "%" included.
	EXPECT_NE(server.FindOutput("] 100% done %s %n\n"), std::string::npos) << server.Output();

	// Geometry arguments are floats only: the engine refuses an integer.
	EXPECT_NE(results["clamp_int"].find("parameter 1 has an invalid type"), std::string::npos) << results["clamp_int"];
	// Parameter 5 is the radius, given here as the integer 5.
	EXPECT_NE(results["circle_int"].find("parameter 5 has an invalid type"), std::string::npos)
	    << results["circle_int"];

	// "time" is the millisecond clock cut to a signed 32-bit value.
	timeval now;
	gettimeofday(&now, nullptr);
	// Built from the test's own clock, in milliseconds truncated to 32 bits, to compare with the
	// script's time().
	uint32_t uiNow = (uint32_t)((uint64_t)now.tv_sec * 1000 + now.tv_usec / 1000);
	// The script prints a signed value that may be negative, so it is read as 64 bits and cut back
	// to 32.
	int32_t iScriptTime = (int32_t)std::stoll(results["time"]);
	// Unsigned subtraction stays correct across a wrap: if the clock passed 2^32 between the two
	// reads, the difference is still the small count of elapsed milliseconds.
	EXPECT_LT((uint32_t)(uiNow - (uint32_t)iScriptTime), 60000u) << results["time"];

	time_t tNow = time(nullptr);
	tm local;
	localtime_r(&tNow, &local);
	// tm_mon counts from 0 and tm_year from 1900, so both are shifted. tm_yday is used unchanged,
	// so the script's yearday must also count from 0.
	std::string strDate = std::to_string(local.tm_mday) + "/" + std::to_string(local.tm_mon + 1) + "/" +
	                      std::to_string(local.tm_year + 1900) + "/" + std::to_string(local.tm_yday);
	EXPECT_EQ(results["date"], strDate);
}
