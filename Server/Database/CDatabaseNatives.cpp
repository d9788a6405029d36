#include "Database/CDatabaseNatives.h"

#include <memory>
#include <string>

#include <squirrel.h>
#include <sqstdblob.h>

#include "CLogFile.h"
#include "CSettings.h"
#include "Database/CDatabasePool.h"
#include "Scripting/CScriptInstances.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CServerScriptHost.h"
#include "Scripting/CSquirrel.h"
#include "Scripting/ScriptBinder.h"

namespace
{
// What a "database" instance holds: where it connects and the lane its queries keep.
struct SDatabaseHandle
{
	CDatabaseTargetPtr pTarget; // null when the constructor was refused
	size_t sLane = 0;
};

typedef CScriptInstances<SDatabaseHandle> CHandles;

void ReportError(SQVM* pVM, const std::string& strError)
{
	CLogFile::Printf("[error] [database] %s (%s)", strError.c_str(), CSquirrel::DescribeCaller(pVM).Get());
}

// constructor(uri), constructor() (the setting "database"), or
// constructor(host, port, user, password source, name). A refused address leaves an
// object whose queries return false; the reason is logged once here.
SQInteger Construct(SQVM* pVM)
{
	CScriptNative native(pVM);
	int iCount = native.GetArgumentCount();
	SDatabaseTarget target;
	std::string strError;
	bool bMade = false;

	if (iCount == 0)
	{
		const char* szUri = CSettings::GetString("database");
		if (!szUri || !*szUri)
			strError = "database() without an address needs the setting 'database'";
		else
			bMade = SDatabaseTarget::Parse(szUri, target, strError);
	}
	else if (iCount == 1)
	{
		String strUri;
		if (!native.Read(strUri))
			strError = "database(address) takes the address as a string";
		else
			bMade = SDatabaseTarget::Parse(std::string(strUri.Get(), strUri.GetLength()), target, strError);
	}
	else if (iCount == 5)
	{
		String strHost, strUser, strPassword, strName;
		int iPort = 0;
		if (!native.Read(strHost) || !native.Read(iPort) || !native.Read(strUser) || !native.Read(strPassword) ||
		    !native.Read(strName))
			strError = "database(host, port, user, password, name) takes strings and a port number";
		else
			bMade = SDatabaseTarget::FromParts(std::string(strHost.Get(), strHost.GetLength()), iPort,
			                                   std::string(strUser.Get(), strUser.GetLength()),
			                                   std::string(strPassword.Get(), strPassword.GetLength()),
			                                   std::string(strName.Get(), strName.GetLength()), target, strError);
	}
	else
		strError = "database takes an address, or host, port, user, password and name";

	std::unique_ptr<SDatabaseHandle> pHandle(new SDatabaseHandle());
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	CDatabasePool* pPool = pHost ? &pHost->GetDatabase() : nullptr;
	if (bMade && !pPool)
	{
		strError = "the database workers are not running";
		bMade = false;
	}
	if (bMade)
	{
		pHandle->pTarget = std::make_shared<const SDatabaseTarget>(target);
		pHandle->sLane = pPool->NewLane();
	}
	else
		ReportError(pVM, "database not opened: " + strError);

	CHandles::Attach(native, pHandle.release());
	return 0;
}

const char* TypeOf()
{
	return "database";
}

// The kind of a value that cannot be bound, as the language's typeof names it.
const char* TypeName(SQVM* pVM, SQInteger idx)
{
	switch (sq_gettype(pVM, idx))
	{
		case OT_TABLE:
			return "table";
		case OT_ARRAY:
			return "array";
		case OT_CLOSURE:
		case OT_NATIVECLOSURE:
			return "function";
		case OT_INSTANCE:
			return "instance";
		default:
			return "an unbindable kind";
	}
}

// Reads the values after the SQL text (up to a closing callback) into the job.
bool ReadValues(SQVM* pVM, SQInteger idxFirst, SQInteger idxLast, SDatabaseJob& job, std::string& strError)
{
	for (SQInteger idx = idxFirst; idx <= idxLast; idx++)
	{
		int iNumber = (int)(idx - idxFirst + 1);
		SQUserPointer pBlob = nullptr;
		switch (sq_gettype(pVM, idx))
		{
			case OT_INTEGER:
			{
				SQInteger iValue = 0;
				sq_getinteger(pVM, idx, &iValue);
				job.values.push_back(SDatabaseValue::Integer((int64_t)iValue));
				break;
			}
			case OT_FLOAT:
			{
				SQFloat fValue = 0;
				sq_getfloat(pVM, idx, &fValue);
				job.values.push_back(SDatabaseValue::Float((double)fValue));
				break;
			}
			case OT_BOOL:
			{
				SQBool bValue = SQFalse;
				sq_getbool(pVM, idx, &bValue);
				job.values.push_back(SDatabaseValue::Integer(bValue ? 1 : 0));
				break;
			}
			case OT_STRING:
			{
				const SQChar* szValue = nullptr;
				sq_getstring(pVM, idx, &szValue);
				SQInteger iLength = sq_getsize(pVM, idx);
				job.values.push_back(
				    SDatabaseValue::Text(std::string(szValue ? szValue : "", szValue ? (size_t)iLength : 0)));
				break;
			}
			case OT_NULL:
				job.values.push_back(SDatabaseValue());
				break;
			case OT_INSTANCE:
				// A blob: its bytes, bound as binary data.
				if (SQ_SUCCEEDED(sqstd_getblob(pVM, idx, &pBlob)))
				{
					SQInteger iSize = sqstd_getblobsize(pVM, idx);
					job.values.push_back(SDatabaseValue::Text(
					    std::string((const char*)pBlob, pBlob ? (size_t)iSize : 0), SDatabaseValue::eType::Bytes));
					break;
				}
				// fall through
			default:
				strError = "value " + std::to_string(iNumber) + " is " + TypeName(pVM, idx) +
				           "; only integer, float, string, bool, null and blob can be bound";
				return false;
		}
	}
	return true;
}

void PushValue(SQVM* pVM, const SDatabaseValue& value)
{
	switch (value.type)
	{
		case SDatabaseValue::eType::Integer:
			sq_pushinteger(pVM, (SQInteger)value.iInteger);
			break;
		case SDatabaseValue::eType::Unsigned:
			// Above the script's integer range: its decimal text.
			sq_pushstring(pVM, std::to_string((uint64_t)value.iInteger).c_str(), -1);
			break;
		case SDatabaseValue::eType::Float:
			sq_pushfloat(pVM, (SQFloat)value.dFloat);
			break;
		case SDatabaseValue::eType::Text:
		case SDatabaseValue::eType::Bytes:
			sq_pushstring(pVM, value.strBytes.data(), (SQInteger)value.strBytes.size());
			break;
		default:
			sq_pushnull(pVM);
			break;
	}
}

// The result as the script sees it, left on the stack: the rows keyed 1..n (each a table
// keyed by column name), or for exec {affected_rows, insert_id}.
void PushResult(SQVM* pVM, const SDatabaseJob& job)
{
	sq_newtable(pVM);
	if (job.kind == SDatabaseJob::eKind::Exec)
	{
		sq_pushstring(pVM, "affected_rows", -1);
		sq_pushinteger(pVM, (SQInteger)job.ullAffectedRows);
		sq_newslot(pVM, -3, SQFalse);
		sq_pushstring(pVM, "insert_id", -1);
		sq_pushinteger(pVM, (SQInteger)job.ullInsertId);
		sq_newslot(pVM, -3, SQFalse);
		return;
	}
	SQInteger iRow = 0;
	for (const std::vector<SDatabaseValue>& row : job.rows)
	{
		sq_pushinteger(pVM, ++iRow);
		sq_newtable(pVM);
		for (size_t i = 0; i < row.size() && i < job.columns.size(); i++)
		{
			sq_pushstring(pVM, job.columns[i].data(), (SQInteger)job.columns[i].size());
			PushValue(pVM, row[i]);
			sq_newslot(pVM, -3, SQFalse);
		}
		sq_newslot(pVM, -3, SQFalse);
	}
}

// Whether the callback takes a second parameter (the error text).
bool TakesTwo(SQVM* pVM, const SQObjectPtr& pCallback)
{
	if (pCallback.GetType() != OT_CLOSURE)
		return true;
	SQInteger iTop = sq_gettop(pVM);
	pCallback.Push(pVM);
	SQUnsignedInteger uiParams = 0, uiFree = 0;
	bool bTwo = SQ_SUCCEEDED(sq_getclosureinfo(pVM, -1, &uiParams, &uiFree)) && uiParams >= 3;
	sq_settop(pVM, iTop);
	return bTwo;
}

// Main thread: calls the script back with (result) or (false, error). Nothing when the
// script has unloaded (its callback reference was released with its machine).
// scripting is the manager of the script that queued the job.
void Deliver(CScriptingManager& scripting, SDatabaseJob& job)
{
	if (!job.bOk && !job.strPlace.empty())
		CLogFile::Printf("[error] [database] %s (%s)", job.strError.c_str(), job.strPlace.c_str());
	if (job.pCallback.IsNull())
		return;
	SQVM* pVM = job.pCallback.GetVM();
	CSquirrel* pScript = scripting.Get(pVM);
	if (!pScript || !pScript->GetVM())
		return;

	SQInteger iArguments = TakesTwo(pVM, job.pCallback) ? 2 : 1;
	pScript->CallPushing(job.pCallback, iArguments,
	                     [&job, iArguments](SQVM* pMachine)
	                     {
		                     if (job.bOk)
			                     PushResult(pMachine, job);
		                     else
			                     sq_pushbool(pMachine, SQFalse);
		                     if (iArguments < 2)
			                     return;
		                     if (job.bOk)
			                     sq_pushnull(pMachine);
		                     else
			                     sq_pushstring(pMachine, job.strError.data(), (SQInteger)job.strError.size());
	                     });
}

// query/exec(sql, values..., [callback]): queues the statement; true when queued,
// false (with the reason in the log) when the object has no database, a value cannot
// be bound or the queue is full.
SQInteger QueueStatement(SQVM* pVM, SDatabaseJob::eKind kind)
{
	CScriptNative native(pVM);
	SDatabaseHandle* pHandle = CHandles::Get(native);
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	CDatabasePool* pPool = pHost ? &pHost->GetDatabase() : nullptr;
	String strSql;

	if (!pHandle || !native.Read(strSql))
		return native.PushFalse();
	if (!pHandle->pTarget || !pPool)
	{
		ReportError(pVM, "query on a database that is not open");
		return native.PushFalse();
	}

	std::unique_ptr<SDatabaseJob> pJob(new SDatabaseJob());
	pJob->kind = kind;
	pJob->pTarget = pHandle->pTarget;
	pJob->strSql.assign(strSql.Get(), strSql.GetLength());
	pJob->sLane = pHandle->sLane;
	// The host was found through the calling script, which its manager lists.
	CScriptingManager* pScripting = native.GetScript()->GetManager();
	pJob->fnDone = [pScripting](SDatabaseJob& doneJob) { Deliver(*pScripting, doneJob); };

	SQInteger idxLast = sq_gettop(pVM);
	SQObjectType lastType = sq_gettype(pVM, idxLast);
	if (idxLast > 2 && (lastType == OT_CLOSURE || lastType == OT_NATIVECLOSURE))
	{
		pJob->pCallback = SQObjectPtr::FromStack(pVM, idxLast);
		idxLast--;
	}
	else
		pJob->strPlace = CSquirrel::DescribeCaller(pVM).Get();

	std::string strError;
	if (!ReadValues(pVM, 3, idxLast, *pJob, strError) || !pPool->Queue(pJob, strError))
	{
		ReportError(pVM, strError);
		return native.PushFalse();
	}
	return native.PushTrue();
}

SQInteger sq_database_query(SQVM* pVM)
{
	return QueueStatement(pVM, SDatabaseJob::eKind::Query);
}

SQInteger sq_database_exec(SQVM* pVM)
{
	return QueueStatement(pVM, SDatabaseJob::eKind::Exec);
}

ScriptClassMemberDecl __database_members[] = {ScriptMember<&TypeOf>("_typeof"),
                                              {"constructor", Construct, -1, ""},
                                              {"query", sq_database_query, -2, "s"},
                                              {"exec", sq_database_exec, -2, "s"},
                                              {nullptr, nullptr, 0, nullptr}};

SquirrelClassDecl __database_decl = {"database", nullptr, __database_members};
} // namespace

void CDatabaseNatives::Register(CScriptingManager* pManager)
{
	pManager->NewClass(&__database_decl);
}
