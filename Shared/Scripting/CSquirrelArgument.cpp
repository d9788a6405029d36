/*
 * Converts single script values between a Squirrel machine's stack, an owned C++ form and a
 * compact wire encoding. A value is a kind tag plus a union: strings, lists and object references
 * live on the heap and are freed by reset, which every setter that replaces an owning kind calls
 * first. Capture reads the stack recursively into nested CSquirrelArguments lists up to a depth
 * cap. Push rebuilds arrays and tables level by level, reserving stack room first. Serialise and
 * Deserialise write and read a one-byte type code and a payload whose size the code selects;
 * containers delegate to the list's count-prefixed form.
 */
#include "Scripting/CSquirrelArgument.h"

#include <cstdint>
#include <cstring>

#include "BitStream.h"
#include "CLogFile.h"
#include "Scripting/CSquirrelArguments.h"

namespace
{
// One working slot per level of nesting is plenty; make sure the machine has them.
const SQInteger CAPTURE_STACK_RESERVE = 8;
// Slots one level of a pushed array or table uses: the container, a key, a value.
const SQInteger CONTAINER_PUSH_RESERVE = 3;
} // namespace

// Picks the shortest form, tried in this order: 5 gives code 21 with no payload, 300 gives UINT8
// with byte 60, 1000 gives UINT16 with 504, -100 gives NEG_UINT8 with 100, -1000 gives NEG_UINT16
// with 1000, and 100000 or anything else outside these ranges gives INT32. Zero is outside the
// first range and takes the NEG_UINT8 form with byte 0.
unsigned char SquirrelArgumentIntegerCode(int iValue)
{
	if (iValue >= 1 && iValue <= 239)
		return (unsigned char)(iValue + SQARG_CODE_SMALL_INT);
	if (iValue >= 240 && iValue <= 495)
		return SQARG_CODE_UINT8;
	if (iValue >= 496 && iValue <= 66031)
		return SQARG_CODE_UINT16;
	if (iValue <= 0 && iValue >= -254)
		return SQARG_CODE_NEG_UINT8;
	if (iValue <= -255 && iValue >= -65535)
		return SQARG_CODE_NEG_UINT16;
	return SQARG_CODE_INT32;
}

CSquirrelArgument::CSquirrelArgument(const char* szValue) : type(OT_STRING)
{
	// A null pointer becomes the empty string, so a string-kind value always points at a String.
	data.str = new String(szValue ? szValue : "");
}

CSquirrelArgument::CSquirrelArgument(const String& strValue) : type(OT_STRING)
{
	data.str = new String(strValue);
}

CSquirrelArgument::CSquirrelArgument(String* pValue) : type(OT_STRING)
{
	// Adopts pValue; a null pointer is replaced by a fresh empty String so the string kind always
	// points at an object.
	data.str = pValue ? pValue : new String();
}

CSquirrelArgument::CSquirrelArgument(const CSquirrelArguments& list, bool bIsArray)
    : type(bIsArray ? OT_ARRAY : OT_TABLE)
{
	data.pArray = new CSquirrelArguments(list);
}

CSquirrelArgument::CSquirrelArgument(CSquirrelArguments* pList, bool bIsArray) : type(bIsArray ? OT_ARRAY : OT_TABLE)
{
	// Adopts pList; null gets an empty list so array and table values always hold one.
	data.pArray = pList ? pList : new CSquirrelArguments();
}

CSquirrelArgument::CSquirrelArgument(SQVM* pVM, const HSQOBJECT& object) : type(OT_NULL)
{
	// Clearing the union first means a case that sets nothing below, such as a string or container
	// with no machine, stays a null that owns nothing.
	data.pUserPointer = nullptr;
	switch (object._type)
	{
		case OT_NULL:
			break;
		case OT_INTEGER:
			SetInteger((int)object._unVal.nInteger);
			break;
		case OT_BOOL:
			SetBool(object._unVal.nInteger != 0);
			break;
		case OT_FLOAT:
			SetFloat((float)object._unVal.fFloat);
			break;
		case OT_STRING:
		{
			// The object's text with its full byte length.
			const SQChar* szText = nullptr;
			SQInteger iLength = 0;
			if (pVM)
			{
				// The text is read back through the stack, and sq_getsize gives its full byte
				// length, so embedded NUL bytes survive here, unlike captureFromStack, which stops
				// at the first NUL.
				sq_pushobject(pVM, object);
				sq_getstring(pVM, -1, &szText);
				iLength = sq_getsize(pVM, -1);
				String* pString =
				    new String(std::string(szText ? szText : "", szText && iLength > 0 ? (size_t)iLength : 0));
				sq_pop(pVM, 1);
				type = OT_STRING;
				data.str = pString;
			}
			break;
		}
		case OT_ARRAY:
		case OT_TABLE:
		{
			// Containers are held as values, never by reference.
			if (pVM)
			{
				sq_pushobject(pVM, object);
				// Takes the same path as a call result: strict capture, then lenient capture that
				// leaves out unconvertible elements.
				SetFromStackResult(pVM, -1);
				sq_pop(pVM, 1);
			}
			break;
		}
		default:
			// Every other kind goes through SetObject and is kept by counted reference under its
			// own tag.
			SetObject(pVM, object);
			break;
	}
}

