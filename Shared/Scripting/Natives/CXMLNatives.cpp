#include "Scripting/Natives/CXMLNatives.h"

#include <memory>
#include <optional>
#include <unordered_set>

#include "CXML.h"
#include "CXMLNode.h"
#include "Scripting/CScriptInstances.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CSquirrel.h"
#include "Scripting/ScriptBinder.h"
#include "SharedUtility.h"

namespace
{
// One "xml" object: its document, and the set of node handles this document can
// honour. Node handles are plain pointers in the script's hands, so every member
// checks a handle against this set before it touches it: a handle of another
// document, of a released one or a made-up number is never dereferenced.
struct SXMLDocument
{
	String strPath;
	std::unique_ptr<CXML> pXML;
	std::unordered_set<CXMLNode*> liveNodes;
	// SetValue drops the child elements of a node; the set is then rebuilt lazily.
	bool bNodesDirty = true;
};

typedef CScriptInstances<SXMLDocument> CDocuments;

void CollectNodes(CXMLNode* pNode, std::unordered_set<CXMLNode*>& nodes)
{
	if (!pNode || !pNode->IsValid())
		return;

	nodes.insert(pNode);

	for (CXMLNode* pChild : pNode->GetChildren())
		CollectNodes(pChild, nodes);
}

bool IsLiveNode(SXMLDocument* pDocument, CXMLNode* pNode)
{
	if (!pNode)
		return false;

	if (pDocument->bNodesDirty)
	{
		pDocument->liveNodes.clear();
		CollectNodes(pDocument->pXML->GetRootNode(), pDocument->liveNodes);
		pDocument->bNodesDirty = false;
	}

	return pDocument->liveNodes.count(pNode) != 0 && pNode->IsValid();
}

// A node argument: a handle of a live node of the receiver's document.
struct SNode
{
	SXMLDocument* pDocument;
	CXMLNode* pNode;
};

// The handle of a node for the script; false for none.
std::optional<CSquirrelArgument> NodeHandle(CXMLNode* pNode)
{
	if (!pNode)
		return std::nullopt;
	return CSquirrelArgument((void*)pNode);
}
} // namespace

template <> struct ScriptReceiver<SXMLDocument>
{
	static constexpr bool bDeclared = true;
	static SXMLDocument* Get(CScriptNative& native) { return CDocuments::Get(native); }
};

// A node handle ("p") is taken only when it names a live node of the receiver's
// document: a handle of another document, of a released one or a made-up number
// fails the read and is never dereferenced.
template <> struct ScriptBinding::Argument<SNode>
{
	static constexpr const char* szMask = "p";
	static constexpr int iCount = 1;
	using Storage = SNode;
	static const SNode& Get(Storage& node) { return node; }
	static bool Read(CScriptNative& native, Storage& node)
	{
		SQUserPointer pHandle = nullptr;
		node.pDocument = CDocuments::Get(native);
		if (!node.pDocument || !native.ReadUserPointer(pHandle))
			return false;
		node.pNode = (CXMLNode*)pHandle;
		return IsLiveNode(node.pDocument, node.pNode);
	}
};

