// CXML: one XML file held in memory, with a tree of CXMLNode objects mirroring
// its elements. The CXML owns every node of its document.
#pragma once

#include <string>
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
	// later Save creates the file. GetLoadError then says why.
	bool Load();
	// Replaces the file whole or not at all (see CXML.cpp); false, with an "[error]"
	// line naming the file, when it could not be written.
	bool Save();
	// Why the last Load failed: "line 3: Error reading end tag." or "No such file or
	// directory"; empty after a successful Load.
	String GetLoadError() const;
	// Creates the root element when there is none; in every case names it szName.
	CXMLNode* CreateRootNode(const char* szName);
	CXMLNode* GetRootNode() { return m_pNode; }
	void SetFileName(const char* szFileName);
	TiXmlDocument* GetDocument() { return &m_document; }

private:
	TiXmlDocument m_document;
	TiXmlElement* m_pRootNode;
	CXMLNode* m_pNode;
	String m_strFileName;
	std::vector<CXMLNode*> m_orphans;
	int m_iErrorLine;
	bool m_bErrorAtEnd;
	std::string m_strError;
	bool m_bSaveErrorLogged;

	void AddOrphan(CXMLNode* pNode) { m_orphans.push_back(pNode); }
	void RemoveOrphan(CXMLNode* pNode);
	void ReleaseTree();

	CXML(const CXML&) = delete;
	CXML& operator=(const CXML&) = delete;
};
