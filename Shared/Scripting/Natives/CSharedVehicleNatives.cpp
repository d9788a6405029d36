#include "Scripting/Natives/CSharedVehicleNatives.h"

#include "CColor.h"
#include "CCore.h"
#include "Common.h"
#include "CVector3.h"
#include "Entities/CNetworkVehicle.h"
#include "Entities/CVehicleManager.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/ScriptNative.h"

// The active vehicle named by the next argument, or null (also for an id outside
// 0 to 999 or one that does not fit 32 bits).
static CNetworkVehicle* ReadVehicle(CScriptNative& native)
{
	unsigned int uiVehicleId = 0;
	CVehicleManager* pVehicleManager = pCore ? pCore->GetVehicleManager() : nullptr;
	if(!native.Read(uiVehicleId) || !pVehicleManager)
		return nullptr;
	return pVehicleManager->Get(uiVehicleId);
}

// "setVehiclePosition": stored and sent to every client.
static SQInteger sq_setVehiclePosition(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	CVector3 vecPosition;
	if(!pVehicle || !native.ReadVector(vecPosition))
		return native.PushFalse();
	pVehicle->SetPosition(vecPosition, true);
	return native.PushTrue();
}

// "getVehiclePosition"
static SQInteger sq_getVehiclePosition(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	if(!pVehicle)
		return native.PushFalse();
	CVector3 vecPosition;
	pVehicle->GetPosition(&vecPosition);
	return native.PushVector(vecPosition);
}

// "setVehicleRotation": stored and sent to every client as "RPC_Script_SetVehicleDirection".
static SQInteger sq_setVehicleRotation(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	CVector3 vecRotation;
	if(!pVehicle || !native.ReadVector(vecRotation))
		return native.PushFalse();
	pVehicle->SetRotation(vecRotation, true);
	return native.PushTrue();
}

// "getVehicleRotation"
static SQInteger sq_getVehicleRotation(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	if(!pVehicle)
		return native.PushFalse();
	CVector3 vecRotation;
	pVehicle->GetRotation(&vecRotation);
	return native.PushVector(vecRotation);
}

// "setVehicleColour": primary red, green, blue, then secondary red, green, blue; both
// opaque.
static SQInteger sq_setVehicleColour(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	int iComponent[6] = { 0, 0, 0, 0, 0, 0 };
	if(!pVehicle)
		return native.PushFalse();
	for(int& iValue : iComponent)
	{
		if(!native.Read(iValue))
			return native.PushFalse();
	}
	pVehicle->SetColour(CColor(iComponent[0], iComponent[1], iComponent[2], 255),
		CColor(iComponent[3], iComponent[4], iComponent[5], 255));
	return native.PushTrue();
}

// "getVehicleColour": [primary r, g, b, secondary r, g, b].
static SQInteger sq_getVehicleColour(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	if(!pVehicle)
		return native.PushFalse();
	CColor primary, secondary;
	pVehicle->GetColour(&primary, &secondary);
	CSquirrelArguments* pColours = new CSquirrelArguments();
	pColours->push((int)primary.R);
	pColours->push((int)primary.G);
	pColours->push((int)primary.B);
	pColours->push((int)secondary.R);
	pColours->push((int)secondary.G);
	pColours->push((int)secondary.B);
	return native.PushValue(CSquirrelArgument(pColours, true));
}

// "setVehiclePlateText": the whole text is sent; the plate keeps at most 6 characters.
static SQInteger sq_setVehiclePlateText(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	const char* szText = nullptr;
	if(!pVehicle || !native.Read(szText))
		return native.PushFalse();
	pVehicle->SetPlateText(szText);
	return native.PushTrue();
}

// "getVehiclePlateText"
static SQInteger sq_getVehiclePlateText(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	if(!pVehicle)
		return native.PushFalse();
	return native.PushString(pVehicle->GetPlateText());
}

// "repairVehicle"
static SQInteger sq_repairVehicle(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	if(!pVehicle)
		return native.PushFalse();
	pVehicle->Repair();
	return native.PushTrue();
}

// "setVehicleDirtLevel"
static SQInteger sq_setVehicleDirtLevel(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	float fDirtLevel = 0.0f;
	if(!pVehicle || !native.Read(fDirtLevel))
		return native.PushFalse();
	pVehicle->SetDirtLevel(fDirtLevel);
	return native.PushTrue();
}

