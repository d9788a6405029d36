// The dynamic library wrapper and the script interface table handed to modules.
#include <gtest/gtest.h>

#include <squirrel.h>

#include "CLibrary.h"
#include "CLogFile.h"
#include "Modules/ModuleInterface.h"

// Function addresses do not convert implicitly to void*, so the cast is needed for the expected
// list to share the table's element type.
#define SQ_ENTRY(function) reinterpret_cast<void*>(&function)

// Covers a CLibrary's whole life: empty, a failed load, a held library with its lookups, and the
// state after unloading.
TEST(Library, LoadLookUpAndUnload)
{
	CLibrary library;
	// With nothing loaded there is nothing to release, and lookups give null rather than failing.
	EXPECT_FALSE(library.Unload());
	EXPECT_EQ(library.GetProcedureAddress("ModuleInitialise"), nullptr);

	// A missing file leaves nothing held, which is why the next Load can succeed.
	EXPECT_FALSE(library.Load("/nonexistent/dir/none.so"));
	// QRVT_TEST_MODULE_DIR is a string literal, so the path is joined at compile time.
	ASSERT_TRUE(library.Load(QRVT_TEST_MODULE_DIR "/full.so"));
	// A second load while one is held is refused and keeps the first.
	EXPECT_FALSE(library.Load(QRVT_TEST_MODULE_DIR "/minimal.so"));

	EXPECT_NE(library.GetProcedureAddress("ModuleInitialise"), nullptr);
	EXPECT_NE(library.GetProcedureAddress("OnScriptLoad"), nullptr);
	// Only exported names resolve: a name the module does not export gives null, and so does the
	// numeric lookup with 1.
	EXPECT_EQ(library.GetProcedureAddress("NotExported"), nullptr);
	EXPECT_EQ(library.GetProcedureAddress(1u), nullptr);

	// Unloading succeeds once; the second call finds nothing held, and lookups return null again.
	EXPECT_TRUE(library.Unload());
	EXPECT_FALSE(library.Unload());
	EXPECT_EQ(library.GetProcedureAddress("ModuleInitialise"), nullptr);
}

