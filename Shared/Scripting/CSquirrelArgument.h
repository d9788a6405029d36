// CSquirrelArgument: one script value held outside any script machine.
//
// Kinds: null, integer (32-bit), bool, float, string (owned String, may hold NUL
// bytes), array and table (owned CSquirrelArguments; a table is the flat list key 1,
// value 1, key 2, value 2, ...), function (script or native closure), instance and
// any other machine object kept by reference, and user pointer.
//
// Function, instance and other object values hold a counted Squirrel reference
// (SQObjectPtr) so the object lives as long as the value; when its machine closes
// the reference is dropped and the value pushes null. Such a value is only pushed
// into its own machine: pushed into another machine it becomes null.
//
// Wire encoding (Serialise/Deserialise) works on a RakNet BitStream at its current
// bit position; see CSquirrelArguments.h for the list form.
#pragma once

#include <cstdint>

#include <squirrel.h>

#include "CString.h"
#include "Scripting/CSquirrelObject.h"

namespace RakNet
{
class BitStream;
}

class CSquirrelArguments;

// How many more values (at every depth, containers included) a decode may produce. A
// decode that would pass it fails with bExceeded set, so a receiver can bound what one
// message costs in memory whatever its nesting.
struct SDecodeBudget
{
	uint32_t uiValuesLeft;
	bool bExceeded;
};

// Wire type codes of one value.
enum eSquirrelArgumentCode
{
	SQARG_CODE_NULL = 1,
	SQARG_CODE_UINT8 = 2,      // 240 to 495: u8 value - 240
	SQARG_CODE_NEG_UINT8 = 3,  // -254 to 0: u8 -value
	SQARG_CODE_UINT16 = 4,     // 496 to 66031: u16 value - 496
	SQARG_CODE_NEG_UINT16 = 5, // -65535 to -255: u16 -value
	SQARG_CODE_INT32 = 6,
	SQARG_CODE_TRUE = 7,
	SQARG_CODE_FALSE = 8,
	SQARG_CODE_FLOAT = 9,
	SQARG_CODE_STRING8 = 10,
	SQARG_CODE_STRING16 = 11,
	SQARG_CODE_STRING32 = 12,
	SQARG_CODE_TABLE = 13,
	SQARG_CODE_ARRAY = 14,
	SQARG_CODE_SMALL_INT = 16 // 16 to 255: the value is code - 16 (0 to 239)
};

// Deepest nesting of arrays/tables that is captured from a machine or decoded from
// the network. Deeper (or self-referencing) containers are refused instead of
// recursing without end on the native stack.
#define SQARG_MAX_DEPTH 32

class CSquirrelArgument
{
public:
	SQObjectType type;
	union
	{
		int i;
		bool b;
		float f;
		String* str;
		CSquirrelArguments* pArray;
		SQObjectPtr* pObject; // closures, native closures, instances, other objects
		void* pUserPointer;
	} data;

	// The plain kinds are built inline: every event raise and result makes some.
	CSquirrelArgument() : type(OT_NULL) { data.pUserPointer = nullptr; }
	CSquirrelArgument(int iValue) : type(OT_INTEGER) { data.i = iValue; }
	// Stored bit for bit as a 32-bit integer.
	CSquirrelArgument(unsigned int uiValue) : type(OT_INTEGER) { data.i = (int)uiValue; }
	CSquirrelArgument(bool bValue) : type(OT_BOOL)
	{
		data.pUserPointer = nullptr;
		data.b = bValue;
	}
	CSquirrelArgument(float fValue) : type(OT_FLOAT)
	{
		data.pUserPointer = nullptr;
		data.f = fValue;
	}
	CSquirrelArgument(const char* szValue);
	CSquirrelArgument(const String& strValue);
	// Takes ownership of pValue.
	CSquirrelArgument(String* pValue);
	// Deep copy of the list (array when bIsArray, otherwise table).
	CSquirrelArgument(const CSquirrelArguments& list, bool bIsArray);
	// Takes ownership of the list.
	CSquirrelArgument(CSquirrelArguments* pList, bool bIsArray);
	// Conversion from a script object of pVM: as SetFromStackResult.
	CSquirrelArgument(SQVM* pVM, const HSQOBJECT& object);
	CSquirrelArgument(void* pUserPointer) : type(OT_USERPOINTER) { data.pUserPointer = pUserPointer; }
	// Decodes one value; a failed decode leaves null (see Deserialise).
	CSquirrelArgument(RakNet::BitStream* pBitStream);
	CSquirrelArgument(const CSquirrelArgument& other);
	CSquirrelArgument& operator=(const CSquirrelArgument& other);
	// Takes the other's value without a copy; the other is left null.
	CSquirrelArgument(CSquirrelArgument&& other) noexcept : type(other.type), data(other.data)
	{
		other.type = OT_NULL;
		other.data.pUserPointer = nullptr;
	}
	CSquirrelArgument& operator=(CSquirrelArgument&& other) noexcept
	{
		if (this == &other)
			return *this;
		// Taken first: other may be nested inside this value, which reset frees.
		SQObjectType takenType = other.type;
		auto takenData = other.data;
		other.type = OT_NULL;
		other.data.pUserPointer = nullptr;
		if (!OwnsNothing(type))
			reset();
		type = takenType;
		data = takenData;
		return *this;
	}
	// Values of the kinds that own nothing (numbers, bools, null, user pointers) are
	// destroyed without a call: events and results pass through here many times a second.
	~CSquirrelArgument()
	{
		if (!OwnsNothing(type))
			reset();
	}

	SQObjectType GetType() const { return type; }
	bool IsNull() const { return type == OT_NULL; }

