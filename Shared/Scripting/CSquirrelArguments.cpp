/*
 * Holds an ordered list of owned CSquirrelArgument pointers, used for call arguments, results and
 * the contents of arrays and tables. Values enter through the push helpers, by capturing a run of
 * stack slots, or by decoding, and they leave through push_to_vm, pop or Serialise. The list owns
 * every element and frees it in reset, which the destructor and assignment call. On the wire a
 * list is a count prefix followed by each value's own encoding.
 */
#include "Scripting/CSquirrelArguments.h"

#include <cstdint>

#include "BitStream.h"

CSquirrelArguments::CSquirrelArguments() {}

CSquirrelArguments::CSquirrelArguments(SQVM* pVM, int idx)
{
	SQInteger iTop = sq_gettop(pVM);
	// Captures every slot from idx up to the top; slots with no captured form are skipped, so the
	// list can be shorter than the range.
	for (SQInteger i = idx; i <= iTop; ++i)
		captureFromStack(pVM, (int)i);
}

CSquirrelArguments::CSquirrelArguments(RakNet::BitStream* pBitStream)
{
	Deserialise(pBitStream);
}

CSquirrelArguments::CSquirrelArguments(const CSquirrelArguments& other) : std::list<CSquirrelArgument*>()
{
	for (const CSquirrelArgument* pValue : other)
		push_back(new CSquirrelArgument(*pValue));
}

CSquirrelArguments& CSquirrelArguments::operator=(const CSquirrelArguments& other)
{
	if (this != &other)
	{
		// Copied before reset because other may be nested inside this list; splice then moves the
		// copied pointers without copying them again.
		CSquirrelArguments copy(other);
		reset();
		splice(end(), copy);
	}
	return *this;
}

CSquirrelArguments::~CSquirrelArguments()
{
	reset();
}

void CSquirrelArguments::push(int iValue)
{
	push_back(new CSquirrelArgument(iValue));
}

void CSquirrelArguments::push(unsigned int uiValue)
{
	push_back(new CSquirrelArgument(uiValue));
}

void CSquirrelArguments::push(bool bValue)
{
	push_back(new CSquirrelArgument(bValue));
}

void CSquirrelArguments::push(float fValue)
{
	push_back(new CSquirrelArgument(fValue));
}

void CSquirrelArguments::push(const char* szValue)
{
	push_back(new CSquirrelArgument(szValue));
}

void CSquirrelArguments::push(const String& strValue)
{
	push_back(new CSquirrelArgument(strValue));
}

void CSquirrelArguments::push()
{
	push_back(new CSquirrelArgument());
}

void CSquirrelArguments::push(const CSquirrelArgument& value)
{
	push_back(new CSquirrelArgument(value));
}

void CSquirrelArguments::push(const CSquirrelArguments& list, bool bIsArray)
{
	push_back(new CSquirrelArgument(list, bIsArray));
}

void CSquirrelArguments::push(CSquirrelArguments* pList, bool bIsArray)
{
	push_back(new CSquirrelArgument(pList, bIsArray));
}

void CSquirrelArguments::pushUserPointer(void* pUserPointer)
{
	push_back(new CSquirrelArgument(pUserPointer));
}

void CSquirrelArguments::pushObject(SQVM* pVM, const HSQOBJECT& object)
{
	CSquirrelArgument* pValue = new CSquirrelArgument();
	pValue->SetObject(pVM, object);
	push_back(pValue);
}

bool CSquirrelArguments::captureFromStack(SQVM* pVM, int idx)
{
	return captureFromStack(pVM, idx, 0);
}

bool CSquirrelArguments::captureFromStack(SQVM* pVM, int idx, int iDepth)
{
	CSquirrelArgument* pValue = new CSquirrelArgument();
	// Strict capture at the given depth; a failed value is freed and nothing is appended.
	if (!pValue->captureFromStack(pVM, idx, iDepth, false))
	{
		delete pValue;
		return false;
	}
	push_back(pValue);
	return true;
}