namespace
{
// constructor(name): opens "resources/<resource>/scriptfiles/<name>"; a missing or
// malformed file gives an empty document that a later save creates.
bool Construct(CScriptNative& native, const String& strName)
{
	CSquirrel* pScript = native.GetScript();
	if (!pScript)
		return false;

	String strPath = SharedUtility::GetFileNameForScriptFile(strName.Get(), pScript->GetPath().Get(), "", 0);

	if (strPath.IsEmpty())
		return false;

	SXMLDocument* pDocument = new SXMLDocument;
	pDocument->strPath = strPath;
	pDocument->pXML.reset(new CXML(pDocument->strPath.Get()));

	// Calling the constructor again on a live object replaces its document.
	return CDocuments::Attach(native, pDocument);
}

const char* TypeOf()
{
	return "xml";
}

// save(): true when the document was written
bool Save(SXMLDocument* pDocument)
{
	return pDocument->pXML->Save();
}

// createRootNode(name): false when the document has a root already
std::optional<CSquirrelArgument> CreateRootNode(SXMLDocument* pDocument, const String& strName)
{
	if (pDocument->pXML->GetRootNode())
		return std::nullopt;

	CXMLNode* pRoot = pDocument->pXML->CreateRootNode(strName.Get());
	pDocument->bNodesDirty = true;
	return NodeHandle(pRoot);
}

std::optional<CSquirrelArgument> GetRootNode(SXMLDocument* pDocument)
{
	return NodeHandle(pDocument->pXML->GetRootNode());
}

// createNode(parent, name): a new last child of the parent
std::optional<CSquirrelArgument> CreateNode(const SNode& parent, const String& strName)
{
	CXMLNode* pNode = parent.pNode->CreateSubNode(strName.Get());

	if (pNode && !parent.pDocument->bNodesDirty)
		parent.pDocument->liveNodes.insert(pNode);

	return NodeHandle(pNode);
}

// findNode(parent, name): the first direct child of that name
std::optional<CSquirrelArgument> FindNode(const SNode& parent, const String& strName)
{
	return NodeHandle(parent.pNode->FindNode(strName.Get()));
}

void SetNodeName(const SNode& node, const String& strName)
{
	node.pNode->SetName(strName.Get());
}

std::optional<const char*> GetNodeName(const SNode& node)
{
	const char* szName = node.pNode->GetName();
	if (!szName)
		return std::nullopt;
	return szName;
}

// setNodeValue(node, text): replaces everything below the element by the text
void SetNodeValue(const SNode& node, const String& strValue)
{
	// The child elements leave the document: their handles must stop working.
	if (node.pNode->GetChildCount() > 0)
		node.pDocument->bNodesDirty = true;

	node.pNode->SetValue(strValue.Get());
}

// getChildNodes(node): the handles of the node's child elements, in document order
CSquirrelArgument GetChildNodes(const SNode& node)
{
	CSquirrelArguments children;
	for (CXMLNode* pChild : node.pNode->GetChildren())
		children.push(CSquirrelArgument((void*)pChild));
	return CSquirrelArgument(children, true);
}

// removeNode(node): takes the element and everything below it out of the document;
// its handle and every handle below it are refused from then on.
void RemoveNode(const SNode& node)
{
	node.pNode->Remove();
	node.pDocument->bNodesDirty = true;
}

// A text of the document; null when there is none.
CSquirrelArgument TextOrNull(const char* szValue)
{
	return szValue ? CSquirrelArgument(szValue) : CSquirrelArgument();
}

// getNodeValue(node): the element's text; null when it has none
CSquirrelArgument GetNodeValue(const SNode& node)
{
	return TextOrNull(node.pNode->GetValue());
}

// setNodeAttribute(node, name, value): adds or replaces
void SetNodeAttribute(const SNode& node, const String& strName, const String& strValue)
{
	node.pNode->SetAttribute(strName.Get(), strValue.Get());
}

// getNodeAttribute(node, name): the value; null when the attribute is absent
CSquirrelArgument GetNodeAttribute(const SNode& node, const String& strName)
{
	return TextOrNull(node.pNode->GetAttribute(strName.Get()));
}

ScriptClassMemberDecl __xml_members[] = {ScriptMember<&TypeOf>("_typeof"),
                                         ScriptMember<&Construct>("constructor"),
                                         ScriptMember<&Save>("save"),
                                         ScriptMember<&CreateRootNode>("createRootNode"),
                                         ScriptMember<&GetRootNode>("getRootNode"),
                                         ScriptMember<&CreateNode>("createNode"),
                                         ScriptMember<&FindNode>("findNode"),
                                         ScriptMember<&SetNodeName>("setNodeName"),
                                         ScriptMember<&GetNodeName>("getNodeName"),
                                         ScriptMember<&SetNodeValue>("setNodeValue"),
                                         ScriptMember<&GetNodeValue>("getNodeValue"),
                                         ScriptMember<&SetNodeAttribute>("setNodeAttribute"),
                                         ScriptMember<&GetNodeAttribute>("getNodeAttribute"),
                                         ScriptMember<&GetChildNodes>("getChildNodes"),
                                         ScriptMember<&RemoveNode>("removeNode"),
                                         {nullptr, nullptr, 0, nullptr}};

SquirrelClassDecl __xml_decl = {"xml", nullptr, __xml_members};
} // namespace

void CXMLNatives::Register(CScriptingManager* pManager)
{
	pManager->NewClass(&__xml_decl);
}
