/*
 * Keeps a tree of CXMLNode objects parallel to the TinyXML elements of a CXML document: BuildTree
 * creates one object per child element, and each constructor appends itself to its parent's
 * m_Children. When an element leaves the tree (SetValue, Remove, the destructor or a reload),
 * Orphan nulls m_pNode in that node and every node below and hands them to the document's orphan
 * list, so they stay allocated but inert, and every accessor checks m_pNode first. Removing the
 * root element also clears the document's m_pRootNode and m_pNode.
 */
#include "CXMLNode.h"

#include <algorithm>
#include <cstring>

#include <tinyxml.h>

#include "CXML.h"

// Only the root is built with an explicit document; children take their parent's.
CXMLNode::CXMLNode(TiXmlElement* pElement, CXMLNode* pParent, CXML* pDocument)
    : m_pNode(pElement), m_pParent(pParent), m_pDocument(pDocument)
{
	if (pParent)
	{
		if (!m_pDocument)
			m_pDocument = pParent->m_pDocument;
		pParent->AddChild(this);
	}
}

CXMLNode::~CXMLNode()
{
	// A user may delete a node that had become inert; the document must not free it again.
	if (m_pDocument && !m_pNode)
		m_pDocument->RemoveOrphan(this);

	// Children go inert first, since removing this element below frees their elements too.
	for (CXMLNode* pChild : m_Children)
		pChild->Orphan();
	m_Children.clear();

	if (m_pParent)
		m_pParent->RemoveChild(this);
	m_pParent = nullptr;

	if (m_pNode)
	{
		// Clearing these lets CreateRootNode build a fresh root afterwards.
		if (m_pDocument && m_pDocument->m_pRootNode == m_pNode)
		{
			m_pDocument->m_pRootNode = nullptr;
			m_pDocument->m_pNode = nullptr;
		}
		TiXmlNode* pParentElement = m_pNode->Parent();
		if (pParentElement)
			pParentElement->RemoveChild(m_pNode);
		else
			delete m_pNode;
		m_pNode = nullptr;
	}
}

// Clearing m_Children before returning keeps a later destructor or Orphan of this node from
// reaching the children again.
void CXMLNode::Orphan()
{
	for (CXMLNode* pChild : m_Children)
		pChild->Orphan();
	m_Children.clear();
	m_pNode = nullptr;
	m_pParent = nullptr;
	if (m_pDocument)
		m_pDocument->AddOrphan(this);
}

// Only element children get node objects; text and comments are skipped, so GetNode(0) is the
// first child element.
void CXMLNode::BuildTree()
{
	if (!m_pNode)
		return;
	for (TiXmlElement* pElement = m_pNode->FirstChildElement(); pElement; pElement = pElement->NextSiblingElement())
	{
		CXMLNode* pChild = new CXMLNode(pElement, this);
		pChild->BuildTree();
	}
}

const char* CXMLNode::GetName()
{
	return m_pNode ? m_pNode->Value() : nullptr;
}

void CXMLNode::SetName(const char* szName)
{
	if (m_pNode && szName)
		m_pNode->SetValue(szName);
}

const char* CXMLNode::GetValue()
{
	if (!m_pNode)
		return nullptr;
	TiXmlNode* pFirst = m_pNode->FirstChild();
	// For <a>hi<b/></a> this gives "hi"; for <a><b/>hi</a> the first child is an element, so null.
	if (!pFirst || !pFirst->ToText())
		return nullptr;
	return pFirst->Value();
}

void CXMLNode::SetValue(const char* szValue)
{
	if (!m_pNode)
		return;
	// The child elements go with their text; their node objects become inert
	// so that a holder of one (a script) never reaches a freed element.
	for (CXMLNode* pChild : m_Children)
		pChild->Orphan();
	m_Children.clear();
	m_pNode->Clear();
	m_pNode->LinkEndChild(new TiXmlText(szValue ? szValue : ""));
}

const char* CXMLNode::GetAttribute(const char* szName)
{
	if (!m_pNode || !szName)
		return nullptr;
	return m_pNode->Attribute(szName);
}

void CXMLNode::SetAttribute(const char* szName, const char* szValue)
{
	if (!m_pNode || !szName)
		return;
	// A null value stores an empty attribute rather than removing it.
	m_pNode->SetAttribute(szName, szValue ? szValue : "");
}

CXMLNode* CXMLNode::CreateSubNode(const char* szName)
{
	if (!m_pNode || !szName)
		return nullptr;
	TiXmlElement* pElement = new TiXmlElement(szName);
	m_pNode->LinkEndChild(pElement);
	return new CXMLNode(pElement, this);
}

CXMLNode* CXMLNode::FindNode(const char* szName)
{
	if (!szName)
		return nullptr;
	for (CXMLNode* pChild : m_Children)
	{
		const char* szChildName = pChild->GetName();
		if (szChildName && strcmp(szChildName, szName) == 0)
			return pChild;
	}
	return nullptr;
}

CXMLNode* CXMLNode::GetNode(unsigned int uiIndex)
{
	if (uiIndex >= m_Children.size())
		return nullptr;
	return m_Children[uiIndex];
}

void CXMLNode::Remove()
{
	if (!m_pNode)
		return;

	// Kept because Orphan below nulls m_pNode.
	TiXmlElement* pElement = m_pNode;

	if (m_pDocument && m_pDocument->m_pNode == this)
	{
		m_pDocument->m_pNode = nullptr;
		m_pDocument->m_pRootNode = nullptr;
	}

	// Unlinked first, because Orphan clears m_pParent and would leave the node listed under its
	// parent.
	if (m_pParent)
		m_pParent->RemoveChild(this);

	Orphan();

	// TinyXML frees a removed child with everything below it.
	TiXmlNode* pParentElement = pElement->Parent();
	if (pParentElement)
		pParentElement->RemoveChild(pElement);
	else
		delete pElement;
}

void CXMLNode::AddChild(CXMLNode* pChild)
{
	// Duplicates are not checked; a null child is ignored.
	if (pChild)
		m_Children.push_back(pChild);
}

void CXMLNode::RemoveChild(CXMLNode* pChild)
{
	// Only the first match is erased.
	auto it = std::find(m_Children.begin(), m_Children.end(), pChild);
	if (it != m_Children.end())
		m_Children.erase(it);
}