CSquirrelArgument::CSquirrelArgument(RakNet::BitStream* pBitStream) : type(OT_NULL)
{
	data.pUserPointer = nullptr;
	Deserialise(pBitStream);
}

CSquirrelArgument::CSquirrelArgument(const CSquirrelArgument& other) : type(OT_NULL)
{
	data.pUserPointer = nullptr;
	set(other);
}

CSquirrelArgument& CSquirrelArgument::operator=(const CSquirrelArgument& other)
{
	if (this != &other)
		set(other);
	return *this;
}

bool CSquirrelArgument::GetBool() const
{
	return type == OT_BOOL ? data.b : false;
}

float CSquirrelArgument::GetFloat() const
{
	if (type == OT_FLOAT)
		return data.f;
	// An integer converts, so 3 reads as 3.0f; a bool, string or anything else reads as 0.
	if (type == OT_INTEGER)
		return (float)data.i;
	return 0.0f;
}

const char* CSquirrelArgument::GetString() const
{
	return type == OT_STRING ? data.str->Get() : nullptr;
}

CSquirrelArguments* CSquirrelArgument::GetArray() const
{
	return (type == OT_ARRAY || type == OT_TABLE) ? data.pArray : nullptr;
}

const SQObjectPtr* CSquirrelArgument::GetObject() const
{
	// Only the kinds stored through pObject yield a pointer; the listed kinds keep their payload
	// in another union member.
	switch (type)
	{
		case OT_NULL:
		case OT_INTEGER:
		case OT_BOOL:
		case OT_FLOAT:
		case OT_STRING:
		case OT_ARRAY:
		case OT_TABLE:
		case OT_USERPOINTER:
			return nullptr;
		default:
			return data.pObject;
	}
}

void CSquirrelArgument::SetNull()
{
	reset();
}

void CSquirrelArgument::SetInteger(int iValue)
{
	// Plain kinds skip reset because they own nothing; the pointer member is then cleared so no
	// stale bytes remain outside the int.
	if (!OwnsNothing(type))
		reset();
	type = OT_INTEGER;
	data.pUserPointer = nullptr;
	data.i = iValue;
}

void CSquirrelArgument::SetBool(bool bValue)
{
	if (!OwnsNothing(type))
		reset();
	type = OT_BOOL;
	data.pUserPointer = nullptr;
	data.b = bValue;
}

void CSquirrelArgument::SetFloat(float fValue)
{
	if (!OwnsNothing(type))
		reset();
	type = OT_FLOAT;
	data.pUserPointer = nullptr;
	data.f = fValue;
}

void CSquirrelArgument::SetString(const char* szValue)
{
	// The new String is built before reset because szValue may point into this value's own string,
	// which reset deletes.
	String* pString = new String(szValue ? szValue : "");
	reset();
	type = OT_STRING;
	data.str = pString;
}

void CSquirrelArgument::SetString(const String& strValue)
{
	// Copied before reset for the same reason: strValue may be this value's own String.
	String* pString = new String(strValue);
	reset();
	type = OT_STRING;
	data.str = pString;
}

void CSquirrelArgument::SetArray(CSquirrelArguments* pList)
{
	// pList must not be the list this value already owns, because reset deletes the old list
	// before it is adopted.
	reset();
	type = OT_ARRAY;
	data.pArray = pList ? pList : new CSquirrelArguments();
}

void CSquirrelArgument::SetTable(CSquirrelArguments* pList)
{
	reset();
	type = OT_TABLE;
	data.pArray = pList ? pList : new CSquirrelArguments();
}

