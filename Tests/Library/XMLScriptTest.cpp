// The script class "xml" in the real server: files in the resource's "scriptfiles",
// node handles, and handles that must not be trusted.
#include <gtest/gtest.h>

#include "CXML.h"
#include "LibraryServer.h"

namespace
{
// Builds a new document, reports each member's result, and saves. It then tries handles that
// belong to another document, to dropped children or to a collected document, calls members on
// objects that are not xml documents, tries a path that leaves the folder, has two objects share
// one file, and loads a file the test wrote beforehand.
const char* s_szScript = R"NUT(
local x = xml("new.xml");
R("typeof", typeof x);
R("root_before", x.getRootNode());
local root = x.createRootNode("root");
R("root_type", typeof root);
R("root_again", x.createRootNode("other"));
R("root_name", x.getNodeName(x.getRootNode()));
local child = x.createNode(root, "child");
R("child_type", typeof child);
R("set_attr", x.setNodeAttribute(child, "a", "1"));
R("get_attr", x.getNodeAttribute(child, "a"));
R("get_attr_absent", x.getNodeAttribute(child, "missing"));
R("value_empty", x.getNodeValue(child));
local grand = x.createNode(child, "grand");
R("find_child", x.findNode(root, "child") == child);
R("find_grand_from_root", x.findNode(root, "grand"));
R("find_case", x.findNode(root, "Child"));
x.createNode(root, "child");
R("find_first", x.findNode(root, "child") == child);
R("set_value_leaf", x.setNodeValue(grand, "text"));
R("get_value", x.getNodeValue(grand));
R("rename", x.setNodeName(grand, "renamed"));
R("renamed", x.getNodeName(grand));
R("save", x.save());

// Handles that this document must refuse.
local other = xml("other.xml");
local otherRoot = other.createRootNode("o");
R("foreign_handle", x.getNodeName(otherRoot));
R("foreign_create", x.createNode(otherRoot, "n"));
// SetValue drops the child elements: their old handles stop working.
local parent = x.createNode(root, "parent");
local dropped = x.createNode(parent, "dropped");
R("set_value_parent", x.setNodeValue(parent, "flat"));
R("dropped_handle", x.getNodeName(dropped));
R("dropped_create", x.createNode(dropped, "n"));
// A released document's handles.
local gone = xml("gone.xml");
local goneRoot = gone.createRootNode("g");
gone = null;
collectgarbage();
R("released_handle", x.getNodeName(goneRoot));
// Members called on something that is no xml object.
R("wrong_this", x.getRootNode.call(other.getRootNode()) == false);
local db = sqlite("x.db");
R("sqlite_this", x.save.call(db));

// Confinement and two objects on one file.
local esc = xml("../../escape.xml");
esc.createRootNode("e");
R("escape_save", esc.save());
local a = xml("same.xml");
local b = xml("same.xml");
a.createRootNode("A");
b.createRootNode("B");
R("save_a", a.save());
R("save_b", b.save());

// An existing file keeps its root.
local loaded = xml("existing.xml");
R("loaded_root", loaded.getNodeName(loaded.getRootNode()));
R("loaded_create_root", loaded.createRootNode("replaced"));
R("loaded_root_after", loaded.getNodeName(loaded.getRootNode()));
R("loaded_value", loaded.getNodeValue(loaded.findNode(loaded.getRootNode(), "item")));
R("save_subdir", xml("nodir/file.xml").save());
R("done", true);
)NUT";
}

