#include "Scripting/Natives/CSQLiteNatives.h"

#include <memory>
#include <optional>

#include <sqlite3.h>

#include "CLogFile.h"
#include "CSQLite.h"
#include "Scripting/CScriptInstances.h"
#include "Scripting/CScriptMemory.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CSquirrel.h"
#include "Scripting/ScriptBinder.h"
#include "SharedUtility.h"

namespace
{
typedef CScriptInstances<CSQLite> CDatabases;
}

template <> struct ScriptReceiver<CSQLite>
{
	static constexpr bool bDeclared = true;
	static CSQLite* Get(CScriptNative& native) { return CDatabases::Get(native); }
};

namespace
{
CSQLite* GetDatabase(CScriptNative& native)
{
	return CDatabases::Get(native);
}

// The script still gets the result the member promises; the operator gets SQLite's
// own reason and the line of the script that asked.
void ReportError(SQVM* pVM, const char* szError)
{
	CLogFile::Printf("SQLite error: %s (%s)", szError ? szError : "unknown error",
	                 CSquirrel::DescribeCaller(pVM).Get());
}

// constructor(name): opens (or creates) "resources/<resource>/scriptfiles/<name>".
// The object keeps its CSQLite even when the open failed; its queries then return false.
bool Construct(CScriptNative& native, const String& strName)
{
	CSquirrel* pScript = native.GetScript();
	if (!pScript)
		return false;

	String strPath = SharedUtility::GetFileNameForScriptFile(strName.Get(), pScript->GetPath().Get(), "", 0);
	CSQLite* pDatabase = new CSQLite();

	if (strPath.IsEmpty())
		ReportError(native.GetVM(), String("cannot open database '%s'", strName.Get()).Get());
	else if (!pDatabase->Open(strPath))
		ReportError(native.GetVM(),
		            String("cannot open database %s: %s", strPath.Get(), pDatabase->GetOpenError().Get()).Get());

	// Destroying a CSQLite closes its connection; a second constructor call on a
	// live object replaces its connection.
	return CDatabases::Attach(native, pDatabase);
}

const char* TypeOf()
{
	return "sqlite";
}

void PushColumn(SQVM* pVM, sqlite3_stmt* pStatement, int iColumn)
{
	switch (sqlite3_column_type(pStatement, iColumn))
	{
		case SQLITE_INTEGER:
			// Script integers are 32-bit values: keep the low 32 bits.
			sq_pushinteger(pVM, ScriptFromUInt32((uint32_t)(uint64_t)sqlite3_column_int64(pStatement, iColumn)));
			break;

		case SQLITE_FLOAT:
			sq_pushfloat(pVM, (SQFloat)(float)sqlite3_column_double(pStatement, iColumn));
			break;

		case SQLITE_TEXT:
		{
			const unsigned char* szText = sqlite3_column_text(pStatement, iColumn);
			sq_pushstring(pVM, szText ? (const SQChar*)szText : "", -1);
			break;
		}

		case SQLITE_BLOB:
		{
			// The bytes as a string, zero bytes included.
			const void* pBlob = sqlite3_column_blob(pStatement, iColumn);
			int iBytes = sqlite3_column_bytes(pStatement, iColumn);
			sq_pushstring(pVM, pBlob ? (const SQChar*)pBlob : "", pBlob ? (SQInteger)iBytes : 0);
			break;
		}

		default:
			sq_pushnull(pVM);
			break;
	}
}

// The kind of a value that cannot be bound, as the language's typeof names it.
const char* UnboundTypeName(SQObjectType type)
{
	switch (type)
	{
		case OT_TABLE:
			return "table";
		case OT_ARRAY:
			return "array";
		case OT_CLOSURE:
		case OT_NATIVECLOSURE:
			return "function";
		case OT_CLASS:
			return "class";
		case OT_INSTANCE:
			return "instance";
		case OT_GENERATOR:
			return "generator";
		case OT_THREAD:
			return "thread";
		case OT_USERPOINTER:
			return "userpointer";
		case OT_USERDATA:
			return "userdata";
		case OT_WEAKREF:
			return "weakref";
		default:
			return "unknown";
	}
}

// Binds the script values after the statement (arguments 2 onwards) to its
// placeholders "?", "?NNN", ":name" in index order. False, with the reason in
// strError, when their count differs from the statement's highest placeholder
// index or a value is of a kind SQL cannot hold.
bool BindValues(CScriptNative& native, sqlite3_stmt* pStatement, String& strError)
{
	int iValues = native.GetArgumentCount() - 1;
	int iPlaceholders = pStatement ? sqlite3_bind_parameter_count(pStatement) : 0;

	if (iValues != iPlaceholders)
	{
		strError.Format("the statement has %d placeholder%s, %d value%s given", iPlaceholders,
		                iPlaceholders == 1 ? "" : "s", iValues, iValues == 1 ? "" : "s");
		return false;
	}

	SQVM* pVM = native.GetVM();

	for (int iValue = 1; iValue <= iValues; iValue++)
	{
		SQInteger idx = 2 + iValue;
		int iResult = SQLITE_OK;

		switch (sq_gettype(pVM, idx))
		{
			case OT_INTEGER:
			{
				SQInteger iInteger = 0;
				sq_getinteger(pVM, idx, &iInteger);
				iResult = sqlite3_bind_int64(pStatement, iValue, (sqlite3_int64)iInteger);
				break;
			}
			case OT_FLOAT:
			{
				SQFloat fFloat = 0;
				sq_getfloat(pVM, idx, &fFloat);
				iResult = sqlite3_bind_double(pStatement, iValue, (double)fFloat);
				break;
			}
			case OT_BOOL:
			{
				SQBool bBool = SQFalse;
				sq_getbool(pVM, idx, &bBool);
				iResult = sqlite3_bind_int(pStatement, iValue, bBool ? 1 : 0);
				break;
			}
			case OT_STRING:
			{
				// Every byte of the string, zero bytes included; SQLite keeps its own copy.
				const SQChar* szText = nullptr;
				sq_getstring(pVM, idx, &szText);
				iResult = sqlite3_bind_text64(pStatement, iValue, szText ? szText : "",
				                              szText ? (sqlite3_uint64)sq_getsize(pVM, idx) : 0, SQLITE_TRANSIENT,
				                              SQLITE_UTF8);
				break;
			}
			case OT_NULL:
				iResult = sqlite3_bind_null(pStatement, iValue);
				break;
			default:
				strError.Format("value %d is of type %s; only integer, float, string, bool and null can be bound",
				                iValue, UnboundTypeName(sq_gettype(pVM, idx)));
				return false;
		}

		if (iResult != SQLITE_OK)
		{
			strError.Format("value %d cannot be bound: %s", iValue, sqlite3_errstr(iResult));
			return false;
		}
	}

	return true;
}

// query(sql, values...): runs the first statement of the text with the values
// bound to its placeholders; every result row as a table keyed by column name,
// under the keys 1..n. False when the statement does not compile, the values do
// not match its placeholders or there is no open connection; a statement
// yielding no rows (or failing while it runs) gives an empty table.
SQInteger sq_sqlite_query(SQVM* pVM)
{
	CScriptNative native(pVM);
	CSQLite* pDatabase = GetDatabase(native);
	const char* szQuery = nullptr;

	if (!pDatabase || !pDatabase->IsOpen() || !native.Read(szQuery))
		return native.PushFalse();

	sqlite3_stmt* pStatement = nullptr;

	if (sqlite3_prepare_v2(pDatabase->GetDatabase(), szQuery, -1, &pStatement, nullptr) != SQLITE_OK)
	{
		ReportError(pVM, sqlite3_errmsg(pDatabase->GetDatabase()));
		sqlite3_finalize(pStatement);
		return native.PushFalse();
	}

	// Finalizes the statement however the query ends: a script stopped for
	// its memory unwinds through here.
	std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(pStatement, sqlite3_finalize);

	String strBindError;
	if (!BindValues(native, pStatement, strBindError))
	{
		ReportError(pVM, strBindError.Get());
		return native.PushFalse();
	}

	sq_newtable(pVM);

	// Text holding only white space or comments compiles to no statement at all.
	if (!pStatement)
		return 1;

	// A statement that runs on and on ("WITH RECURSIVE ...") is interrupted
	// when the script's time is up; the rows so far are the result, and the
	// script is stopped at its next line. Outside script calls the handler
	// never interrupts, so it can stay installed.
	sqlite3_progress_handler(
	    pDatabase->GetDatabase(), 1000, [](void*) { return CSquirrel::IsOutOfTime() ? 1 : 0; }, nullptr);

	SQInteger iRow = 0;
	int iStep = SQLITE_DONE;

	while (!CScriptMemory::IsOverBudget() && (iStep = sqlite3_step(pStatement)) == SQLITE_ROW)
	{
		sq_pushinteger(pVM, ++iRow);
		sq_newtable(pVM);
		int iColumns = sqlite3_column_count(pStatement);

		for (int iColumn = 0; iColumn < iColumns; iColumn++)
		{
			const char* szName = sqlite3_column_name(pStatement, iColumn);
			sq_pushstring(pVM, szName ? szName : "", -1);
			PushColumn(pVM, pStatement, iColumn);
			sq_newslot(pVM, -3, SQFalse);
		}

		sq_newslot(pVM, -3, SQFalse);
	}

	// An interrupted statement is the time bound's doing, which stops the script
	// with its own line.
	if (iStep != SQLITE_ROW && iStep != SQLITE_DONE && iStep != SQLITE_INTERRUPT)
		ReportError(pVM, sqlite3_errmsg(pDatabase->GetDatabase()));

	return 1;
}

// last_insert_id(): the row id of the last insert, cut to 32 bits; false without
// an open connection.
std::optional<unsigned int> LastInsertId(CSQLite* pDatabase)
{
	if (!pDatabase->IsOpen())
		return std::nullopt;
	return (unsigned int)(uint64_t)sqlite3_last_insert_rowid(pDatabase->GetDatabase());
}

// num_rows(result): the number of rows of a query result (its slot count).
SQInteger sq_sqlite_num_rows(SQVM* pVM)
{
	CScriptNative native(pVM);

	if (native.GetType(1) != OT_TABLE)
		return native.PushFalse();

	return native.PushInteger64(sq_getsize(pVM, 2));
}

// close(): true when the database was open and closed cleanly.
bool Close(CSQLite* pDatabase)
{
	return pDatabase->Close();
}

ScriptClassMemberDecl __sqlite_members[] = {ScriptMember<&TypeOf>("_typeof"),
                                            ScriptMember<&Construct>("constructor"),
                                            // A query result is built on the stack row by row, under the memory bound.
                                            {"query", sq_sqlite_query, -2, "s"},
                                            ScriptMember<&LastInsertId>("last_insert_id"),
                                            {"num_rows", sq_sqlite_num_rows, 1, "t"},
                                            ScriptMember<&Close>("close"),
                                            {nullptr, nullptr, 0, nullptr}};

SquirrelClassDecl __sqlite_decl = {"sqlite", nullptr, __sqlite_members};
} // namespace

void CSQLiteNatives::Register(CScriptingManager* pManager)
{
	pManager->NewClass(&__sqlite_decl);
}