void CSquirrelArgument::SetObject(SQVM* pVM, const HSQOBJECT& object)
{
	reset();
	// Arrays and tables are always held as values (their lists); see SetFromStackResult.
	if (!pVM || object._type == OT_NULL || object._type == OT_ARRAY || object._type == OT_TABLE)
		return;

	// The tag comes from the object itself, so closures and instances keep their own kinds, and
	// reset later deletes the reference through its default case.
	type = object._type;
	data.pObject = new SQObjectPtr(pVM, object);
}

void CSquirrelArgument::set(const CSquirrelArgument& other)
{
	if (this == &other)
		return;

	// Copy first: other may be nested inside this value.
	CSquirrelArgument copy;
	copy.type = other.type;
	switch (other.type)
	{
		case OT_NULL:
			copy.data.pUserPointer = nullptr;
			break;
		case OT_INTEGER:
		case OT_BOOL:
		case OT_FLOAT:
		case OT_USERPOINTER:
			copy.data = other.data;
			break;
		case OT_STRING:
			copy.data.str = new String(*other.data.str);
			break;
		case OT_ARRAY:
		case OT_TABLE:
			copy.data.pArray = new CSquirrelArguments(*other.data.pArray);
			break;
		default:
			copy.data.pObject = new SQObjectPtr(*other.data.pObject);
			break;
	}

	// Only now is the old content freed; the copied pointers move over and copy is emptied so its
	// destructor frees nothing.
	reset();
	type = copy.type;
	data = copy.data;
	copy.type = OT_NULL;
	copy.data.pUserPointer = nullptr;
}

void CSquirrelArgument::reset()
{
	// Mirrors set: kinds that set copies by value are skipped, and each pointer kind is deleted
	// through its own member.
	switch (type)
	{
		case OT_NULL:
		case OT_INTEGER:
		case OT_BOOL:
		case OT_FLOAT:
		case OT_USERPOINTER:
			break;
		case OT_STRING:
			delete data.str;
			break;
		case OT_ARRAY:
		case OT_TABLE:
			delete data.pArray;
			break;
		default:
			delete data.pObject;
			break;
	}
	// Left null so a second reset or the destructor does nothing more.
	type = OT_NULL;
	data.pUserPointer = nullptr;
}

bool CSquirrelArgument::PushOther(SQVM* pVM) const
{
	switch (type)
	{
		case OT_NULL:
			sq_pushnull(pVM);
			break;
		case OT_INTEGER:
		case OT_FLOAT:
		case OT_STRING:
			// push handles these kinds itself before reaching PushOther, so this does not loop.
			return push(pVM);
		case OT_BOOL:
			sq_pushbool(pVM, data.b);
			break;
		case OT_ARRAY:
		case OT_TABLE:
			return PushContainer(pVM);
		case OT_USERPOINTER:
			sq_pushuserpointer(pVM, data.pUserPointer);
			break;
		default:
			data.pObject->Push(pVM);
			break;
	}
	return true;
}

bool CSquirrelArgument::PushContainer(SQVM* pVM) const
{
	// The interpreter's push does not grow the stack, and a native's frame only
	// guarantees a few free slots: make room for this level (container, key,
	// value) first. It cannot grow inside a metamethod; null stands in then.
	if (SQ_FAILED(sq_reservestack(pVM, CONTAINER_PUSH_RESERVE)))
	{
		sq_pushnull(pVM);
		return false;
	}
	if (type == OT_ARRAY)
	{
		// sq_arrayappend pops each pushed element, so the array is back at -2 before the next
		// push; nested containers reserve their own room.
		sq_newarray(pVM, 0);
		for (CSquirrelArgument* pValue : *data.pArray)
		{
			pValue->push(pVM);
			sq_arrayappend(pVM, -2);
		}
		return true;
	}

	sq_newtable(pVM);
	// The list is read as key, value pairs; a trailing key with no value is ignored.
	auto it = data.pArray->begin();
	while (it != data.pArray->end())
	{
		CSquirrelArgument* pKey = *it;
		++it;
		if (it == data.pArray->end())
			break;
		CSquirrelArgument* pValue = *it;
		++it;
		// After both pushes the stack ends table, key, value, which puts the table at -3 for
		// sq_newslot.
		pKey->push(pVM);
		pValue->push(pVM);
		// A null key cannot be a slot; the pair is dropped.
		if (SQ_FAILED(sq_newslot(pVM, -3, SQFalse)))
			sq_pop(pVM, 2);
	}
	return true;
}

bool CSquirrelArgument::captureFromStack(SQVM* pVM, int idx)
{
	return captureFromStack(pVM, idx, 0, false);
}