bool CSquirrelArguments::push_to_vm(SQVM* pVM) const
{
	// The interpreter's push does not grow the stack: room for every value first (a
	// container makes room for its own contents as it is pushed).
	if (SQ_FAILED(sq_reservestack(pVM, (SQInteger)size())))
		return false;
	for (const CSquirrelArgument* pValue : *this)
		pValue->push(pVM);
	return true;
}

CSquirrelArgument CSquirrelArguments::pop()
{
	// An empty list yields null; otherwise the front value is copied out before its heap object is
	// freed.
	if (empty())
		return CSquirrelArgument();

	CSquirrelArgument* pValue = front();
	pop_front();
	CSquirrelArgument value(*pValue);
	delete pValue;
	return value;
}

void CSquirrelArguments::reset()
{
	for (CSquirrelArgument* pValue : *this)
		delete pValue;
	clear();
}

void CSquirrelArguments::Serialise(RakNet::BitStream* pBitStream) const
{
	size_t sCount = size();
	// Counts under 128 take one byte, counts up to 32639 take two, and anything larger takes the
	// marker 255 followed by 32 bits; ReadCount undoes this.
	if (sCount < 128)
	{
		pBitStream->Write((uint8_t)sCount);
	}
	else if (sCount < 32640)
	{
		pBitStream->Write((uint16_t)(sCount + 32640));
	}
	else
	{
		pBitStream->Write((uint8_t)255);
		pBitStream->Write((uint32_t)sCount);
	}

	for (const CSquirrelArgument* pValue : *this)
		pValue->Serialise(pBitStream);
}

bool CSquirrelArguments::Deserialise(RakNet::BitStream* pBitStream)
{
	return Deserialise(pBitStream, 0, nullptr);
}

bool CSquirrelArguments::DeserialiseAtMost(RakNet::BitStream* pBitStream, uint32_t uiMaxValues, bool* pbTooMany)
{
	// Bounds the total values at every depth; pbTooMany separates a budget failure from malformed
	// input.
	SDecodeBudget budget{uiMaxValues, false};
	bool bDecoded = Deserialise(pBitStream, 0, &budget);
	if (pbTooMany)
		*pbTooMany = budget.bExceeded;
	return bDecoded;
}

static bool ReadCount(RakNet::BitStream* pBitStream, uint32_t* puiCount)
{
	uint8_t ucFirst = 0;
	if (!pBitStream->Read(ucFirst))
		return false;

	if (ucFirst < 128)
	{
		*puiCount = ucFirst;
	}
	else if (ucFirst == 255)
	{
		if (!pBitStream->Read(*puiCount))
			return false;
	}
	else
	{
		uint8_t ucSecond = 0;
		if (!pBitStream->Read(ucSecond))
			return false;
		*puiCount = ((uint32_t)ucFirst * 256 + ucSecond) - 32640;
	}
	return true;
}

bool CSquirrelArguments::PeekCount(RakNet::BitStream* pBitStream, uint32_t* puiCount)
{
	RakNet::BitSize_t readOffset = pBitStream->GetReadOffset();
	bool bRead = ReadCount(pBitStream, puiCount);
	// The offset is restored even when the read fails, so the stream is left as it was.
	pBitStream->SetReadOffset(readOffset);
	return bRead;
}

bool CSquirrelArguments::Deserialise(RakNet::BitStream* pBitStream, int iDepth, SDecodeBudget* pBudget)
{
	uint32_t uiCount = 0;
	if (!ReadCount(pBitStream, &uiCount))
		return false;

	// Every value takes at least one byte: a count beyond what is left is a lie.
	if ((uint64_t)uiCount * 8 > (uint64_t)pBitStream->GetNumberOfUnreadBits())
		return false;

	for (uint32_t i = 0; i < uiCount; ++i)
	{
		CSquirrelArgument* pValue = new CSquirrelArgument();
		// Elements decode at the depth passed in, which the enclosing container has already
		// raised, and all share one budget.
		if (!pValue->Deserialise(pBitStream, iDepth, pBudget))
		{
			delete pValue;
			return false;
		}
		push_back(pValue);
	}
	return true;
}