// "getVehicleDirtLevel"
static SQInteger sq_getVehicleDirtLevel(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	if(!pVehicle)
		return native.PushFalse();
	return native.PushFloat(pVehicle->GetDirtLevel());
}

// The boolean setters: vehicle id, on.
template<void (CNetworkVehicle::*pfnSet)(bool)>
static SQInteger SetVehicleFlag(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	bool bOn = false;
	if(!pVehicle || !native.Read(bOn))
		return native.PushFalse();
	(pVehicle->*pfnSet)(bOn);
	return native.PushTrue();
}

// The boolean getters: vehicle id.
template<bool (CNetworkVehicle::*pfnGet)()>
static SQInteger GetVehicleFlag(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	if(!pVehicle)
		return native.PushFalse();
	return native.PushBool((pVehicle->*pfnGet)());
}

// "setVehicleEngineState"
static SQInteger sq_setVehicleEngineState(SQVM* pVM)
{
	return SetVehicleFlag<&CNetworkVehicle::SetEngineState>(pVM);
}

// "getVehicleEngineState"
static SQInteger sq_getVehicleEngineState(SQVM* pVM)
{
	return GetVehicleFlag<&CNetworkVehicle::GetEngineState>(pVM);
}

// "explodeVehicle"
static SQInteger sq_explodeVehicle(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	if(!pVehicle)
		return native.PushFalse();
	pVehicle->Explode();
	return native.PushTrue();
}

// "setVehiclePartOpen": sent to every client, nothing kept.
static SQInteger sq_setVehiclePartOpen(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	int iPart = 0;
	bool bOpen = false;
	if(!pVehicle || !native.Read(iPart) || !native.Read(bOpen))
		return native.PushFalse();
	pVehicle->SetPartOpen(iPart, bOpen);
	return native.PushTrue();
}

// "isVehiclePartOpen": the server keeps no part state, so this is always false.
static SQInteger sq_isVehiclePartOpen(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	int iPart = 0;
	if(!pVehicle || !native.Read(iPart))
		return native.PushFalse();
	return native.PushBool(pVehicle->IsPartOpen(iPart));
}

// "setVehicleSirenState"
static SQInteger sq_setVehicleSirenState(SQVM* pVM)
{
	return SetVehicleFlag<&CNetworkVehicle::SetSirenState>(pVM);
}

// "getVehicleSirenState"
static SQInteger sq_getVehicleSirenState(SQVM* pVM)
{
	return GetVehicleFlag<&CNetworkVehicle::GetSirenState>(pVM);
}

// "setVehicleHornState"
static SQInteger sq_setVehicleHornState(SQVM* pVM)
{
	return SetVehicleFlag<&CNetworkVehicle::SetHornState>(pVM);
}

// "getVehicleHornState"
static SQInteger sq_getVehicleHornState(SQVM* pVM)
{
	return GetVehicleFlag<&CNetworkVehicle::GetHornState>(pVM);
}

// "setVehicleWindowOpen": sent to every client, nothing kept.
static SQInteger sq_setVehicleWindowOpen(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	int iWindow = 0;
	bool bOpen = false;
	if(!pVehicle || !native.Read(iWindow) || !native.Read(bOpen))
		return native.PushFalse();
	pVehicle->SetWindowOpen(iWindow, bOpen);
	return native.PushTrue();
}

// "isVehicleWindowOpen": the server keeps no window state, so this is always false.
static SQInteger sq_isVehicleWindowOpen(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	int iWindow = 0;
	if(!pVehicle || !native.Read(iWindow))
		return native.PushFalse();
	return native.PushBool(pVehicle->IsWindowOpen(iWindow));
}

// "setVehicleTuningTable": the table is clamped to 0 to 3 here (the vehicle does not
// clamp). The script's full integer is clamped, so a huge value gives 3, not its low bits.
static SQInteger sq_setVehicleTuningTable(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	SQInteger iTable = 0;
	if(!pVehicle || !native.Read(iTable))
		return native.PushFalse();
	if(iTable < 0)
		iTable = 0;
	else if(iTable > 3)
		iTable = 3;
	pVehicle->SetTuningTable((int)iTable);
	return native.PushTrue();
}

// "getVehicleTuningTable"
static SQInteger sq_getVehicleTuningTable(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	if(!pVehicle)
		return native.PushFalse();
	return native.PushInteger(pVehicle->GetTuningTable());
}

