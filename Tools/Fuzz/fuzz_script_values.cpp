// Script values from the wire (CSquirrelArguments::Deserialise), any bytes.
// A list that decodes must encode again to a stream that decodes to the same
// encoding, and must push into a script machine without fault. The machine starts with
// 1024 stack slots as the server's do: a list of 4000 values overran them before
// push_to_vm made room first (regressions/values-longer-than-stack).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <squirrel.h>

#include "BitStream.h"
#include "Scripting/CSquirrelArguments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t sSize)
{
	static HSQUIRRELVM pVM = sq_open(1024);

	RakNet::BitStream input((unsigned char*)pData, (unsigned int)sSize, false);
	CSquirrelArguments arguments;
	if (!arguments.Deserialise(&input))
		return 0;

	RakNet::BitStream first;
	arguments.Serialise(&first);
	CSquirrelArguments again;
	if (!again.Deserialise(&first))
		abort();
	RakNet::BitStream second;
	again.Serialise(&second);
	if (first.GetNumberOfBitsUsed() != second.GetNumberOfBitsUsed() ||
	    memcmp(first.GetData(), second.GetData(), first.GetNumberOfBytesUsed()) != 0)
		abort();

	SQInteger iTop = sq_gettop(pVM);
	if (!arguments.push_to_vm(pVM))
		abort();
	// One stack slot per value, whatever the values hold.
	if (sq_gettop(pVM) != iTop + (SQInteger)arguments.size())
		abort();
	sq_settop(pVM, iTop);
	return 0;
}
