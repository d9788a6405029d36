// CSquirrelArguments: an ordered list of script values that owns every value in it.
//
// Wire encoding of a list: a count, then that many values (CSquirrelArgument.h):
//   0 to 127         one byte n
//   128 to 32639     u16 n + 32640 (first byte 0x80 to 0xFE)
//   32640 or more    the byte 255, then u32 n
// Multi-byte numbers are most significant byte first, as RakNet's BitStream
// writes them on this host.
#pragma once

#include <list>

#include "Scripting/CSquirrelArgument.h"

class CSquirrelArguments : public std::list<CSquirrelArgument*>
{
public:
	CSquirrelArguments();
	// Captures every stack value from idx up to the top, in stack order; values of
	// kinds that cannot be captured are left out.
	CSquirrelArguments(SQVM* pVM, int idx);
	// Decodes a list; on malformed input the list keeps what was decoded before
	// the fault (use Deserialise directly to learn about the fault).
	CSquirrelArguments(RakNet::BitStream* pBitStream);
	CSquirrelArguments(const CSquirrelArguments& other);
	CSquirrelArguments& operator=(const CSquirrelArguments& other);
	~CSquirrelArguments();

	void push(int iValue);
	// Stored bit for bit as a 32-bit integer.
	void push(unsigned int uiValue);
	void push(bool bValue);
	void push(float fValue);
	void push(const char* szValue);
	void push(const String& strValue);
	void push();
	void push(const CSquirrelArgument& value);
	void push(const CSquirrelArguments& list, bool bIsArray);
	void push(CSquirrelArguments* pList, bool bIsArray);
	void pushUserPointer(void* pUserPointer);
	void pushObject(SQVM* pVM, const HSQOBJECT& object);
	// Appends each value in order, each as push(value) would: an EntityId goes in as an
	// integer, a text as a string. Events are raised with their values this way.
	template <typename... T> void pushEach(const T&... values) { (push(values), ...); }
	// Captures one stack value and appends it; on failure appends nothing, false.
	bool captureFromStack(SQVM* pVM, int idx);
	bool captureFromStack(SQVM* pVM, int idx, int iDepth);
	// Pushes every value in list order, after making room for them on the machine's
	// stack; false, with nothing pushed, when the stack cannot grow (inside a metamethod).
	bool push_to_vm(SQVM* pVM) const;

	// Removes the first value and returns it; null when the list is empty.
	CSquirrelArgument pop();
	// Frees all values and empties the list.
	void reset();

	void Serialise(RakNet::BitStream* pBitStream) const;
	// Appends the decoded values. False on malformed input; the values decoded
	// before the fault stay appended, and the caller must ignore the message.
	bool Deserialise(RakNet::BitStream* pBitStream);
	// Deserialise producing at most uiMaxValues values at every depth together (an array
	// or table counts as one, and so does each value in it). False also when the list
	// holds more; *pbTooMany (when given) then says so.
	bool DeserialiseAtMost(RakNet::BitStream* pBitStream, uint32_t uiMaxValues, bool* pbTooMany = nullptr);
	// pBudget null: no bound on the values.
	bool Deserialise(RakNet::BitStream* pBitStream, int iDepth, SDecodeBudget* pBudget);
	// The value count of the encoded list at the read position, without consuming it,
	// so a receiver can refuse an oversized list before decoding it. False when even
	// the count is cut short.
	static bool PeekCount(RakNet::BitStream* pBitStream, uint32_t* puiCount);
};
