// docs/admin-api.md against the route table: a section "### METHOD /path" for every route
// and none for a route that does not exist, each naming the route's right and showing an
// example request and response.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "Admin/CAdminRoutes.h"

namespace
{
// "METHOD /path" -> the section's text.
std::map<std::string, std::string> Sections()
{
	// If the file cannot be opened, getline fails at once and the map stays empty, which the
	// ASSERT_FALSE in the test catches.
	std::ifstream file(std::string(QRVT_SOURCE_DIR) + "/docs/admin-api.md");
	std::map<std::string, std::string> sections;
	std::string strLine, strCurrent;
	while (std::getline(file, strLine))
	{
		// A "### " heading opens a section keyed by the rest of the line, for example "GET
		// /api/me". A "## " heading closes it, so text under a higher-level heading is not
		// counted. Lines before the first "### " are dropped.
		if (strLine.rfind("### ", 0) == 0)
			strCurrent = strLine.substr(4);
		else if (strLine.rfind("## ", 0) == 0)
			strCurrent.clear();
		else if (!strCurrent.empty())
			sections[strCurrent] += strLine + "\n";
	}
	return sections;
}
} // namespace

TEST(AdminDocsTest, EveryRouteHasItsSectionWithItsRightAndAnExample)
{
	std::map<std::string, std::string> sections = Sections();
	ASSERT_FALSE(sections.empty());
	for (const SAdminRoute& route : CAdminRoutes::All())
	{
		std::string strRoute = std::string(route.szMethod) + " " + route.szPath;
		SCOPED_TRACE(strRoute);
		auto it = sections.find(strRoute);
		ASSERT_NE(it, sections.end()) << "no section in docs/admin-api.md";
		const std::string& strText = it->second;
		// A public route must say "Right: none", a route with a right name must give it in
		// backticks, and a route with an empty right name must say "Right: any account".
		std::string strRight = (route.uiFlags & ADMIN_ROUTE_PUBLIC) ? "Right: none"
		                       : *route.szRight                     ? std::string("Right: `") + route.szRight + "`"
		                                                            : std::string("Right: any account");
		EXPECT_NE(strText.find(strRight), std::string::npos) << strText;
		if (route.uiFlags & ADMIN_ROUTE_SESSION_ONLY)
		{
			EXPECT_NE(strText.find("(login session)"), std::string::npos) << strText;
		}
		EXPECT_NE(strText.find("curl "), std::string::npos) << "no example request";
		// The request, then the response.
		size_t sBlocks = 0;
		// Each code block has an opening and a closing fence, so 4 fences means at least two
		// blocks: the request and the response.
		for (size_t sAt = strText.find("```"); sAt != std::string::npos; sAt = strText.find("```", sAt + 3))
			sBlocks++;
		EXPECT_GE(sBlocks, 4u) << "an example request and response";
	}
	// This second loop checks the other direction: every section heading must name a real route.
	for (const auto& section : sections)
	{
		std::istringstream words(section.first);
		std::string strMethod, strPath;
		// Only the first two words of the heading are compared; anything after the path is
		// ignored.
		words >> strMethod >> strPath;
		bool bKnown = false;
		for (const SAdminRoute& route : CAdminRoutes::All())
			bKnown = bKnown || (strMethod == route.szMethod && strPath == route.szPath);
		EXPECT_TRUE(bKnown) << section.first << " is documented but is no route";
	}
}
