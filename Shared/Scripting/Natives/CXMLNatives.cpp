#include "Scripting/Natives/CXMLNatives.h"

#include <memory>
#include <unordered_set>

#include "CXML.h"
#include "CXMLNode.h"
#include "Scripting/CScriptInstances.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CSquirrel.h"
#include "Scripting/ScriptNative.h"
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
		if(!pNode || !pNode->IsValid())
			return;

		nodes.insert(pNode);

		for(CXMLNode* pChild : pNode->GetChildren())
			CollectNodes(pChild, nodes);
	}

	bool IsLiveNode(SXMLDocument* pDocument, CXMLNode* pNode)
	{
		if(!pNode)
			return false;

		if(pDocument->bNodesDirty)
		{
			pDocument->liveNodes.clear();
			CollectNodes(pDocument->pXML->GetRootNode(), pDocument->liveNodes);
			pDocument->bNodesDirty = false;
		}

		return pDocument->liveNodes.count(pNode) != 0 && pNode->IsValid();
	}

	SXMLDocument* GetDocument(CScriptNative& native)
	{
		return CDocuments::Get(native);
	}

	// The document of `this` and argument 1 of the node members, a handle of a live node
	// of that document; null when either is not valid. The document is handed back
	// through ppDocument for members that change it.
	CXMLNode* ReadNode(CScriptNative& native, SXMLDocument** ppDocument = nullptr)
	{
		SXMLDocument* pDocument = GetDocument(native);
		if(ppDocument)
			*ppDocument = pDocument;
		if(!pDocument)
			return nullptr;

		SQUserPointer pHandle = nullptr;

		if(native.GetType(1) != OT_USERPOINTER || SQ_FAILED(sq_getuserpointer(native.GetVM(), 2, &pHandle)))
			return nullptr;

		native.SetPosition(2);
		CXMLNode* pNode = (CXMLNode*)pHandle;
		return IsLiveNode(pDocument, pNode) ? pNode : nullptr;
	}

	SQInteger PushNode(CScriptNative& native, CXMLNode* pNode)
	{
		if(!pNode)
			return native.PushFalse();

		sq_pushuserpointer(native.GetVM(), (SQUserPointer)pNode);
		return 1;
	}

	// constructor(name): opens "resources/<resource>/scriptfiles/<name>"; a missing or
	// malformed file gives an empty document that a later save creates.
	SQInteger sq_xml_constructor(SQVM* pVM)
	{
		CScriptNative native(pVM);
		String strName;
		CSquirrel* pScript = native.GetScript();

		if(!native.Read(strName) || !pScript)
			return native.PushFalse();

		String strPath = SharedUtility::GetFileNameForScriptFile(strName.Get(), pScript->GetPath().Get(), "", 0);

		if(strPath.IsEmpty())
			return native.PushFalse();

		SXMLDocument* pDocument = new SXMLDocument;
		pDocument->strPath = strPath;
		pDocument->pXML.reset(new CXML(pDocument->strPath.Get()));

		// Calling the constructor again on a live object replaces its document.
		return native.PushBool(CDocuments::Attach(native, pDocument));
	}

	SQInteger sq_xml_typeof(SQVM* pVM)
	{
		CScriptNative native(pVM);
		return native.PushString("xml");
	}

	// save(): true when the document was written
	SQInteger sq_xml_save(SQVM* pVM)
	{
		CScriptNative native(pVM);
		SXMLDocument* pDocument = GetDocument(native);

		if(!pDocument)
			return native.PushFalse();

		return native.PushBool(pDocument->pXML->Save());
	}

	// createRootNode(name): false when the document has a root already
	SQInteger sq_xml_createRootNode(SQVM* pVM)
	{
		CScriptNative native(pVM);
		SXMLDocument* pDocument = GetDocument(native);
		String strName;

		if(!pDocument || !native.Read(strName) || pDocument->pXML->GetRootNode())
			return native.PushFalse();

		CXMLNode* pRoot = pDocument->pXML->CreateRootNode(strName.Get());
		pDocument->bNodesDirty = true;
		return PushNode(native, pRoot);
	}

	// getRootNode()
	SQInteger sq_xml_getRootNode(SQVM* pVM)
	{
		CScriptNative native(pVM);
		SXMLDocument* pDocument = GetDocument(native);

		if(!pDocument)
			return native.PushFalse();

		return PushNode(native, pDocument->pXML->GetRootNode());
	}

	// createNode(parent, name): a new last child of the parent
	SQInteger sq_xml_createNode(SQVM* pVM)
	{
		CScriptNative native(pVM);
		SXMLDocument* pDocument = nullptr;
		CXMLNode* pParent = ReadNode(native, &pDocument);
		String strName;

		if(!pParent || !native.Read(strName))
			return native.PushFalse();

		CXMLNode* pNode = pParent->CreateSubNode(strName.Get());

		if(pNode && !pDocument->bNodesDirty)
			pDocument->liveNodes.insert(pNode);

		return PushNode(native, pNode);
	}

	// findNode(parent, name): the first direct child of that name
	SQInteger sq_xml_findNode(SQVM* pVM)
	{
		CScriptNative native(pVM);
		CXMLNode* pParent = ReadNode(native);
		String strName;

		if(!pParent || !native.Read(strName))
			return native.PushFalse();

		return PushNode(native, pParent->FindNode(strName.Get()));
	}

	// setNodeName(node, name)
	SQInteger sq_xml_setNodeName(SQVM* pVM)
	{
		CScriptNative native(pVM);
		CXMLNode* pNode = ReadNode(native);
		String strName;

		if(!pNode || !native.Read(strName))
			return native.PushFalse();

		pNode->SetName(strName.Get());
		return native.PushTrue();
	}

	// getNodeName(node)
	SQInteger sq_xml_getNodeName(SQVM* pVM)
	{
		CScriptNative native(pVM);
		CXMLNode* pNode = ReadNode(native);
		const char* szName = pNode ? pNode->GetName() : nullptr;

		if(!szName)
			return native.PushFalse();

		return native.PushString(szName);
	}

	// setNodeValue(node, text): replaces everything below the element by the text
	SQInteger sq_xml_setNodeValue(SQVM* pVM)
	{
		CScriptNative native(pVM);
		SXMLDocument* pDocument = nullptr;
		CXMLNode* pNode = ReadNode(native, &pDocument);
		String strValue;

		if(!pNode || !native.Read(strValue))
			return native.PushFalse();

		// The child elements leave the document: their handles must stop working.
		if(pNode->GetChildCount() > 0)
			pDocument->bNodesDirty = true;

		pNode->SetValue(strValue.Get());
		return native.PushTrue();
	}

	// getNodeValue(node): the element's text; null when it has none
	SQInteger sq_xml_getNodeValue(SQVM* pVM)
	{
		CScriptNative native(pVM);
		CXMLNode* pNode = ReadNode(native);

		if(!pNode)
			return native.PushFalse();

		const char* szValue = pNode->GetValue();
		return szValue ? native.PushString(szValue) : native.PushNull();
	}

	// setNodeAttribute(node, name, value): adds or replaces
	SQInteger sq_xml_setNodeAttribute(SQVM* pVM)
	{
		CScriptNative native(pVM);
		CXMLNode* pNode = ReadNode(native);
		String strName;
		String strValue;

		if(!pNode || !native.Read(strName) || !native.Read(strValue))
			return native.PushFalse();

		pNode->SetAttribute(strName.Get(), strValue.Get());
		return native.PushTrue();
	}

	// getNodeAttribute(node, name): the value; null when the attribute is absent
	SQInteger sq_xml_getNodeAttribute(SQVM* pVM)
	{
		CScriptNative native(pVM);
		CXMLNode* pNode = ReadNode(native);
		String strName;

		if(!pNode || !native.Read(strName))
			return native.PushFalse();

		const char* szValue = pNode->GetAttribute(strName.Get());
		return szValue ? native.PushString(szValue) : native.PushNull();
	}

	ScriptClassMemberDecl __xml_members[] =
	{
		{ "_typeof", sq_xml_typeof, 0, nullptr },
		{ "constructor", sq_xml_constructor, 1, "s" },
		{ "save", sq_xml_save, 0, nullptr },
		{ "createRootNode", sq_xml_createRootNode, 1, "s" },
		{ "getRootNode", sq_xml_getRootNode, 0, nullptr },
		{ "createNode", sq_xml_createNode, 2, "ps" },
		{ "findNode", sq_xml_findNode, 2, "ps" },
		{ "setNodeName", sq_xml_setNodeName, 2, "ps" },
		{ "getNodeName", sq_xml_getNodeName, 1, "p" },
		{ "setNodeValue", sq_xml_setNodeValue, 2, "ps" },
		{ "getNodeValue", sq_xml_getNodeValue, 1, "p" },
		{ "setNodeAttribute", sq_xml_setNodeAttribute, 3, "pss" },
		{ "getNodeAttribute", sq_xml_getNodeAttribute, 2, "ps" },
		{ nullptr, nullptr, 0, nullptr }
	};

	SquirrelClassDecl __xml_decl = { "xml", nullptr, __xml_members };
}

void CXMLNatives::Register(CScriptingManager* pManager)
{
	pManager->NewClass(&__xml_decl);
}
