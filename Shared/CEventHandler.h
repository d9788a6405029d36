// CEventHandler: one registration of a function for an event name (abstract).
//
// A handler that is removed while an event is being dispatched is not destroyed
// at once: the registry marks it removed (it is then never called again) and
// destroys it when the outermost dispatch has finished.
#pragma once

#include <squirrel.h>

#include "Scripting/CSquirrelArguments.h"
#include "Scripting/CSquirrelObject.h"

class CEventHandler
{
public:
	CEventHandler() : m_bRemoved(false) {}
	virtual ~CEventHandler() {}

	// The machine of the script the handler belongs to.
	virtual SQVM* GetScript() const = 0;
	// The handler function (a counted reference).
	virtual SQObjectPtr GetFunction() const = 0;
	// Always null.
	virtual void* GetChunk() const { return nullptr; }
	// Whether both are the same registration.
	virtual bool Equals(const CEventHandler* pOther) const = 0;
	// Runs the handler; on success *pReturn (may be null) receives its result.
	virtual void Call(CSquirrelArguments* pArguments, CSquirrelArgument* pReturn) = 0;

	bool IsRemoved() const { return m_bRemoved; }
	void MarkRemoved() { m_bRemoved = true; }

private:
	bool m_bRemoved;
};