// The indexes are the module ABI: a module built against them must find each
// function exactly where it expects it.
TEST(ModuleInterface, TableHoldsTheEngineApiInItsFixedOrder)
{
	// Position i in this list must equal the SQI_ index of the same function. The final entry is
	// the logging function, placed after all engine functions.
	void* const expected[] = {
	    SQ_ENTRY(sq_open),
	    SQ_ENTRY(sq_newthread),
	    SQ_ENTRY(sq_seterrorhandler),
	    SQ_ENTRY(sq_close),
	    SQ_ENTRY(sq_setforeignptr),
	    SQ_ENTRY(sq_getforeignptr),
	    SQ_ENTRY(sq_setprintfunc),
	    SQ_ENTRY(sq_getprintfunc),
	    SQ_ENTRY(sq_geterrorfunc),
	    SQ_ENTRY(sq_suspendvm),
	    SQ_ENTRY(sq_wakeupvm),
	    SQ_ENTRY(sq_getvmstate),
	    SQ_ENTRY(sq_compile),
	    SQ_ENTRY(sq_compilebuffer),
	    SQ_ENTRY(sq_enabledebuginfo),
	    SQ_ENTRY(sq_notifyallexceptions),
	    SQ_ENTRY(sq_setcompilererrorhandler),
	    SQ_ENTRY(sq_push),
	    SQ_ENTRY(sq_pop),
	    SQ_ENTRY(sq_poptop),
	    SQ_ENTRY(sq_remove),
	    SQ_ENTRY(sq_gettop),
	    SQ_ENTRY(sq_settop),
	    SQ_ENTRY(sq_reservestack),
	    SQ_ENTRY(sq_cmp),
	    SQ_ENTRY(sq_move),
	    SQ_ENTRY(sq_newuserdata),
	    SQ_ENTRY(sq_newtable),
	    SQ_ENTRY(sq_newarray),
	    SQ_ENTRY(sq_newclosure),
	    SQ_ENTRY(sq_setparamscheck),
	    SQ_ENTRY(sq_bindenv),
	    SQ_ENTRY(sq_pushstring),
	    SQ_ENTRY(sq_pushfloat),
	    SQ_ENTRY(sq_pushinteger),
	    SQ_ENTRY(sq_pushbool),
	    SQ_ENTRY(sq_pushuserpointer),
	    SQ_ENTRY(sq_pushnull),
	    SQ_ENTRY(sq_gettype),
	    SQ_ENTRY(sq_getsize),
	    SQ_ENTRY(sq_getbase),
	    SQ_ENTRY(sq_instanceof),
	    SQ_ENTRY(sq_tostring),
	    SQ_ENTRY(sq_tobool),
	    SQ_ENTRY(sq_getstring),
	    SQ_ENTRY(sq_getinteger),
	    SQ_ENTRY(sq_getfloat),
	    SQ_ENTRY(sq_getbool),
	    SQ_ENTRY(sq_getthread),
	    SQ_ENTRY(sq_getuserpointer),
	    SQ_ENTRY(sq_getuserdata),
	    SQ_ENTRY(sq_settypetag),
	    SQ_ENTRY(sq_gettypetag),
	    SQ_ENTRY(sq_setreleasehook),
	    SQ_ENTRY(sq_getscratchpad),
	    SQ_ENTRY(sq_getfunctioninfo),
	    SQ_ENTRY(sq_getclosureinfo),
	    SQ_ENTRY(sq_setnativeclosurename),
	    SQ_ENTRY(sq_setinstanceup),
	    SQ_ENTRY(sq_getinstanceup),
	    SQ_ENTRY(sq_setclassudsize),
	    SQ_ENTRY(sq_newclass),
	    SQ_ENTRY(sq_createinstance),
	    SQ_ENTRY(sq_setattributes),
	    SQ_ENTRY(sq_getattributes),
	    SQ_ENTRY(sq_getclass),
	    SQ_ENTRY(sq_weakref),
	    SQ_ENTRY(sq_getdefaultdelegate),
	    SQ_ENTRY(sq_pushroottable),
	    SQ_ENTRY(sq_pushregistrytable),
	    SQ_ENTRY(sq_pushconsttable),
	    SQ_ENTRY(sq_setroottable),
	    SQ_ENTRY(sq_setconsttable),
	    SQ_ENTRY(sq_newslot),
	    SQ_ENTRY(sq_deleteslot),
	    SQ_ENTRY(sq_set),
	    SQ_ENTRY(sq_get),
	    SQ_ENTRY(sq_rawget),
	    SQ_ENTRY(sq_rawset),
	    SQ_ENTRY(sq_rawdeleteslot),
	    SQ_ENTRY(sq_arrayappend),
	    SQ_ENTRY(sq_arraypop),
	    SQ_ENTRY(sq_arrayresize),
	    SQ_ENTRY(sq_arrayreverse),
	    SQ_ENTRY(sq_arrayremove),
	    SQ_ENTRY(sq_arrayinsert),
	    SQ_ENTRY(sq_setdelegate),
	    SQ_ENTRY(sq_getdelegate),
	    SQ_ENTRY(sq_clone),
	    SQ_ENTRY(sq_setfreevariable),
	    SQ_ENTRY(sq_next),
	    SQ_ENTRY(sq_getweakrefval),
	    SQ_ENTRY(sq_clear),
	    SQ_ENTRY(sq_call),
	    SQ_ENTRY(sq_resume),
	    SQ_ENTRY(sq_getlocal),
	    SQ_ENTRY(sq_getfreevariable),
	    SQ_ENTRY(sq_throwerror),
	    SQ_ENTRY(sq_reseterror),
	    SQ_ENTRY(sq_getlasterror),
	    SQ_ENTRY(sq_getstackobj),
	    SQ_ENTRY(sq_pushobject),
	    SQ_ENTRY(sq_addref),
	    SQ_ENTRY(sq_release),
	    SQ_ENTRY(sq_resetobject),
	    SQ_ENTRY(sq_objtostring),
	    SQ_ENTRY(sq_objtobool),
	    SQ_ENTRY(sq_objtointeger),
	    SQ_ENTRY(sq_objtofloat),
	    SQ_ENTRY(sq_getobjtypetag),
	    SQ_ENTRY(sq_collectgarbage),
	    SQ_ENTRY(sq_writeclosure),
	    SQ_ENTRY(sq_readclosure),
	    SQ_ENTRY(sq_malloc),
	    SQ_ENTRY(sq_realloc),
	    SQ_ENTRY(sq_free),
	    SQ_ENTRY(sq_stackinfos),
	    SQ_ENTRY(sq_setdebughook),
	    SQ_ENTRY(CLogFile::Printf),
	};
	// A function added to or removed from the list without updating the count fails to compile
	// here rather than shifting the indexes silently.
	static_assert(sizeof(expected) / sizeof(expected[0]) == 119, "119 entries");
	// The loop below indexes both arrays by the table size, so the two sizes must agree.
	ASSERT_EQ(SQUIRREL_INTERFACE_SIZE, 119);
	// The streamed index names the first slot that differs when the order changes.
	for (int i = 0; i < SQUIRREL_INTERFACE_SIZE; i++)
		EXPECT_EQ(SquirrelInterfaceContainer[i], expected[i]) << "entry " << i;

	// Spot checks tie the SQI_ constants used by modules to table positions: first, a middle
	// entry, the last engine function and the log function right after it.
	EXPECT_EQ(SQI_sq_open, 0);
	EXPECT_EQ(SQI_sq_pushroottable, 68);
	EXPECT_EQ(SQI_sq_setdebughook, 117);
	EXPECT_EQ(SQI_LogPrintf, 118);
}