bool CSquirrelArgument::captureFromStack(SQVM* pVM, int idx, int iDepth, bool bLenient)
{
	SQObjectType objectType = sq_gettype(pVM, idx);
	switch (objectType)
	{
		case OT_NULL:
			SetNull();
			return true;
		case OT_BOOL:
		{
			SQBool bValue = SQFalse;
			sq_getbool(pVM, idx, &bValue);
			SetBool(bValue != SQFalse);
			return true;
		}
		case OT_INTEGER:
		{
			SQInteger iValue = 0;
			sq_getinteger(pVM, idx, &iValue);
			// Keeps the low 32 bits: a script integer of 4294967301 (2^32 + 5) becomes 5.
			SetInteger((int)(uint32_t)(uint64_t)iValue);
			return true;
		}
		case OT_FLOAT:
		{
			SQFloat fValue = 0;
			sq_getfloat(pVM, idx, &fValue);
			SetFloat((float)fValue);
			return true;
		}
		case OT_STRING:
		{
			const SQChar* szValue = nullptr;
			sq_getstring(pVM, idx, &szValue);
			SetString(szValue ? szValue : "");
			return true;
		}
		case OT_ARRAY:
		case OT_TABLE:
		{
			// Depth 0 is the outermost container, so depths 0 to 31 are accepted and the 33rd
			// level is refused.
			if (iDepth >= SQARG_MAX_DEPTH)
				return false;

			// Covers the container copy, iterator, key and value this level pushes, with slack;
			// failing here leaves the stack untouched.
			if (SQ_FAILED(sq_reservestack(pVM, CAPTURE_STACK_RESERVE)))
				return false;

			SQInteger iTop = sq_gettop(pVM);
			// Absolute index: relative indices move while we push.
			SQInteger iAbsolute = idx < 0 ? iTop + idx + 1 : idx;
			CSquirrelArguments* pList = new CSquirrelArguments();
			bool bOk = true;
			// The duplicate keeps the original slot unmoved; sq_next at -2 walks it starting from
			// the null iterator.
			sq_push(pVM, iAbsolute);
			sq_pushnull(pVM);
			while (SQ_SUCCEEDED(sq_next(pVM, -2)))
			{
				// Stack: container, iterator, key, value. A lenient capture leaves out
				// an element (or a key/value pair) that has no captured form.
				CSquirrelArgument* pKey = nullptr;
				if (objectType == OT_TABLE)
				{
					pKey = new CSquirrelArgument();
					// A key fails under the same rules: strict mode clears bOk and ends the loop,
					// while lenient mode skips the whole pair because pKey is then null.
					if (!pKey->captureFromStack(pVM, -2, iDepth + 1, bLenient))
					{
						delete pKey;
						pKey = nullptr;
						bOk = bLenient;
					}
				}
				if (bOk && (objectType == OT_ARRAY || pKey))
				{
					CSquirrelArgument* pValue = new CSquirrelArgument();
					if (pValue->captureFromStack(pVM, -1, iDepth + 1, bLenient))
					{
						if (pKey)
							pList->push_back(pKey);
						pList->push_back(pValue);
						// Ownership has passed to the list, so the delete below does nothing.
						pKey = nullptr;
					}
					else
					{
						delete pValue;
						bOk = bLenient;
					}
				}
				delete pKey;
				// Drops key and value, leaving container and iterator for the next sq_next.
				sq_pop(pVM, 2);
				if (!bOk)
					break;
			}
			// Restores the caller's stack however the loop ended, including after a break.
			sq_settop(pVM, iTop);
			// A table list must hold whole key, value pairs.
			if (!bOk || (objectType == OT_TABLE && (pList->size() % 2) != 0))
			{
				delete pList;
				return false;
			}
			if (objectType == OT_ARRAY)
				SetArray(pList);
			else
				SetTable(pList);
			return true;
		}
		case OT_CLOSURE:
		case OT_NATIVECLOSURE:
		{
			HSQOBJECT object;
			sq_resetobject(&object);
			// Closures are held by counted reference rather than copied.
			if (SQ_FAILED(sq_getstackobj(pVM, idx, &object)))
				return false;
			SetObject(pVM, object);
			return true;
		}
		default:
			// Instances, classes and other kinds have no captured form; the caller decides what
			// becomes of them.
			return false;
	}
}

