/*
 * Checks CXML and CXMLNode against files written into a temporary directory. A loaded tree holds
 * only elements, in document order, and node lookups are exact and go only one level deep. Edits
 * made through nodes, such as removing, deleting, replacing children with text or setting
 * attributes, are what Save writes back. A node whose element was replaced becomes inert, so its
 * calls do nothing. Very deep nesting and a file cut inside a UTF-8 sequence must end in a load
 * with no root, not a crash.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <pthread.h>

#include "CXML.h"
#include "CXMLNode.h"
#include "TempDir.h"

namespace
{
class XMLTest : public ::testing::Test
{
protected:
	TempDir m_dir;

	// Writes the content to that name in the test's own temporary directory, replacing any earlier
	// file, and returns the full path. The stream closes when the function returns, so the text is
	// on disk before CXML opens it.
	std::string Write(const std::string& strName, const std::string& strContent)
	{
		std::string strPath = m_dir.File(strName);
		std::ofstream file(strPath);
		file << strContent;
		return strPath;
	}

	// Reads a whole file into a string; the result is empty if the file cannot be opened.
	std::string Read(const std::string& strPath)
	{
		std::ifstream file(strPath);
		std::stringstream stream;
		stream << file.rdbuf();
		return stream.str();
	}
};
} // namespace

TEST_F(XMLTest, OnlyElementsBecomeNodesInDocumentOrder)
{
	std::string strPath =
	    Write("doc.xml",
	          "<?xml version=\"1.0\"?>\n<root>text<!-- c --><b>1</b>more<a x=\"y\"><inner/></a><!-- d --><c/></root>");
	CXML xml(strPath.c_str());
	CXMLNode* pRoot = xml.GetRootNode();
	ASSERT_NE(pRoot, nullptr);
	EXPECT_STREQ(pRoot->GetName(), "root");
	// Text, comments and the declaration are not counted: only b, a and c are children, in that
	// order.
	ASSERT_EQ(pRoot->GetChildCount(), 3u);
	EXPECT_STREQ(pRoot->GetNode(0)->GetName(), "b");
	EXPECT_STREQ(pRoot->GetNode(1)->GetName(), "a");
	EXPECT_STREQ(pRoot->GetNode(2)->GetName(), "c");
	// An index past the last child gives null, not an error.
	EXPECT_EQ(pRoot->GetNode(3), nullptr);
	EXPECT_EQ(pRoot->GetNode(1)->GetChildCount(), 1u);
	EXPECT_EQ(pRoot->GetNode(1)->GetParent(), pRoot);
	EXPECT_STREQ(pRoot->GetNode(1)->GetAttribute("x"), "y");
	EXPECT_EQ(pRoot->GetNode(1)->GetAttribute("z"), nullptr);
}

TEST_F(XMLTest, FindNodeIsExactAndShallow)
{
	std::string strPath = Write("doc.xml", "<root><A>upper</A><b><a>deep</a></b></root>");
	CXML xml(strPath.c_str());
	CXMLNode* pRoot = xml.GetRootNode();
	ASSERT_NE(pRoot, nullptr);
	// Lookup is case-sensitive and looks only at direct children. "a" exists only inside b, and
	// "A" differs in case.
	EXPECT_EQ(pRoot->FindNode("a"), nullptr);
	ASSERT_NE(pRoot->FindNode("A"), nullptr);
	EXPECT_STREQ(pRoot->FindNode("A")->GetValue(), "upper");
}

TEST_F(XMLTest, GetValueIsNullWithoutLeadingText)
{
	std::string strPath = Write("doc.xml", "<root><empty/><nested><x>1</x>after</nested><text>hi</text></root>");
	CXML xml(strPath.c_str());
	CXMLNode* pRoot = xml.GetRootNode();
	ASSERT_NE(pRoot, nullptr);
	// GetValue is null for an element with no text. It is also null for an element whose first
	// child is an element, even when text follows that child.
	EXPECT_EQ(pRoot->FindNode("empty")->GetValue(), nullptr);
	EXPECT_EQ(pRoot->FindNode("nested")->GetValue(), nullptr);
	EXPECT_STREQ(pRoot->FindNode("text")->GetValue(), "hi");
}

TEST_F(XMLTest, MissingOrMalformedFileHasNoRootAndSaveCreatesIt)
{
	std::string strBroken = Write("broken.xml", "<root><unclosed></root>");
	CXML broken(strBroken.c_str());
	// A single unclosed element makes the whole load fail; no partial tree is kept.
	EXPECT_EQ(broken.GetRootNode(), nullptr);

	std::string strMissing = m_dir.File("new.xml");
	CXML xml(strMissing.c_str());
	EXPECT_EQ(xml.GetRootNode(), nullptr);
	// For a path that does not exist yet, CreateRootNode starts a new document and Save creates
	// the file.
	CXMLNode* pRoot = xml.CreateRootNode("settings");
	ASSERT_NE(pRoot, nullptr);
	pRoot->CreateSubNode("port")->SetValue("27015");
	ASSERT_TRUE(xml.Save());

	CXML reloaded(strMissing.c_str());
	ASSERT_NE(reloaded.GetRootNode(), nullptr);
	EXPECT_STREQ(reloaded.GetRootNode()->GetName(), "settings");
	EXPECT_STREQ(reloaded.GetRootNode()->FindNode("port")->GetValue(), "27015");
}

TEST_F(XMLTest, CreateRootNodeRenamesAnExistingRoot)
{
	std::string strPath = Write("doc.xml", "<config><a>1</a></config>");
	CXML xml(strPath.c_str());
	CXMLNode* pOld = xml.GetRootNode();
	CXMLNode* pRoot = xml.CreateRootNode("settings");
	// When a root already exists, CreateRootNode renames it and returns the same node with its
	// children.
	EXPECT_EQ(pRoot, pOld);
	EXPECT_STREQ(pRoot->GetName(), "settings");
	EXPECT_EQ(pRoot->GetChildCount(), 1u);
}

TEST_F(XMLTest, RemoveChildKeepsElementButDeleteRemovesIt)
{
	std::string strPath = Write("doc.xml", "<root><keep>1</keep><gone>2</gone></root>");
	{
		CXML xml(strPath.c_str());
		CXMLNode* pRoot = xml.GetRootNode();
		CXMLNode* pKeep = pRoot->FindNode("keep");
		// RemoveChild drops the node from the child count, yet the file saved below still holds
		// <keep>1</keep>. Deleting a node, by contrast, removes its element from the document too.
		pRoot->RemoveChild(pKeep);
		EXPECT_EQ(pRoot->GetChildCount(), 1u);
		delete pRoot->FindNode("gone");
		EXPECT_EQ(pRoot->GetChildCount(), 0u);
		ASSERT_TRUE(xml.Save());
	}
	std::string strSaved = Read(strPath);
	EXPECT_NE(strSaved.find("<keep>1</keep>"), std::string::npos) << strSaved;
	EXPECT_EQ(strSaved.find("gone"), std::string::npos) << strSaved;
}

TEST_F(XMLTest, SetValueReplacesChildrenAndLeavesTheirNodesInert)
{
	std::string strPath = Write("doc.xml", "<root><list><item>a</item><item>b</item></list></root>");
	CXML xml(strPath.c_str());
	CXMLNode* pList = xml.GetRootNode()->FindNode("list");
	CXMLNode* pItem = pList->GetNode(0);
	ASSERT_NE(pItem, nullptr);

	// Setting text on an element that has children removes those children.
	pList->SetValue("plain");
	EXPECT_EQ(pList->GetChildCount(), 0u);
	EXPECT_STREQ(pList->GetValue(), "plain");
	// A holder of the old child node (a script) must not reach a freed element.
	EXPECT_FALSE(pItem->IsValid());
	EXPECT_EQ(pItem->GetName(), nullptr);
	EXPECT_EQ(pItem->GetValue(), nullptr);
	EXPECT_EQ(pItem->CreateSubNode("x"), nullptr);
	// Calls on the inert node do nothing. This SetValue must not reach the document, and the saved
	// file below shows no item.
	pItem->SetValue("ignored");

	ASSERT_TRUE(xml.Save());
	std::string strSaved = Read(strPath);
	EXPECT_NE(strSaved.find("<list>plain</list>"), std::string::npos) << strSaved;
	EXPECT_EQ(strSaved.find("item"), std::string::npos) << strSaved;
}

TEST_F(XMLTest, AttributesAndNewNodesAreSaved)
{
	std::string strPath = m_dir.File("bans.xml");
	{
		CXML xml(strPath.c_str());
		CXMLNode* pRoot = xml.CreateRootNode("bans");
		CXMLNode* pBan = pRoot->CreateSubNode("ban");
		pBan->SetAttribute("serial", "ABC");
		pBan->SetAttribute("serial", "DEF");
		// The second SetAttribute replaces the first one. '%' and XML special characters in the
		// value come back unchanged after a reload.
		pBan->SetValue("100%s <&>");
		ASSERT_TRUE(xml.Save());
	}
	CXML xml(strPath.c_str());
	CXMLNode* pBan = xml.GetRootNode()->FindNode("ban");
	ASSERT_NE(pBan, nullptr);
	EXPECT_STREQ(pBan->GetAttribute("serial"), "DEF");
	EXPECT_STREQ(pBan->GetValue(), "100%s <&>");
}

TEST_F(XMLTest, DeletingTheRootEmptiesTheDocument)
{
	std::string strPath = Write("doc.xml", "<root><a/></root>");
	CXML xml(strPath.c_str());
	// Deleting the root node leaves the document without a root. CreateRootNode then makes a new,
	// empty root instead of renaming an old one.
	delete xml.GetRootNode();
	EXPECT_EQ(xml.GetRootNode(), nullptr);
	ASSERT_NE(xml.CreateRootNode("fresh"), nullptr);
	EXPECT_EQ(xml.GetRootNode()->GetChildCount(), 0u);
}

namespace
{
// One nesting case: the file text, whether it should load, and the child count expected under the
// root.
struct SNestingCase
{
	const char* szName;
	std::string strContent;
	bool bLoads;
	unsigned int uiRootChildren;
};

// Wraps strInner in iDepth nested <a> elements; for example, Nested(2, "x") is "<a><a>x</a></a>".
std::string Nested(int iDepth, const std::string& strInner = "")
{
	std::string strText;
	for (int i = 0; i < iDepth; ++i)
		strText += "<a>";
	strText += strInner;
	for (int i = 0; i < iDepth; ++i)
		strText += "</a>";
	return strText;
}

// Input and results of one load on the small-stack thread. The thread writes them, and the test
// reads them after pthread_join.
struct SLoadJob
{
	std::string strPath;
	bool bLoaded = false;
	unsigned int uiRootChildren = 0;
};

void* LoadOnSmallStack(void* pArgument)
{
	SLoadJob* pJob = (SLoadJob*)pArgument;
	CXML xml(pJob->strPath.c_str());
	// Only the load result and the child count leave the thread; the CXML is destroyed when this
	// function returns.
	pJob->bLoaded = xml.GetRootNode() != nullptr;
	pJob->uiRootChildren = pJob->bLoaded ? xml.GetRootNode()->GetChildCount() : 0;
	return nullptr;
}
} // namespace

// Deeply nested elements used to overflow the stack inside the XML parser (a 100000-deep
// config.xml, bans.xml or meta.xml killed the server at start-up). The loads run on a
// thread with a small stack, where the old code already crashed at a few thousand levels.
TEST_F(XMLTest, DeepNestingIsRefusedWithoutCrashing)
{
	std::string strWide = "<r>";
	for (int i = 0; i < 3000; ++i)
		strWide += "<ban serial=\"x\"/>";
	strWide += "</r>";
	// The depth limit is 256: Nested(256) loads with its single child, and Nested(257) fails. The
	// decoy case puts closing tags inside a comment and "/>" inside an attribute value, and
	// neither may be taken as structure. The wide case shows that 3000 siblings at shallow depth
	// load fine.
	const SNestingCase cases[] = {
	    {"deep", Nested(5000), false, 0},
	    {"deep inside comment decoys", "<r><!-- </a></a></a> -->" + Nested(5000, "<b x=\"/>\"/>") + "</r>", false, 0},
	    {"deep and unterminated", std::string("<r>") + Nested(5000).substr(0, 15000), false, 0},
	    {"at the limit", Nested(256), true, 1},
	    {"one past the limit", Nested(257), false, 0},
	    {"wide, shallow", strWide, true, 3000},
	};
	for (const SNestingCase& test : cases)
	{
		SCOPED_TRACE(test.szName);
		SLoadJob job;
		job.strPath = Write("nested.xml", test.strContent);

		pthread_attr_t attributes;
		ASSERT_EQ(pthread_attr_init(&attributes), 0);
		// A 256 KiB stack: parsing whose stack use grows with depth would overflow here on the
		// 5000-level cases.
		ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
		pthread_t thread;
		ASSERT_EQ(pthread_create(&thread, &attributes, LoadOnSmallStack, &job), 0);
		pthread_attr_destroy(&attributes);
		// Joining before reading job makes the loading thread's writes visible to this thread.
		pthread_join(thread, nullptr);

		EXPECT_EQ(job.bLoaded, test.bLoads);
		EXPECT_EQ(job.uiRootChildren, test.uiRootChildren);
	}
}

// The parser steps over a whole UTF-8 sequence at once: a file ending in a cut-off
// sequence made it read past the end of its buffer (seen with valgrind). It must end in
// a clean failure, and a complete sequence at the same place still loads.
TEST_F(XMLTest, FileEndingInsideAUTF8SequenceFailsCleanly)
{
	// Three contents stop partway through a multi-byte sequence and must fail to load. The last
	// one completes the sequence and closes the element, so it must load.
	const struct
	{
		const char* szContent;
		bool bLoads;
	} cases[] = {
	    {"<?xml version=\"1.0\"?><a>x\xF0", false},
	    {"<?xml version=\"1.0\"?><a>x\xE2\x82", false},
	    {"\xEF\xBB\xBF<a>\xC3", false},
	    {"<?xml version=\"1.0\"?><a>x\xE2\x82\xAC</a>", true},
	};
	for (const auto& test : cases)
	{
		SCOPED_TRACE(test.szContent);
		std::string strPath = Write("utf8.xml", test.szContent);
		CXML xml(strPath.c_str());
		EXPECT_EQ(xml.GetRootNode() != nullptr, test.bLoads);
	}
}
