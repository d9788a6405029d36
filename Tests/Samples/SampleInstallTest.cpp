// The build makes the samples present in the server's resources folder
// ("Tools/deps.sh install-samples <folder>" is that step alone): missing files are copied,
// copies of an earlier sample are brought up to date, and a copy the owner changed is
// never overwritten.
#include <gtest/gtest.h>

#include "Support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace
{
std::string ReadAll(const fs::path& path)
{
	std::ifstream file(path, std::ios::binary);
	std::stringstream content;
	content << file.rdbuf();
	return content.str();
}

void WriteAll(const fs::path& path, const std::string& strContent)
{
	std::ofstream file(path, std::ios::binary | std::ios::trunc);
	file << strContent;
}

// Runs a shell command; its standard output and standard error, and whether it exited with 0.
std::string RunShell(const std::string& strCommand, bool* pOk)
{
	std::string strOutput;
	FILE* pPipe = popen((strCommand + " 2>&1").c_str(), "r");
	if (!pPipe)
	{
		*pOk = false;
		return strOutput;
	}
	char buffer[512];
	size_t uiRead;
	while ((uiRead = fread(buffer, 1, sizeof(buffer), pPipe)) > 0)
		strOutput.append(buffer, uiRead);
	int iStatus = pclose(pPipe);
	*pOk = WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
	return strOutput;
}

std::string Sha256(const std::string& strContent)
{
	fs::path temp = fs::temp_directory_path() / ("qrvt-sha-" + std::to_string(getpid()));
	WriteAll(temp, strContent);
	bool bOk = false;
	std::string strOutput = RunShell("sha256sum < '" + temp.string() + "'", &bOk);
	fs::remove(temp);
	return strOutput.substr(0, 64);
}
} // namespace

class SampleInstallTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_dir = m_tempDir.Path();
		ASSERT_FALSE(m_dir.empty());
	}

	std::string Install()
	{
		bool bOk = false;
		std::string strOutput = RunShell(
		    "'" + std::string(QRVT_SOURCE_DIR) + "/Tools/deps.sh' install-samples '" + m_dir.string() + "'", &bOk);
		EXPECT_TRUE(bOk) << strOutput;
		return strOutput;
	}

	fs::path Sample(const std::string& strRelative) const
	{
		return fs::path(QRVT_SOURCE_DIR) / "Examples" / strRelative;
	}

	TempDir m_tempDir{"qrvt-samples"};
	fs::path m_dir;
};

TEST_F(SampleInstallTest, CopiesEverySampleFileOnceAndAgainWhenDeleted)
{
	std::string strOutput = Install();
	size_t uiFiles = 0;
	for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fs::path(QRVT_SOURCE_DIR) / "Examples"))
	{
		if (!entry.is_regular_file())
			continue;
		++uiFiles;
		std::string strRelative = fs::relative(entry.path(), fs::path(QRVT_SOURCE_DIR) / "Examples").string();
		EXPECT_EQ(ReadAll(entry.path()), ReadAll(m_dir / strRelative)) << strRelative;
		EXPECT_NE(std::string::npos, strOutput.find("Sample file copied: " + (m_dir / strRelative).string()));
	}
	EXPECT_GE(uiFiles, 6u);
	EXPECT_TRUE(fs::exists(m_dir / "freeroam/server/freeroam.nut"));
	EXPECT_TRUE(fs::exists(m_dir / "admin/server/admin.nut"));

	// Nothing to do: nothing said.
	EXPECT_EQ("", Install());

	fs::remove(m_dir / "freeroam/files/freeroam_rules.txt");
	EXPECT_NE(std::string::npos,
	          Install().find("Sample file copied: " + (m_dir / "freeroam/files/freeroam_rules.txt").string()));
	EXPECT_EQ(ReadAll(Sample("freeroam/files/freeroam_rules.txt")),
	          ReadAll(m_dir / "freeroam/files/freeroam_rules.txt"));
}

TEST_F(SampleInstallTest, UpdatesUntouchedCopiesAndKeepsChangedOnes)
{
	Install();
	const std::string strOld = "// an earlier version of the sample\n";
	const std::string strEdited = "// the owner's own game mode\n";
	const std::string strAdmins = "<admins><admin serial=\"OWNER\" /></admins>\n";

	// freeroam.nut: still exactly an earlier sample as copied then -> brought up to date.
	// admin.nut: the owner changed it after an earlier sample was copied -> kept, said once.
	// admins.xml: the owner added an admin, the sample is unchanged -> kept, nothing said.
	WriteAll(m_dir / "freeroam/server/freeroam.nut", strOld);
	WriteAll(m_dir / "admin/server/admin.nut", strEdited);
	WriteAll(m_dir / "admin/scriptfiles/admins.xml", strAdmins);
	std::string strManifest = ReadAll(m_dir / ".samples.sha256");
	std::stringstream rewritten;
	std::istringstream lines(strManifest);
	std::string strLine;
	while (std::getline(lines, strLine))
	{
		if (strLine.size() > 130 &&
		    (strLine.substr(130) == "freeroam/server/freeroam.nut" || strLine.substr(130) == "admin/server/admin.nut"))
			rewritten << Sha256(strOld) << " " << Sha256(strOld) << " " << strLine.substr(130) << "\n";
		else
			rewritten << strLine << "\n";
	}
	WriteAll(m_dir / ".samples.sha256", rewritten.str());

	std::string strOutput = Install();
	EXPECT_EQ(ReadAll(Sample("freeroam/server/freeroam.nut")), ReadAll(m_dir / "freeroam/server/freeroam.nut"));
	EXPECT_NE(std::string::npos,
	          strOutput.find("Sample file updated: " + (m_dir / "freeroam/server/freeroam.nut").string()))
	    << strOutput;
	EXPECT_EQ(strEdited, ReadAll(m_dir / "admin/server/admin.nut"));
	EXPECT_NE(std::string::npos, strOutput.find("Kept your changed " + (m_dir / "admin/server/admin.nut").string() +
	                                            "; the current sample is Examples/admin/server/admin.nut"))
	    << strOutput;
	EXPECT_EQ(strAdmins, ReadAll(m_dir / "admin/scriptfiles/admins.xml"));
	EXPECT_EQ(std::string::npos, strOutput.find("admins.xml")) << strOutput;

	// The changed copies stay, and the note is not repeated.
	EXPECT_EQ("", Install());
	EXPECT_EQ(strEdited, ReadAll(m_dir / "admin/server/admin.nut"));
	EXPECT_EQ(strAdmins, ReadAll(m_dir / "admin/scriptfiles/admins.xml"));
}

TEST_F(SampleInstallTest, KeepsAnOwnersFileThatWasNeverCopied)
{
	// A resource folder of the same name that the owner made before the samples shipped.
	fs::create_directories(m_dir / "freeroam");
	WriteAll(m_dir / "freeroam/meta.xml", "<meta><script type=\"server\">mine.nut</script></meta>");
	std::string strOutput = Install();
	EXPECT_EQ("<meta><script type=\"server\">mine.nut</script></meta>", ReadAll(m_dir / "freeroam/meta.xml"));
	EXPECT_NE(std::string::npos, strOutput.find("Kept your changed " + (m_dir / "freeroam/meta.xml").string()))
	    << strOutput;
	EXPECT_EQ("", Install());
}