void CSquirrelArgument::SetFromStackObject(SQVM* pVM, int idx)
{
	// Strict capture first: when it succeeds, nothing was left out.
	if (captureFromStack(pVM, idx))
		return;

	// Containers are converted leaving out what has no captured form.
	SQObjectType objectType = sq_gettype(pVM, idx);
	if (objectType == OT_ARRAY || objectType == OT_TABLE)
	{
		// When lenient capture still fails, as at the depth cap or without stack room, the value
		// becomes null.
		if (!captureFromStack(pVM, idx, 0, true))
			SetNull();
		return;
	}

	HSQOBJECT object;
	sq_resetobject(&object);
	// Anything captureFromStack cannot take is held by counted reference; if no handle can be
	// read, the value is null.
	if (SQ_SUCCEEDED(sq_getstackobj(pVM, idx, &object)))
		SetObject(pVM, object);
	else
		SetNull();
}

void CSquirrelArgument::Serialise(RakNet::BitStream* pBitStream) const
{
	switch (type)
	{
		case OT_NULL:
		// Functions are not sent; they are written as null.
		case OT_CLOSURE:
		case OT_NATIVECLOSURE:
			pBitStream->Write((unsigned char)SQARG_CODE_NULL);
			break;
		case OT_BOOL:
			pBitStream->Write((unsigned char)(data.b ? SQARG_CODE_TRUE : SQARG_CODE_FALSE));
			break;
		case OT_INTEGER:
		{
			int iValue = data.i;
			unsigned char ucCode = SquirrelArgumentIntegerCode(iValue);
			pBitStream->Write(ucCode);
			// Small integers carry their value in the code itself and write no payload, which the
			// default branch covers.
			switch (ucCode)
			{
				case SQARG_CODE_UINT8:
					// The payload is offset from 240, so 495 writes 255.
					pBitStream->Write((uint8_t)(iValue - 240));
					break;
				case SQARG_CODE_NEG_UINT8:
					// Here -iValue lies in 0 to 254.
					pBitStream->Write((uint8_t)(-iValue));
					break;
				case SQARG_CODE_UINT16:
					// The payload is offset from 496, so 66031 writes 65535.
					pBitStream->Write((uint16_t)(iValue - 496));
					break;
				case SQARG_CODE_NEG_UINT16:
					pBitStream->Write((uint16_t)(-iValue));
					break;
				case SQARG_CODE_INT32:
					pBitStream->Write((int32_t)iValue);
					break;
				default:
					break;
			}
			break;
		}
		case OT_FLOAT:
			pBitStream->Write((unsigned char)SQARG_CODE_FLOAT);
			pBitStream->Write(data.f);
			break;
		case OT_STRING:
		{
			size_t sLength = data.str->GetLength();
			// The prefix uses the narrowest width: 255 bytes fits STRING8, 256 needs STRING16 and
			// 65536 needs STRING32. The bytes follow with no terminator, so embedded NULs are
			// kept.
			if (sLength <= 0xFF)
			{
				pBitStream->Write((unsigned char)SQARG_CODE_STRING8);
				pBitStream->Write((uint8_t)sLength);
			}
			else if (sLength <= 0xFFFF)
			{
				pBitStream->Write((unsigned char)SQARG_CODE_STRING16);
				pBitStream->Write((uint16_t)sLength);
			}
			else
			{
				pBitStream->Write((unsigned char)SQARG_CODE_STRING32);
				pBitStream->Write((uint32_t)sLength);
			}
			if (sLength > 0)
				pBitStream->Write(data.str->Get(), (unsigned int)sLength);
			break;
		}
		case OT_TABLE:
			pBitStream->Write((unsigned char)SQARG_CODE_TABLE);
			// Table and array share the list form and differ only in their code; a table is
			// written as its flat key, value sequence.
			data.pArray->Serialise(pBitStream);
			break;
		case OT_ARRAY:
			pBitStream->Write((unsigned char)SQARG_CODE_ARRAY);
			data.pArray->Serialise(pBitStream);
			break;
		default:
			// Lists bound for the network are captured from stacks, which leave such
			// values out; writing null keeps the message decodable if one slips through.
			CLogFile::Printf("%s", "SquirrelArguments to BitStream: Tried to serialise an unknown data type.");
			pBitStream->Write((unsigned char)SQARG_CODE_NULL);
			break;
	}
}

bool CSquirrelArgument::Deserialise(RakNet::BitStream* pBitStream)
{
	return Deserialise(pBitStream, 0, nullptr);
}