// Runs the script, checks every reported value, and then reads the saved files back with CXML
// directly to confirm what actually reached disk.
TEST(XMLScript, DocumentsNodesAndHandles)
{
	LibraryServer server;
	ASSERT_TRUE(server.AddScript("lib", LibraryServer::Reporting(s_szScript)));
	// Written before Start so that xml("existing.xml") loads it instead of making a new document.
	server.WriteFile("resources/lib/scriptfiles/existing.xml", "<data><item>hello</item></data>");
	ASSERT_TRUE(server.Start()) << server.Output();
	ASSERT_TRUE(server.WaitForOutput("R:done=true")) << server.Output();
	auto results = server.Results();

	// "find_grand_from_root" and "find_case" show that findNode looks only at direct children and
	// matches names with case counted. "find_first" shows that it returns the first match. A
	// missing attribute or value reads as null, not false. A second createRootNode is refused,
	// even on a loaded file. "wrong_this" calls getRootNode on a node handle and expects false.
	// Nothing in the test makes a "nodir" folder, so that save fails.
	const std::pair<const char*, const char*> expected[] = {
	    {"typeof", "xml"},
	    {"root_before", "false"},
	    {"root_type", "userdata"},
	    {"root_again", "false"},
	    {"root_name", "root"},
	    {"child_type", "userdata"},
	    {"set_attr", "true"},
	    {"get_attr", "1"},
	    {"get_attr_absent", "null"},
	    {"value_empty", "null"},
	    {"find_child", "true"},
	    {"find_grand_from_root", "false"},
	    {"find_case", "false"},
	    {"find_first", "true"},
	    {"set_value_leaf", "true"},
	    {"get_value", "text"},
	    {"rename", "true"},
	    {"renamed", "renamed"},
	    {"save", "true"},
	    {"foreign_handle", "false"},
	    {"foreign_create", "false"},
	    {"set_value_parent", "true"},
	    {"dropped_handle", "false"},
	    {"dropped_create", "false"},
	    {"released_handle", "false"},
	    {"wrong_this", "true"},
	    {"sqlite_this", "false"},
	    {"escape_save", "true"},
	    {"save_a", "true"},
	    {"save_b", "true"},
	    {"loaded_root", "data"},
	    {"loaded_create_root", "false"},
	    {"loaded_root_after", "data"},
	    {"loaded_value", "hello"},
	    {"save_subdir", "false"},
	};

	for (const auto& e : expected)
		EXPECT_EQ(results[e.first], e.second) << "key " << e.first;

	// The saved document, read back from the resource's scriptfiles folder.
	CXML saved(server.Path("resources/lib/scriptfiles/new.xml").c_str());
	// Asserted first because the checks below dereference the root.
	ASSERT_NE(saved.GetRootNode(), nullptr);
	EXPECT_STREQ(saved.GetRootNode()->GetName(), "root");
	// FindNode on CXMLNode returns null when there is no match, which the ASSERT relies on before
	// reading the attribute.
	CXMLNode* pChild = saved.GetRootNode()->FindNode("child");
	ASSERT_NE(pChild, nullptr);
	EXPECT_STREQ(pChild->GetAttribute("a"), "1");
	ASSERT_NE(pChild->FindNode("renamed"), nullptr);
	EXPECT_STREQ(pChild->FindNode("renamed")->GetValue(), "text");
	// Nothing after save reached the file.
	EXPECT_EQ(saved.GetRootNode()->FindNode("parent"), nullptr);

	// The "../../" in the script's path is dropped, so the file lands in scriptfiles and neither
	// folder above it gets a copy.
	EXPECT_TRUE(server.FileExists("resources/lib/scriptfiles/escape.xml"));
	EXPECT_FALSE(server.FileExists("escape.xml"));
	EXPECT_FALSE(server.FileExists("resources/escape.xml"));

	// The later save decides the content of a file two objects opened.
	CXML same(server.Path("resources/lib/scriptfiles/same.xml").c_str());
	ASSERT_NE(same.GetRootNode(), nullptr);
	// b saved after a, so b's root "B" replaced a's root "A" in the file.
	EXPECT_STREQ(same.GetRootNode()->GetName(), "B");
}

