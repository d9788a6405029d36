/*
 * Looks up a root-table slot by pushing the root table and name, then restores the stack top.
 */
#include "ScriptLookup.h"

SQObjectPtr GetRootSlot(SQVM* pVM, const char* szName)
{
	SQInteger iTop = sq_gettop(pVM);
	sq_pushroottable(pVM);
	sq_pushstring(pVM, szName, -1);
	SQObjectPtr value;
	if (SQ_SUCCEEDED(sq_get(pVM, -2)))
		value = SQObjectPtr::FromStack(pVM, -1);
	sq_settop(pVM, iTop);
	return value;
}
