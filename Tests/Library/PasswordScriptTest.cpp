// "hashPassword" and "verifyPassword" in the real server: Argon2id texts made and
// checked off the main thread, callbacks on it, scripts that go before their answer.
#include <gtest/gtest.h>

#include <string>

#include "LibraryServer.h"

namespace
{
const char* s_szScript = R"NUT(
local nul = "pa" + (0).tochar() + "ss";
R("queued", hashPassword("secret", function(hash)
{
	R("prefix", hash.slice(0, 10));
	R("short_enough", hash.len() < 128);
	hashPassword("secret", @(again) R("salted", again != hash));
	verifyPassword("secret", hash, @(matched) R("right", matched));
	verifyPassword("Secret", hash, @(matched) R("wrong", matched));
	verifyPassword("secret", md5("secret"), @(matched) R("md5_digest", matched));
	verifyPassword("secret", "", @(matched) R("empty_hash", matched));
	verifyPassword("secret", hash.slice(0, 40), @(matched) R("cut_hash", matched));
	verifyPassword("secret", hash + (0).tochar() + "x", @(matched) R("zero_in_hash", matched));
	verifyPassword("secret", hash + "x", @(matched) R("long_hash", matched));
}));
hashPassword(nul, function(hash)
{
	verifyPassword("pa", hash, @(matched) R("zero_cut", matched));
	verifyPassword(nul, hash, function(matched)
	{
		R("zero_whole", matched);
		R("done", true);
	});
});
try { hashPassword("x", "not a function"); } catch(e) { R("bad_callback", "refused"); }
try { verifyPassword("x", 1, @(m) m); } catch(e) { R("bad_hash", "refused"); }
R("queued_first", "yes");
)NUT";
} // namespace

TEST(PasswordScript, HashesAndChecksPasswords)
{
	LibraryServer server;
	ASSERT_TRUE(server.AddScript("lib", LibraryServer::Reporting(s_szScript)));
	ASSERT_TRUE(server.Start()) << server.Output();
	ASSERT_TRUE(server.WaitForOutput("R:done=true", 60000)) << server.Output();
	auto results = server.Results();

	const std::pair<const char*, const char*> expected[] = {
	    {"queued", "true"},
	    {"prefix", "$argon2id$"},
	    {"short_enough", "true"},
	    // A new salt each time: the same password never gives the same text twice.
	    {"salted", "true"},
	    {"right", "true"},
	    {"wrong", "false"},
	    {"md5_digest", "false"},
	    {"empty_hash", "false"},
	    {"cut_hash", "false"},
	    {"zero_in_hash", "false"},
	    {"long_hash", "false"},
	    // Every byte of the password counts: one cut at its zero byte does not match.
	    {"zero_cut", "false"},
	    {"zero_whole", "true"},
	    {"bad_callback", "refused"},
	    {"bad_hash", "refused"},
	};
	for (const auto& e : expected)
		EXPECT_EQ(results[e.first], e.second) << "key " << e.first;

	// The call returns before the work is done: the line after it comes first.
	EXPECT_LT(server.FindOutput("R:queued_first=yes"), server.FindOutput("R:prefix="));
	EXPECT_EQ(server.Output().find("secret"), std::string::npos) << "a password reached the log";
}

// A script that goes before its answers is never called back; the worker goes on with
// the next script's jobs in order.
TEST(PasswordScript, ScriptUnloadedBeforeItsAnswerIsNeverCalledBack)
{
	LibraryServer server;
	ASSERT_TRUE(server.AddScript("early", LibraryServer::Reporting(R"NUT(
for(local i = 0; i < 20; i++)
	hashPassword("pw" + i, @(hash) R("early_answer", hash.len()));
)NUT")));
	ASSERT_TRUE(server.WriteScriptResource(
	    "late", LibraryServer::Reporting("hashPassword(\"pw\", @(hash) R(\"late_answer\", hash.slice(0, 10)));")));
	ASSERT_TRUE(server.Start()) << server.Output();

	ASSERT_TRUE(server.SendLine("stop early"));
	ASSERT_TRUE(server.WaitForOutput("Successfully stopped resource 'early'.")) << server.Output();
	size_t sStopped = server.FindOutput("Successfully stopped resource 'early'.");

	// The worker takes jobs in order: once the later script has its answer, every job of
	// the stopped one was either worked or dropped.
	ASSERT_TRUE(server.SendLine("start late"));
	ASSERT_TRUE(server.WaitForOutput("R:late_answer=$argon2id$", 60000, sStopped)) << server.Output();
	EXPECT_EQ(server.FindOutput("R:early_answer", sStopped), std::string::npos) << server.Output();

	size_t sMark = server.OutputSize();
	ASSERT_TRUE(server.SendLine("uptime"));
	EXPECT_TRUE(server.WaitForOutput("second(s).", 5000, sMark));
	EXPECT_TRUE(server.Stop());
}

// A flood of jobs stops at the queue bound with one log line; a server stopped with
// jobs still waiting ends in order without calling anyone back.
TEST(PasswordScript, QueueBoundAndStopWithJobsWaiting)
{
	LibraryServer server;
	ASSERT_TRUE(server.AddScript("flood", LibraryServer::Reporting(R"NUT(
local queued = 0;
for(local i = 0; i < 300; i++)
	if(hashPassword("pw" + i, @(hash) R("answer", "late")))
		queued++;
R("queued", queued);
R("done", true);
)NUT")));
	ASSERT_TRUE(server.Start()) << server.Output();
	ASSERT_TRUE(server.WaitForOutput("R:done=true")) << server.Output();

	// 256 waiting, plus the few the worker took off the queue while the loop ran.
	int iQueued = std::stoi(server.Results()["queued"]);
	EXPECT_GE(iQueued, 256);
	EXPECT_LT(iQueued, 300);
	EXPECT_EQ(server.CountOutput("[error] Password hashing refused: 256 jobs are already waiting for the worker."), 1u);

	EXPECT_TRUE(server.Stop(60000)) << server.Output();
	EXPECT_TRUE(server.ExitedNormally());
	EXPECT_EQ(server.ExitCode(), 0);
}