	// The integer when the kind is integer, otherwise 0 (a bool true reads as 0).
	int GetInteger() const { return type == OT_INTEGER ? data.i : 0; }
	// The bool when the kind is bool, otherwise false.
	bool GetBool() const;
	// The float when the kind is float (an integer is converted), otherwise 0.
	float GetFloat() const;
	// The text when the kind is string, otherwise null.
	const char* GetString() const;
	const String* GetStringObject() const { return type == OT_STRING ? data.str : nullptr; }
	// The list when the kind is array or table, otherwise null.
	CSquirrelArguments* GetArray() const;
	// The object reference of function/instance/other object values, otherwise null.
	const SQObjectPtr* GetObject() const;
	void* GetUserPointer() const { return type == OT_USERPOINTER ? data.pUserPointer : nullptr; }

	void SetNull();
	void SetInteger(int iValue);
	void SetBool(bool bValue);
	void SetFloat(float fValue);
	// Copies the text unchanged.
	void SetString(const char* szValue);
	void SetString(const String& strValue);
	// Take ownership of the list.
	void SetArray(CSquirrelArguments* pList);
	void SetTable(CSquirrelArguments* pList);
	// Holds pVM's object by counted reference under the object's own kind
	// (not for arrays and tables, which are always values: those become null).
	void SetObject(SQVM* pVM, const HSQOBJECT& object);

	// Replaces this value with a deep copy of the other.
	void set(const CSquirrelArgument& other);
	// Frees owned contents and becomes null.
	void reset();

	// Pushes the value onto pVM's stack (always exactly one slot; the caller makes
	// room for that slot, nested levels make their own); true. False, with null
	// pushed, when an array or table finds no room (inside a metamethod).
	bool push(SQVM* pVM) const
	{
		switch (type)
		{
			case OT_INTEGER:
				sq_pushinteger(pVM, data.i);
				return true;
			case OT_FLOAT:
				sq_pushfloat(pVM, data.f);
				return true;
			case OT_STRING:
			{
				const std::string& strText = data.str->GetStdString();
				sq_pushstring(pVM, strText.data(), (SQInteger)strText.size());
				return true;
			}
			default:
				return PushOther(pVM);
		}
	}
	// Captures the stack value at idx: null, bool, integer, float, string (up to its
	// first NUL byte), array, table, closure and native closure. False for any other
	// kind and for containers nested deeper than SQARG_MAX_DEPTH; the stack is left
	// as it was either way. Integers keep their low 32 bits (script integers are
	// 64-bit here, the value model is 32-bit).
	bool captureFromStack(SQVM* pVM, int idx);
	// Converts any stack value (used for call results): by value where
	// captureFromStack can capture it; an array or table holding values without a
	// captured form is converted leaving those out; instances, classes and other
	// objects are held by reference.
	void SetFromStackResult(SQVM* pVM, int idx)
	{
		// A call's result is mostly a number, a bool or null: read whole from its handle.
		HSQOBJECT object;
		sq_getstackobj(pVM, idx, &object);
		if (!SetScalar(object))
			SetFromStackObject(pVM, idx);
	}

	// Writes the value's wire encoding. Instances and user pointers have none: they
	// are written as null and an error is logged once per occurrence.
	void Serialise(RakNet::BitStream* pBitStream) const;
	// Reads one value. False on malformed input (type code 0 or 15, a length or
	// count past the end, a table with an odd entry count, nesting deeper than
	// SQARG_MAX_DEPTH); the value is then null and the rest of the message must be
	// ignored. Never reads past the end of the stream.
	bool Deserialise(RakNet::BitStream* pBitStream);

	// Internal form with the current nesting depth; bLenient leaves out elements
	// and pairs without a captured form instead of failing.
	// pBudget null: no bound on the values.
	bool captureFromStack(SQVM* pVM, int idx, int iDepth, bool bLenient);
	bool Deserialise(RakNet::BitStream* pBitStream, int iDepth, SDecodeBudget* pBudget);

private:
	// Null, integer, bool, float and user pointer are exactly the kinds Squirrel does not
	// count references of; every other kind holds a String, a list or an object reference.
	static bool OwnsNothing(SQObjectType kind) { return !ISREFCOUNTED(kind); }
	// push for the other kinds (null, bool, user pointer, containers, objects).
	bool PushOther(SQVM* pVM) const;
	// push for arrays and tables.
	bool PushContainer(SQVM* pVM) const;
	// SetFromStackResult for the kinds an object handle carries whole (null, bool,
	// integer, float), read as captureFromStack reads them through the getters; false for
	// every other kind, with nothing changed.
	bool SetScalar(const HSQOBJECT& object)
	{
		switch (object._type)
		{
			case OT_NULL:
				if (!OwnsNothing(type))
					reset();
				type = OT_NULL;
				data.pUserPointer = nullptr;
				return true;
			case OT_BOOL:
				if (!OwnsNothing(type))
					reset();
				type = OT_BOOL;
				data.pUserPointer = nullptr;
				data.b = object._unVal.nInteger != 0;
				return true;
			case OT_INTEGER:
				if (!OwnsNothing(type))
					reset();
				type = OT_INTEGER;
				data.pUserPointer = nullptr;
				data.i = (int)(uint32_t)(uint64_t)object._unVal.nInteger;
				return true;
			case OT_FLOAT:
				if (!OwnsNothing(type))
					reset();
				type = OT_FLOAT;
				data.pUserPointer = nullptr;
				data.f = (float)object._unVal.fFloat;
				return true;
			default:
				return false;
		}
	}
	// SetFromStackResult for the other kinds.
	void SetFromStackObject(SQVM* pVM, int idx);
};

// The integer encoding chooser, exposed for tests and tools: the wire code the
// writer uses for iValue.
unsigned char SquirrelArgumentIntegerCode(int iValue);
