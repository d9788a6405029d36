// CXML: one XML file held in memory, with a tree of CXMLNode objects mirroring
// its elements. The CXML owns every node of its document.
#pragma once

#include <vector>

#include <tinyxml.h>

#include "CString.h"
#include "CXMLNode.h"

class CXML
{
	friend class CXMLNode;

public:
	// Remembers the file name (a copy) and loads the file.
	CXML(const char* szFileName);
	~CXML();

	// False for a missing or malformed file; the root node is then null and a
	// later Save creates the file.
	bool Load();
	bool Save();
	// Creates the root element when there is none; in every case names it szName.
	CXMLNode* CreateRootNode(const char* szName);
	CXMLNode* GetRootNode() { return m_pNode; }
	void SetFileName(const char* szFileName);
	const char* GetFileName() { return m_strFileName.Get(); }
	TiXmlDocument* GetDocument() { return &m_document; }

private:
	TiXmlDocument m_document;
	TiXmlElement* m_pRootNode;
	CXMLNode* m_pNode;
	String m_strFileName;
	std::vector<CXMLNode*> m_orphans;

	void AddOrphan(CXMLNode* pNode) { m_orphans.push_back(pNode); }
	void RemoveOrphan(CXMLNode* pNode);
	void ReleaseTree();

	CXML(const CXML&) = delete;
	CXML& operator=(const CXML&) = delete;
};
