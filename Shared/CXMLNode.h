// CXMLNode: one element of a CXML document.
//
// The owning CXML holds every node object of its document and frees them all
// when it is destroyed. A node whose element leaves the document (its parent's
// SetValue, or deleting an ancestor) stays a valid but inert object until the
// CXML is destroyed: every getter then returns null / 0 and setters do nothing.
#pragma once

#include <vector>

class CXML;
class TiXmlElement;

class CXMLNode
{
	friend class CXML;

public:
	// Appends itself to pParent's children when a parent is given; a node without
	// parent (the root) names its document explicitly.
	CXMLNode(TiXmlElement* pElement, CXMLNode* pParent, CXML* pDocument = nullptr);
	// Deleting a node removes its element, with everything below, from the
	// document; its child node objects become inert.
	~CXMLNode();

	const char* GetName();
	void SetName(const char* szName);
	// The text of the first child when that child is text; null otherwise.
	const char* GetValue();
	// Replaces everything below the element with one text child.
	void SetValue(const char* szValue);
	// Null when absent.
	const char* GetAttribute(const char* szName);
	void SetAttribute(const char* szName, const char* szValue);

	CXMLNode* CreateSubNode(const char* szName);
	// First direct child with exactly this tag name, or null.
	CXMLNode* FindNode(const char* szName);
	CXMLNode* GetNode(unsigned int uiIndex);
	TiXmlElement* GetNode() { return m_pNode; }
	unsigned int GetChildCount() { return (unsigned int)m_Children.size(); }
	std::vector<CXMLNode*> GetChildren() { return m_Children; }
	void AddChild(CXMLNode* pChild);
	// Drops the node from the list only; its element stays in the document.
	void RemoveChild(CXMLNode* pChild);
	// Takes the element, with everything below it, out of the document (the root too:
	// the document then has none). This node and every node below become inert and stay
	// owned by the document until it is destroyed, so their addresses are not reused
	// meanwhile and a holder of one (a script's handle) can still be told it is gone.
	void Remove();
	CXMLNode* GetParent() { return m_pParent; }
	bool IsValid() const { return m_pNode != nullptr; }

private:
	TiXmlElement* m_pNode;
	CXMLNode* m_pParent;
	std::vector<CXMLNode*> m_Children;
	CXML* m_pDocument;

	// Detaches this node and everything below from the tree and from their
	// elements, and hands the objects to the document to free later.
	void Orphan();
	void BuildTree();
};