// "setVehicleWheelTexture": sent to every client, nothing kept.
static SQInteger sq_setVehicleWheelTexture(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	int iWheel = 0, iTexture = 0;
	if(!pVehicle || !native.Read(iWheel) || !native.Read(iTexture))
		return native.PushFalse();
	pVehicle->SetWheelTexture(iWheel, iTexture);
	return native.PushTrue();
}

// "getVehicleWheelTexture": the wheel's low 8 bits, clamped to 0 to 2, pick the model.
static SQInteger sq_getVehicleWheelTexture(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	int iWheel = 0;
	if(!pVehicle || !native.Read(iWheel))
		return native.PushFalse();
	return native.PushInteger(pVehicle->GetWheelTexture(iWheel));
}

// "getVehicleModel"
static SQInteger sq_getVehicleModel(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkVehicle* pVehicle = ReadVehicle(native);
	if(!pVehicle)
		return native.PushFalse();
	return native.PushInteger(pVehicle->GetModel());
}

void CSharedVehicleNatives::Register(CScriptingManager* pScriptingManager)
{
	pScriptingManager->RegisterFunction("setVehiclePosition", sq_setVehiclePosition, 4, "ifff");
	pScriptingManager->RegisterFunction("getVehiclePosition", sq_getVehiclePosition, 1, "i");
	pScriptingManager->RegisterFunction("setVehicleRotation", sq_setVehicleRotation, 4, "ifff");
	pScriptingManager->RegisterFunction("getVehicleRotation", sq_getVehicleRotation, 1, "i");
	pScriptingManager->RegisterFunction("setVehicleColour", sq_setVehicleColour, 7, "iiiiiii");
	pScriptingManager->RegisterFunction("getVehicleColour", sq_getVehicleColour, 1, "i");
	pScriptingManager->RegisterFunction("setVehiclePlateText", sq_setVehiclePlateText, 2, "is");
	pScriptingManager->RegisterFunction("getVehiclePlateText", sq_getVehiclePlateText, 1, "i");
	pScriptingManager->RegisterFunction("repairVehicle", sq_repairVehicle, 1, "i");
	pScriptingManager->RegisterFunction("setVehicleDirtLevel", sq_setVehicleDirtLevel, 2, "if");
	pScriptingManager->RegisterFunction("getVehicleDirtLevel", sq_getVehicleDirtLevel, 1, "i");
	pScriptingManager->RegisterFunction("setVehicleEngineState", sq_setVehicleEngineState, 2, "ib");
	pScriptingManager->RegisterFunction("getVehicleEngineState", sq_getVehicleEngineState, 1, "i");
	pScriptingManager->RegisterFunction("explodeVehicle", sq_explodeVehicle, 1, "i");
	pScriptingManager->RegisterFunction("setVehiclePartOpen", sq_setVehiclePartOpen, 3, "iib");
	pScriptingManager->RegisterFunction("isVehiclePartOpen", sq_isVehiclePartOpen, 2, "ii");
	pScriptingManager->RegisterFunction("setVehicleSirenState", sq_setVehicleSirenState, 2, "ib");
	pScriptingManager->RegisterFunction("getVehicleSirenState", sq_getVehicleSirenState, 1, "i");
	pScriptingManager->RegisterFunction("setVehicleHornState", sq_setVehicleHornState, 2, "ib");
	pScriptingManager->RegisterFunction("getVehicleHornState", sq_getVehicleHornState, 1, "i");
	pScriptingManager->RegisterFunction("setVehicleWindowOpen", sq_setVehicleWindowOpen, 3, "iib");
	pScriptingManager->RegisterFunction("isVehicleWindowOpen", sq_isVehicleWindowOpen, 2, "ii");
	pScriptingManager->RegisterFunction("setVehicleTuningTable", sq_setVehicleTuningTable, 2, "ii");
	pScriptingManager->RegisterFunction("getVehicleTuningTable", sq_getVehicleTuningTable, 1, "i");
	pScriptingManager->RegisterFunction("setVehicleWheelTexture", sq_setVehicleWheelTexture, 3, "iii");
	pScriptingManager->RegisterFunction("getVehicleWheelTexture", sq_getVehicleWheelTexture, 2, "ii");
	pScriptingManager->RegisterFunction("getVehicleModel", sq_getVehicleModel, 1, "i");
}
