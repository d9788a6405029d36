// CCommandHandler: one registration of a function for a command name (abstract).
// Removal during a dispatch is deferred exactly as for event handlers.
#pragma once

#include <squirrel.h>

#include "Scripting/CSquirrelArguments.h"
#include "Scripting/CSquirrelObject.h"

class CCommandHandler
{
public:
	CCommandHandler() : m_bRemoved(false) {}
	virtual ~CCommandHandler() {}

	// The machine of the script the handler belongs to.
	virtual SQVM* GetScript() const = 0;
	// The handler function (a counted reference).
	virtual SQObjectPtr GetFunction() const = 0;
	// Always null.
	virtual void* GetChunk() const { return nullptr; }
	// Whether both are the same registration.
	virtual bool Equals(const CCommandHandler* pOther) const = 0;
	// Runs the handler.
	virtual void Call(CSquirrelArguments* pArguments) = 0;

	bool IsRemoved() const { return m_bRemoved; }
	void MarkRemoved() { m_bRemoved = true; }

private:
	bool m_bRemoved;
};