namespace
{
// Listing and removing children of a loaded document; every handle in a removed subtree
// is refused afterwards, whatever member it is given to.
const char* s_szChildrenScript = R"NUT(
local x = xml("list.xml");
local root = x.getRootNode();
function names(parent)
{
	local out = "";
	foreach(node in x.getChildNodes(parent))
		out += (out.len() ? "," : "") + x.getNodeName(node);
	return out;
}
R("children", names(root));
R("kind", typeof x.getChildNodes(root) + " " + typeof x.getChildNodes(root)[0]);
R("leaf", x.getChildNodes(x.findNode(root, "c")).len());
local b = x.getChildNodes(root)[1];
R("same_handle", b == x.findNode(root, "b"));
local inner = x.getChildNodes(b)[0];
local deeper = x.createNode(inner, "deeper");
R("remove", x.removeNode(b));
R("children_after", names(root));
foreach(i, gone in [b, inner, deeper])
{
	R("name_" + i, x.getNodeName(gone));
	R("create_" + i, x.createNode(gone, "n"));
	R("children_" + i, x.getChildNodes(gone));
	R("remove_" + i, x.removeNode(gone));
	R("attr_" + i, x.setNodeAttribute(gone, "k", "v"));
	R("value_" + i, x.setNodeValue(gone, "v"));
}
x.createNode(root, "d");
R("children_added", names(root));
// Removing in a loop: the usual way to clear a list.
foreach(node in x.getChildNodes(root))
	if(x.getNodeName(node) == "a")
		x.removeNode(node);
R("children_filtered", names(root));
R("save", x.save());
local oldRoot = root;
R("remove_root", x.removeNode(root));
R("root_after", x.getRootNode());
R("old_root", x.getNodeName(oldRoot));
local newRoot = x.createRootNode("fresh");
R("new_root", x.getNodeName(newRoot) + " " + x.getChildNodes(newRoot).len());
R("stale_root", x.getChildNodes(oldRoot));
local other = xml("other.xml");
R("foreign", other.removeNode(newRoot));
R("done", true);
)NUT";
} // namespace

// Loads a prepared file, lists and removes children, checks every member against handles from a
// removed subtree, saves, and then checks the saved text.
TEST(XMLScript, ChildNodesAndRemoval)
{
	LibraryServer server;
	ASSERT_TRUE(server.AddScript("lib", LibraryServer::Reporting(s_szChildrenScript)));
	// Holds two "a" elements, a text node and a comment among the elements, so the listing can be
	// seen to skip anything that is not an element.
	server.WriteFile("resources/lib/scriptfiles/list.xml",
	                 "<list><a/>text<b><inner><x/></inner></b><!-- note --><c>v</c><a k=\"2\"/></list>");
	ASSERT_TRUE(server.Start()) << server.Output();
	ASSERT_TRUE(server.WaitForOutput("R:done=true")) << server.Output();
	auto results = server.Results();

	// "children_filtered" is "c,d" because the foreach walks an array taken before any removal, so
	// both "a" elements go. The root is removed after the save, so the file keeps "list".
	// "new_root" shows that a fresh root can follow a removed one, and "stale_root" shows that the
	// old root's handle stays refused.
	std::vector<std::pair<std::string, std::string>> expected = {
	    // Elements only (no text, no comments), in document order.
	    {"children", "a,b,c,a"},       {"kind", "array userdata"},   {"leaf", "0"},
	    {"same_handle", "true"},       {"remove", "true"},           {"children_after", "a,c,a"},
	    {"children_added", "a,c,a,d"}, {"children_filtered", "c,d"}, {"save", "true"},
	    {"remove_root", "true"},       {"root_after", "false"},      {"old_root", "false"},
	    {"new_root", "fresh 0"},       {"stale_root", "false"},      {"foreign", "false"},
	};
	// Three removed handles (b, inner, deeper) times six members add 18 keys, and every one of
	// them must be false.
	for (int i = 0; i < 3; i++)
		for (const char* szMember : {"name_", "create_", "children_", "remove_", "attr_", "value_"})
			expected.push_back({szMember + std::to_string(i), "false"});

	for (const auto& e : expected)
		EXPECT_EQ(results[e.first], e.second) << "key " << e.first;

	// The file holds what was saved: the removed subtree and the first a are gone, the
	// text and the comment around them stay.
	std::string strSaved = server.ReadFile("resources/lib/scriptfiles/list.xml");
	EXPECT_EQ(strSaved.find("<b>"), std::string::npos) << strSaved;
	EXPECT_EQ(strSaved.find("inner"), std::string::npos) << strSaved;
	// No "<a" at all means both "a" elements are gone from the file, not only the first.
	EXPECT_EQ(strSaved.find("<a"), std::string::npos) << strSaved;
	EXPECT_NE(strSaved.find("<c>v</c>"), std::string::npos) << strSaved;
	// The saved text writes an empty element with a space before "/>".
	EXPECT_NE(strSaved.find("<d />"), std::string::npos) << strSaved;
	// getChildNodes skips the comment, but removing its siblings does not drop it from the file.
	EXPECT_NE(strSaved.find("note"), std::string::npos) << strSaved;
}
