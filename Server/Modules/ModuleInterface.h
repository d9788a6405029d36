// The module ABI: what an extension module exports and what it is handed.
//
// A module is a shared library "modules/<name>.so" exporting, with C linkage:
//   void SetupSquirrel(void* pInterface)   required: the table below
//   void SetupCore(void* pInterface)       optional: the core as CCoreInterface*
//   void SetupManagers(void* pPlayerManager, void* pVehicleManager, void* pBlipManager)
//                                          optional: CMultiplayerPlayerManager*,
//                                          CMultiplayerVehicleManager*, CMultiplayerBlipManager*
//   bool ModuleInitialise()                required
//   void OnScriptLoad(HSQUIRRELVM pVM)     optional: a server script has started
//   void OnScriptUnload(HSQUIRRELVM pVM)   optional: a server script is stopping
//   void Pulse()                           optional: once per main-loop pass
//
// SetupSquirrel receives SquirrelInterfaceContainer: 119 function addresses at
// fixed indexes (eSquirrelInterface). Entries 0 to 117 are the script engine's
// API functions of the same names, with the signatures of the server's own
// script engine headers; entry 118 is the server's log printer
// (void (*)(const char* szFormat, ...), printf-style, one log line).
// The indexes are module ABI and never change.
#pragma once

#include <squirrel.h>

#define SQUIRREL_INTERFACE_SIZE 119

enum eSquirrelInterface
{
	SQI_sq_open = 0,
	SQI_sq_newthread = 1,
	SQI_sq_seterrorhandler = 2,
	SQI_sq_close = 3,
	SQI_sq_setforeignptr = 4,
	SQI_sq_getforeignptr = 5,
	SQI_sq_setprintfunc = 6,
	SQI_sq_getprintfunc = 7,
	SQI_sq_geterrorfunc = 8,
	SQI_sq_suspendvm = 9,
	SQI_sq_wakeupvm = 10,
	SQI_sq_getvmstate = 11,
	SQI_sq_compile = 12,
	SQI_sq_compilebuffer = 13,
	SQI_sq_enabledebuginfo = 14,
	SQI_sq_notifyallexceptions = 15,
	SQI_sq_setcompilererrorhandler = 16,
	SQI_sq_push = 17,
	SQI_sq_pop = 18,
	SQI_sq_poptop = 19,
	SQI_sq_remove = 20,
	SQI_sq_gettop = 21,
	SQI_sq_settop = 22,
	SQI_sq_reservestack = 23,
	SQI_sq_cmp = 24,
	SQI_sq_move = 25,
	SQI_sq_newuserdata = 26,
	SQI_sq_newtable = 27,
	SQI_sq_newarray = 28,
	SQI_sq_newclosure = 29,
	SQI_sq_setparamscheck = 30,
	SQI_sq_bindenv = 31,
	SQI_sq_pushstring = 32,
	SQI_sq_pushfloat = 33,
	SQI_sq_pushinteger = 34,
	SQI_sq_pushbool = 35,
	SQI_sq_pushuserpointer = 36,
	SQI_sq_pushnull = 37,
	SQI_sq_gettype = 38,
	SQI_sq_getsize = 39,
	SQI_sq_getbase = 40,
	SQI_sq_instanceof = 41,
	SQI_sq_tostring = 42,
	SQI_sq_tobool = 43,
	SQI_sq_getstring = 44,
	SQI_sq_getinteger = 45,
	SQI_sq_getfloat = 46,
	SQI_sq_getbool = 47,
	SQI_sq_getthread = 48,
	SQI_sq_getuserpointer = 49,
	SQI_sq_getuserdata = 50,
	SQI_sq_settypetag = 51,
	SQI_sq_gettypetag = 52,
	SQI_sq_setreleasehook = 53,
	SQI_sq_getscratchpad = 54,
	SQI_sq_getfunctioninfo = 55,
	SQI_sq_getclosureinfo = 56,
	SQI_sq_setnativeclosurename = 57,
	SQI_sq_setinstanceup = 58,
	SQI_sq_getinstanceup = 59,
	SQI_sq_setclassudsize = 60,
	SQI_sq_newclass = 61,
	SQI_sq_createinstance = 62,
	SQI_sq_setattributes = 63,
	SQI_sq_getattributes = 64,
	SQI_sq_getclass = 65,
	SQI_sq_weakref = 66,
	SQI_sq_getdefaultdelegate = 67,
	SQI_sq_pushroottable = 68,
	SQI_sq_pushregistrytable = 69,
	SQI_sq_pushconsttable = 70,
	SQI_sq_setroottable = 71,
	SQI_sq_setconsttable = 72,
	SQI_sq_newslot = 73,
	SQI_sq_deleteslot = 74,
	SQI_sq_set = 75,
	SQI_sq_get = 76,
	SQI_sq_rawget = 77,
	SQI_sq_rawset = 78,
	SQI_sq_rawdeleteslot = 79,
	SQI_sq_arrayappend = 80,
	SQI_sq_arraypop = 81,
	SQI_sq_arrayresize = 82,
	SQI_sq_arrayreverse = 83,
	SQI_sq_arrayremove = 84,
	SQI_sq_arrayinsert = 85,
	SQI_sq_setdelegate = 86,
	SQI_sq_getdelegate = 87,
	SQI_sq_clone = 88,
	SQI_sq_setfreevariable = 89,
	SQI_sq_next = 90,
	SQI_sq_getweakrefval = 91,
	SQI_sq_clear = 92,
	SQI_sq_call = 93,
	SQI_sq_resume = 94,
	SQI_sq_getlocal = 95,
	SQI_sq_getfreevariable = 96,
	SQI_sq_throwerror = 97,
	SQI_sq_reseterror = 98,
	SQI_sq_getlasterror = 99,
	SQI_sq_getstackobj = 100,
	SQI_sq_pushobject = 101,
	SQI_sq_addref = 102,
	SQI_sq_release = 103,
	SQI_sq_resetobject = 104,
	SQI_sq_objtostring = 105,
	SQI_sq_objtobool = 106,
	SQI_sq_objtointeger = 107,
	SQI_sq_objtofloat = 108,
	SQI_sq_getobjtypetag = 109,
	SQI_sq_collectgarbage = 110,
	SQI_sq_writeclosure = 111,
	SQI_sq_readclosure = 112,
	SQI_sq_malloc = 113,
	SQI_sq_realloc = 114,
	SQI_sq_free = 115,
	SQI_sq_stackinfos = 116,
	SQI_sq_setdebughook = 117,
	SQI_LogPrintf = 118
};

// Constant for the whole process.
extern void* const SquirrelInterfaceContainer[SQUIRREL_INTERFACE_SIZE];

typedef void (*SetupSquirrel_t)(void* pInterface);
typedef void (*SetupCore_t)(void* pInterface);
typedef void (*SetupManagers_t)(void* pPlayerManager, void* pVehicleManager, void* pBlipManager);
typedef bool (*InitialiseModule_t)();
typedef void (*ScriptLoad_t)(HSQUIRRELVM pVM);
typedef void (*ScriptUnload_t)(HSQUIRRELVM pVM);
typedef void (*Pulse_t)();
