#include "CXML.h"

CXML::CXML(const char* szFileName)
	: m_pRootNode(nullptr), m_pNode(nullptr), m_strFileName(szFileName)
{
	Load();
}

CXML::~CXML()
{
	ReleaseTree();
	std::vector<CXMLNode*> orphans;
	orphans.swap(m_orphans);
	for(CXMLNode* pNode : orphans)
	{
		pNode->m_pDocument = nullptr;
		delete pNode;
	}
}

void CXML::RemoveOrphan(CXMLNode* pNode)
{
	for(auto it = m_orphans.begin(); it != m_orphans.end(); ++it)
	{
		if(*it == pNode)
		{
			m_orphans.erase(it);
			return;
		}
	}
}

void CXML::ReleaseTree()
{
	// The document frees its own elements; only the node objects go here.
	if(m_pNode)
		m_pNode->Orphan();
	m_pNode = nullptr;
	m_pRootNode = nullptr;
}

bool CXML::Load()
{
	ReleaseTree();
	m_document.SetValue(m_strFileName.Get());
	if(!m_document.LoadFile(m_strFileName.Get()))
	{
		// A failed parse may leave a partial tree; start from an empty document
		// that still remembers the file name for a later Save.
		m_document.Clear();
		m_document.SetValue(m_strFileName.Get());
		return false;
	}
	m_pRootNode = m_document.FirstChildElement();
	if(!m_pRootNode)
		return false;
	m_pNode = new CXMLNode(m_pRootNode, nullptr, this);
	m_pNode->BuildTree();
	return true;
}

bool CXML::Save()
{
	return m_document.SaveFile(m_strFileName.Get());
}

CXMLNode* CXML::CreateRootNode(const char* szName)
{
	if(!szName)
		return m_pNode;
	if(!m_pNode)
	{
		m_pRootNode = new TiXmlElement(szName);
		m_document.LinkEndChild(m_pRootNode);
		m_pNode = new CXMLNode(m_pRootNode, nullptr, this);
	}
	m_pRootNode->SetValue(szName);
	return m_pNode;
}

void CXML::SetFileName(const char* szFileName)
{
	m_strFileName = szFileName;
	m_document.SetValue(m_strFileName.Get());
}
