#include "CXML.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CLogFile.h"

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
	int iErrorLine;
	bool bAtEnd;
	std::string strError;
};

// The depth of the deepest node, walked without recursion.
size_t TreeDepth(TiXmlNode* pRoot)
{
	size_t sMax = 0;
	size_t sDepth = 0;
	TiXmlNode* pNode = pRoot->FirstChild();
	if (pNode)
		sDepth = 1;
	while (pNode)
	{
		if (sDepth > sMax)
			sMax = sDepth;
		if (pNode->FirstChild())
		{
			pNode = pNode->FirstChild();
			++sDepth;
			continue;
		}
		while (pNode && pNode != pRoot && !pNode->NextSibling())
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
	if (pJob->pDocument->Error())
	{
		pJob->iErrorLine = pJob->pDocument->ErrorRow();
		pJob->strError = pJob->pDocument->ErrorDesc();
		// TinyXML gives no place for an error it meets at the end of the text (an
		// element cut off by a kill): that is the file's last line.
		if (pJob->iErrorLine <= 0)
		{
			const char* szLast = pJob->szText + strlen(pJob->szText);
			while (szLast > pJob->szText && (szLast[-1] == '\n' || szLast[-1] == ' ' || szLast[-1] == '\t'))
				--szLast;
			pJob->iErrorLine = 1 + (int)std::count(pJob->szText, szLast, '\n');
			pJob->bAtEnd = true;
			if (szLast == pJob->szText)
				pJob->strError = "the file is empty";
		}
	}
	else if (TreeDepth(pJob->pDocument) > XML_MAX_NESTING)
		pJob->strError = "elements are nested more than " + std::to_string(XML_MAX_NESTING) + " levels deep";
	else if (!pJob->pDocument->FirstChildElement())
		pJob->strError = "the document has no root element";
	pJob->bLoaded = pJob->strError.empty();
	if (!pJob->bLoaded)
		pJob->pDocument->Clear();
	return nullptr;
}

// The file's text as TinyXML's own LoadFile prepares it (every CR LF and lone CR
// becomes LF), followed by a few zero bytes: TinyXML steps over a whole UTF-8
// sequence at once, so a file ending in a cut-off sequence made it read past the end
// of its buffer into the heap. With the padding the step lands on a zero and stops.
bool ReadText(const char* szFileName, std::string* pstrText, size_t* psOpeners, std::string* pstrError)
{
	FILE* pFile = fopen(szFileName, "rb");
	if (!pFile)
	{
		*pstrError = strerror(errno);
		return false;
	}
	std::string strRaw;
	char szBuffer[8192];
	size_t sRead;
	while ((sRead = fread(szBuffer, 1, sizeof(szBuffer), pFile)) > 0)
		strRaw.append(szBuffer, sRead);
	bool bReadError = ferror(pFile) != 0;
	int iError = errno;
	fclose(pFile);
	if (bReadError)
	{
		*pstrError = strerror(iError);
		return false;
	}

	pstrText->clear();
	pstrText->reserve(strRaw.size() + 4);
	size_t sOpeners = 0;
	for (size_t i = 0; i < strRaw.size(); ++i)
	{
		char c = strRaw[i];
		if (c == '\r')
		{
			c = '\n';
			if (i + 1 < strRaw.size() && strRaw[i + 1] == '\n')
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
bool LoadDocument(TiXmlDocument* pDocument, const char* szFileName, int* piErrorLine, bool* pbAtEnd,
                  std::string* pstrError)
{
	std::string strText;
	size_t sOpeners = 0;
	*piErrorLine = 0;
	if (!ReadText(szFileName, &strText, &sOpeners, pstrError))
		return false;
	SParseJob job = {pDocument, strText.c_str(), false, 0, false, std::string()};
	if (sOpeners <= XML_MAX_NESTING)
	{
		ParseJob(&job);
		*piErrorLine = job.iErrorLine;
		*pbAtEnd = job.bAtEnd;
		*pstrError = job.strError;
		return job.bLoaded;
	}

	size_t sPage = (size_t)sysconf(_SC_PAGESIZE);
	size_t sStack = ((sOpeners + 64) * XML_STACK_PER_LEVEL + sPage - 1) / sPage * sPage + sPage;
	void* pStack =
	    mmap(nullptr, sStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
	if (pStack == MAP_FAILED)
	{
		*pstrError = "no memory to parse the file";
		return false;
	}
	// The lowest page stays a guard.
	mprotect(pStack, sPage, PROT_NONE);

	pthread_attr_t attributes;
	pthread_t thread;
	bool bRan = pthread_attr_init(&attributes) == 0;
	if (bRan)
	{
		bRan = pthread_attr_setstack(&attributes, pStack, sStack) == 0 &&
		       pthread_create(&thread, &attributes, ParseJob, &job) == 0;
		pthread_attr_destroy(&attributes);
		if (bRan)
			pthread_join(thread, nullptr);
	}
	munmap(pStack, sStack);
	*piErrorLine = job.iErrorLine;
	*pbAtEnd = job.bAtEnd;
	*pstrError = bRan ? job.strError : std::string("no thread to parse the file");
	return bRan && job.bLoaded;
}

// Replacing a symbolic link would cut it off from its target: write the target.
std::string ResolveLink(const std::string& strFileName)
{
	struct stat linkStat;
	if (lstat(strFileName.c_str(), &linkStat) != 0 || !S_ISLNK(linkStat.st_mode))
		return strFileName;
	char* szTarget = realpath(strFileName.c_str(), nullptr);
	if (!szTarget)
		return strFileName;
	std::string strTarget(szTarget);
	free(szTarget);
	return strTarget;
}

// Writes the document to "<file>.tmp" beside the file, flushes it to the disk, renames
// it over the file and flushes the folder, so a kill or a power cut at any moment
// leaves either the old or the new content whole. A stale "<file>.tmp" left by such a
// kill is simply overwritten by the next save. On failure the file is left as it was
// and pstrError says what failed.
bool WriteReplacing(const TiXmlDocument& document, const std::string& strFileName, std::string* pstrError)
{
	std::string strTarget = ResolveLink(strFileName);
	std::string strTemporary = strTarget + ".tmp";

	// The new file keeps the old one's permissions (a config.xml holding a password
	// may be private); they are set before anything is written.
	struct stat oldStat;
	bool bOld = stat(strTarget.c_str(), &oldStat) == 0;
	int iFile = open(strTemporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	if (iFile < 0)
	{
		*pstrError = "cannot create " + strTemporary + ": " + strerror(errno);
		return false;
	}
	if (bOld)
		fchmod(iFile, oldStat.st_mode & 07777);

	FILE* pFile = fdopen(iFile, "wb");
	if (!pFile)
	{
		*pstrError = std::string("cannot write: ") + strerror(errno);
		close(iFile);
		unlink(strTemporary.c_str());
		return false;
	}
	errno = 0;
	bool bWritten = document.SaveFile(pFile) && fflush(pFile) == 0;
	if (bWritten && fsync(iFile) != 0)
		bWritten = false;
	int iError = errno;
	if (fclose(pFile) != 0 && bWritten)
	{
		bWritten = false;
		iError = errno;
	}
	if (!bWritten)
	{
		*pstrError = std::string("cannot write ") + strTemporary + ": " + strerror(iError ? iError : EIO);
		unlink(strTemporary.c_str());
		return false;
	}

	if (rename(strTemporary.c_str(), strTarget.c_str()) != 0)
	{
		*pstrError = "cannot replace the file: " + std::string(strerror(errno));
		unlink(strTemporary.c_str());
		return false;
	}

	// The rename itself lives in the folder: without this a power cut can bring back
	// the old name pointing at the old content, or at nothing.
	size_t sSlash = strTarget.rfind('/');
	std::string strFolder = (sSlash == std::string::npos) ? "." : (sSlash == 0 ? "/" : strTarget.substr(0, sSlash));
	int iFolder = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (iFolder >= 0)
	{
		fsync(iFolder);
		close(iFolder);
	}
	return true;
}
} // namespace

CXML::CXML(const char* szFileName)
    : m_pRootNode(nullptr), m_pNode(nullptr), m_strFileName(szFileName), m_iErrorLine(0), m_bErrorAtEnd(false),
      m_bSaveErrorLogged(false)
{
	Load();
}

CXML::~CXML()
{
	ReleaseTree();
	std::vector<CXMLNode*> orphans;
	orphans.swap(m_orphans);
	for (CXMLNode* pNode : orphans)
	{
		pNode->m_pDocument = nullptr;
		delete pNode;
	}
}

void CXML::RemoveOrphan(CXMLNode* pNode)
{
	for (auto it = m_orphans.begin(); it != m_orphans.end(); ++it)
	{
		if (*it == pNode)
		{
			m_orphans.erase(it);
			return;
		}
	}
}

void CXML::ReleaseTree()
{
	// The document frees its own elements; only the node objects go here.
	if (m_pNode)
		m_pNode->Orphan();
	m_pNode = nullptr;
	m_pRootNode = nullptr;
}

bool CXML::Load()
{
	ReleaseTree();
	m_document.SetValue(m_strFileName.Get());
	m_iErrorLine = 0;
	m_bErrorAtEnd = false;
	m_strError.clear();
	if (!LoadDocument(&m_document, m_strFileName.Get(), &m_iErrorLine, &m_bErrorAtEnd, &m_strError))
	{
		// A failed parse may leave a partial tree (already cleared); start from an
		// empty document that still remembers the file name for a later Save.
		m_document.Clear();
		m_document.SetValue(m_strFileName.Get());
		return false;
	}
	m_pRootNode = m_document.FirstChildElement();
	if (!m_pRootNode)
		return false;
	m_pNode = new CXMLNode(m_pRootNode, nullptr, this);
	m_pNode->BuildTree();
	return true;
}

bool CXML::Save()
{
	std::string strError;
	if (m_strFileName.IsEmpty())
		strError = "no file name";
	else if (WriteReplacing(m_document, m_strFileName.Get(), &strError))
	{
		m_bSaveErrorLogged = false;
		return true;
	}

	// Once per failing streak of this document: a script or the ban list saving into a
	// full disk must not flood the log.
	if (!m_bSaveErrorLogged)
		CLogFile::Printf("[error] Could not save %s (%s); the file on disk was left as it was.", m_strFileName.Get(),
		                 strError.c_str());
	m_bSaveErrorLogged = true;
	return false;
}

String CXML::GetLoadError() const
{
	if (m_strError.empty())
		return String();
	if (m_iErrorLine > 0)
		return String("line %d%s: %s", m_iErrorLine, m_bErrorAtEnd ? ", at the end of the file" : "",
		              m_strError.c_str());
	return String("%s", m_strError.c_str());
}

CXMLNode* CXML::CreateRootNode(const char* szName)
{
	if (!szName)
		return m_pNode;
	if (!m_pNode)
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
