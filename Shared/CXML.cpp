#include "CXML.h"

#include <cstdio>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// TinyXML parses, frees and prints nested elements by recursion, a few hundred bytes
// of stack per level: a file of some 30000 nested elements overflowed the stack and
// killed the process. Files nested deeper than this are refused; none of ours come near.
#define XML_MAX_NESTING 256
// Stack given to a parse per '<' in the file (no element can be deeper than the number
// of '<'): several times what TinyXML needs per level.
#define XML_STACK_PER_LEVEL 1024

namespace
{
	struct SParseJob
	{
		TiXmlDocument* pDocument;
		const char* szText;
		bool bLoaded;
	};

	// The depth of the deepest node, walked without recursion.
	size_t TreeDepth(TiXmlNode* pRoot)
	{
		size_t sMax = 0;
		size_t sDepth = 0;
		TiXmlNode* pNode = pRoot->FirstChild();
		if(pNode)
			sDepth = 1;
		while(pNode)
		{
			if(sDepth > sMax)
				sMax = sDepth;
			if(pNode->FirstChild())
			{
				pNode = pNode->FirstChild();
				++sDepth;
				continue;
			}
			while(pNode && pNode != pRoot && !pNode->NextSibling())
			{
				pNode = pNode->Parent();
				--sDepth;
			}
			pNode = (pNode && pNode != pRoot) ? pNode->NextSibling() : nullptr;
		}
		return sMax;
	}

	// Parses the text; a failed or too deeply nested document is cleared here, on the
	// same (large enough) stack, since freeing it recurses as deep as parsing did.
	void* ParseJob(void* pArgument)
	{
		SParseJob* pJob = (SParseJob*)pArgument;
		pJob->pDocument->Clear();
		pJob->pDocument->Parse(pJob->szText);
		pJob->bLoaded = !pJob->pDocument->Error() && TreeDepth(pJob->pDocument) <= XML_MAX_NESTING;
		if(!pJob->bLoaded)
			pJob->pDocument->Clear();
		return nullptr;
	}

	// The file's text as TinyXML's own LoadFile prepares it (every CR LF and lone CR
	// becomes LF), followed by a few zero bytes: TinyXML steps over a whole UTF-8
	// sequence at once, so a file ending in a cut-off sequence made it read past the end
	// of its buffer into the heap. With the padding the step lands on a zero and stops.
	bool ReadText(const char* szFileName, std::string* pstrText, size_t* psOpeners)
	{
		FILE* pFile = fopen(szFileName, "rb");
		if(!pFile)
			return false;
		std::string strRaw;
		char szBuffer[8192];
		size_t sRead;
		while((sRead = fread(szBuffer, 1, sizeof(szBuffer), pFile)) > 0)
			strRaw.append(szBuffer, sRead);
		fclose(pFile);

		pstrText->clear();
		pstrText->reserve(strRaw.size() + 4);
		size_t sOpeners = 0;
		for(size_t i = 0; i < strRaw.size(); ++i)
		{
			char c = strRaw[i];
			if(c == '\r')
			{
				c = '\n';
				if(i + 1 < strRaw.size() && strRaw[i + 1] == '\n')
					++i;
			}
			sOpeners += (c == '<');
			*pstrText += c;
		}
		pstrText->append(4, '\0');
		*psOpeners = sOpeners;
		return true;
	}

	// Loads the document with a stack that any nesting the file can hold fits on: small
	// files on the caller's stack, others on a thread whose stack is reserved (address
	// space only, pages are used as touched) for as many levels as the file has '<'.
	bool LoadDocument(TiXmlDocument* pDocument, const char* szFileName)
	{
		std::string strText;
		size_t sOpeners = 0;
		if(!ReadText(szFileName, &strText, &sOpeners))
			return false;
		SParseJob job = { pDocument, strText.c_str(), false };
		if(sOpeners <= XML_MAX_NESTING)
		{
			ParseJob(&job);
			return job.bLoaded;
		}

		size_t sPage = (size_t)sysconf(_SC_PAGESIZE);
		size_t sStack = ((sOpeners + 64) * XML_STACK_PER_LEVEL + sPage - 1) / sPage * sPage + sPage;
		void* pStack = mmap(nullptr, sStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
		if(pStack == MAP_FAILED)
			return false;
		// The lowest page stays a guard.
		mprotect(pStack, sPage, PROT_NONE);

		pthread_attr_t attributes;
		pthread_t thread;
		bool bRan = pthread_attr_init(&attributes) == 0;
		if(bRan)
		{
			bRan = pthread_attr_setstack(&attributes, pStack, sStack) == 0
				&& pthread_create(&thread, &attributes, ParseJob, &job) == 0;
			pthread_attr_destroy(&attributes);
			if(bRan)
				pthread_join(thread, nullptr);
		}
		munmap(pStack, sStack);
		return bRan && job.bLoaded;
	}
}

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
	if(!LoadDocument(&m_document, m_strFileName.Get()))
	{
		// A failed parse may leave a partial tree (already cleared); start from an
		// empty document that still remembers the file name for a later Save.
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