bool CSquirrelArgument::Deserialise(RakNet::BitStream* pBitStream, int iDepth, SDecodeBudget* pBudget)
{
	// Cleared first, so every failing return leaves null.
	reset();

	if (pBudget)
	{
		// Every value, containers and their elements alike, costs one unit before its code is
		// read; one budget is shared across the whole decode.
		if (pBudget->uiValuesLeft == 0)
		{
			pBudget->bExceeded = true;
			return false;
		}
		pBudget->uiValuesLeft--;
	}

	unsigned char ucCode = 0;
	if (!pBitStream->Read(ucCode))
		return false;

	// Codes 16 to 255 are small integers: 16 reads as 0 and 255 reads as 239.
	if (ucCode >= SQARG_CODE_SMALL_INT)
	{
		SetInteger((int)ucCode - SQARG_CODE_SMALL_INT);
		return true;
	}

	switch (ucCode)
	{
		case SQARG_CODE_NULL:
			return true;
		case SQARG_CODE_UINT8:
		{
			uint8_t ucValue = 0;
			if (!pBitStream->Read(ucValue))
				return false;
			// Mirrors the writer: byte 60 reads as 300.
			SetInteger((int)ucValue + 240);
			return true;
		}
		case SQARG_CODE_NEG_UINT8:
		{
			uint8_t ucValue = 0;
			if (!pBitStream->Read(ucValue))
				return false;
			SetInteger(-(int)ucValue);
			return true;
		}
		case SQARG_CODE_UINT16:
		{
			uint16_t usValue = 0;
			if (!pBitStream->Read(usValue))
				return false;
			// Mirrors the writer: 504 reads as 1000.
			SetInteger((int)usValue + 496);
			return true;
		}
		case SQARG_CODE_NEG_UINT16:
		{
			uint16_t usValue = 0;
			if (!pBitStream->Read(usValue))
				return false;
			SetInteger(-(int)usValue);
			return true;
		}
		case SQARG_CODE_INT32:
		{
			int32_t iValue = 0;
			if (!pBitStream->Read(iValue))
				return false;
			SetInteger(iValue);
			return true;
		}
		case SQARG_CODE_TRUE:
			SetBool(true);
			return true;
		case SQARG_CODE_FALSE:
			SetBool(false);
			return true;
		case SQARG_CODE_FLOAT:
		{
			float fValue = 0.0f;
			if (!pBitStream->Read(fValue))
				return false;
			SetFloat(fValue);
			return true;
		}
		case SQARG_CODE_STRING8:
		case SQARG_CODE_STRING16:
		case SQARG_CODE_STRING32:
		{
			uint32_t uiLength = 0;
			if (ucCode == SQARG_CODE_STRING8)
			{
				uint8_t ucLength = 0;
				if (!pBitStream->Read(ucLength))
					return false;
				uiLength = ucLength;
			}
			else if (ucCode == SQARG_CODE_STRING16)
			{
				uint16_t usLength = 0;
				if (!pBitStream->Read(usLength))
					return false;
				uiLength = usLength;
			}
			else if (!pBitStream->Read(uiLength))
				return false;

			// Check against what is left before allocating: a hostile length must
			// neither allocate gigabytes nor read past the message.
			if ((uint64_t)uiLength * 8 > (uint64_t)pBitStream->GetNumberOfUnreadBits())
				return false;

			// The buffer is sized exactly and then overwritten, so embedded NULs in the text are
			// kept.
			std::string strValue(uiLength, '\0');
			if (uiLength > 0 && !pBitStream->Read(&strValue[0], uiLength))
				return false;
			// Set directly, because reset has already made the value null.
			type = OT_STRING;
			data.str = new String(strValue);
			return true;
		}
		case SQARG_CODE_TABLE:
		case SQARG_CODE_ARRAY:
		{
			// The same cap as capture, so containers nested past depth 31 fail instead of
			// recursing on.
			if (iDepth >= SQARG_MAX_DEPTH)
				return false;

			CSquirrelArguments* pList = new CSquirrelArguments();
			// The list decoder checks the element count and the shared budget; a table with an odd
			// number of entries fails here.
			if (!pList->Deserialise(pBitStream, iDepth + 1, pBudget) ||
			    (ucCode == SQARG_CODE_TABLE && (pList->size() % 2) != 0))
			{
				delete pList;
				return false;
			}
			if (ucCode == SQARG_CODE_TABLE)
				SetTable(pList);
			else
				SetArray(pList);
			return true;
		}
		default:
			// 0 and 15 are not used.
			return false;
	}
}
