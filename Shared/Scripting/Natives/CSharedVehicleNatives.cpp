#include "Scripting/Natives/CSharedVehicleNatives.h"

#include "CColor.h"
#include "Common.h"
#include "CVector3.h"
#include "Entities/CNetworkVehicle.h"
#include "Entities/CVehicleManager.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CServerScriptHost.h"
#include "Scripting/ScriptBinder.h"

// A vehicle id names an active vehicle, else the read fails and the answer is false
// (also for an id outside 0 to 999 or one that does not fit 32 bits).
template <> struct ScriptEntity<CNetworkVehicle>
{
	static CNetworkVehicle* Find(CScriptNative& native, unsigned int uiVehicleId)
	{
		CServerScriptHost* pHost = CServerScriptHost::Of(native);
		return pHost ? pHost->GetVehicles().Get(uiVehicleId) : nullptr;
	}
};

namespace
{
// "setVehiclePosition", "setVehicleRotation": stored and sent to every client (the
// rotation as "RPC_Script_SetVehicleDirection").
template <void (CNetworkVehicle::*pfnSet)(CVector3, bool)>
void SetVehicleVector(CNetworkVehicle* pVehicle, CVector3 vecValue)
{
	(pVehicle->*pfnSet)(vecValue, true);
}

template <void (CNetworkVehicle::*pfnGet)(CVector3*) const> CVector3 GetVehicleVector(CNetworkVehicle* pVehicle)
{
	CVector3 vecValue;
	(pVehicle->*pfnGet)(&vecValue);
	return vecValue;
}

// "setVehicleColour": primary red, green, blue, then secondary red, green, blue; both
// opaque.
void SetVehicleColour(CNetworkVehicle* pVehicle, int iRed1, int iGreen1, int iBlue1, int iRed2, int iGreen2, int iBlue2)
{
	pVehicle->SetColour(CColor(iRed1, iGreen1, iBlue1, 255), CColor(iRed2, iGreen2, iBlue2, 255));
}

// "getVehicleColour": [primary r, g, b, secondary r, g, b].
CSquirrelArgument GetVehicleColour(CNetworkVehicle* pVehicle)
{
	CColor primary, secondary;
	pVehicle->GetColour(&primary, &secondary);
	CSquirrelArguments* pColours = new CSquirrelArguments();
	for (const CColor* pColour : {&primary, &secondary})
	{
		pColours->push((int)pColour->R);
		pColours->push((int)pColour->G);
		pColours->push((int)pColour->B);
	}
	return CSquirrelArgument(pColours, true);
}

// "setVehiclePlateText": the whole text is sent; the plate keeps at most 6 characters.
void SetVehiclePlateText(CNetworkVehicle* pVehicle, const char* szText)
{
	pVehicle->SetPlateText(szText);
}

const char* GetVehiclePlateText(CNetworkVehicle* pVehicle)
{
	return pVehicle->GetPlateText();
}

void RepairVehicle(CNetworkVehicle* pVehicle)
{
	pVehicle->Repair();
}

void SetVehicleDirtLevel(CNetworkVehicle* pVehicle, float fDirtLevel)
{
	pVehicle->SetDirtLevel(fDirtLevel);
}

float GetVehicleDirtLevel(CNetworkVehicle* pVehicle)
{
	return pVehicle->GetDirtLevel();
}

// The boolean setters and getters: vehicle id [, on].
template <void (CNetworkVehicle::*pfnSet)(bool)> void SetVehicleFlag(CNetworkVehicle* pVehicle, bool bOn)
{
	(pVehicle->*pfnSet)(bOn);
}

template <bool (CNetworkVehicle::*pfnGet)()> bool GetVehicleFlag(CNetworkVehicle* pVehicle)
{
	return (pVehicle->*pfnGet)();
}

void ExplodeVehicle(CNetworkVehicle* pVehicle)
{
	pVehicle->Explode();
}

// "setVehiclePartOpen": sent to every client, nothing kept.
void SetVehiclePartOpen(CNetworkVehicle* pVehicle, int iPart, bool bOpen)
{
	pVehicle->SetPartOpen(iPart, bOpen);
}

// "isVehiclePartOpen": the server keeps no part state, so this is always false.
bool IsVehiclePartOpen(CNetworkVehicle* pVehicle, int iPart)
{
	return pVehicle->IsPartOpen(iPart);
}

// "setVehicleWindowOpen": sent to every client, nothing kept.
void SetVehicleWindowOpen(CNetworkVehicle* pVehicle, int iWindow, bool bOpen)
{
	pVehicle->SetWindowOpen(iWindow, bOpen);
}

// "isVehicleWindowOpen": the server keeps no window state, so this is always false.
bool IsVehicleWindowOpen(CNetworkVehicle* pVehicle, int iWindow)
{
	return pVehicle->IsWindowOpen(iWindow);
}

// "setVehicleTuningTable": the table is clamped to 0 to 3 here (the vehicle does not
// clamp). The script's full integer is clamped, so a huge value gives 3, not its low bits.
void SetVehicleTuningTable(CNetworkVehicle* pVehicle, SQInteger iTable)
{
	if (iTable < 0)
		iTable = 0;
	else if (iTable > 3)
		iTable = 3;
	pVehicle->SetTuningTable((int)iTable);
}

int GetVehicleTuningTable(CNetworkVehicle* pVehicle)
{
	return pVehicle->GetTuningTable();
}

// "setVehicleWheelTexture": sent to every client, nothing kept.
void SetVehicleWheelTexture(CNetworkVehicle* pVehicle, int iWheel, int iTexture)
{
	pVehicle->SetWheelTexture(iWheel, iTexture);
}

// "getVehicleWheelTexture": the wheel's low 8 bits, clamped to 0 to 2, pick the model.
int GetVehicleWheelTexture(CNetworkVehicle* pVehicle, int iWheel)
{
	return pVehicle->GetWheelTexture(iWheel);
}

int GetVehicleModel(CNetworkVehicle* pVehicle)
{
	return pVehicle->GetModel();
}
} // namespace

void CSharedVehicleNatives::Register(CScriptingManager* pManager)
{
	ScriptBind<&SetVehicleVector<&CNetworkVehicle::SetPosition>>(pManager, "setVehiclePosition");
	ScriptBind<&GetVehicleVector<&CNetworkVehicle::GetPosition>>(pManager, "getVehiclePosition");
	ScriptBind<&SetVehicleVector<&CNetworkVehicle::SetRotation>>(pManager, "setVehicleRotation");
	ScriptBind<&GetVehicleVector<&CNetworkVehicle::GetRotation>>(pManager, "getVehicleRotation");
	ScriptBind<&SetVehicleColour>(pManager, "setVehicleColour");
	ScriptBind<&GetVehicleColour>(pManager, "getVehicleColour");
	ScriptBind<&SetVehiclePlateText>(pManager, "setVehiclePlateText");
	ScriptBind<&GetVehiclePlateText>(pManager, "getVehiclePlateText");
	ScriptBind<&RepairVehicle>(pManager, "repairVehicle");
	ScriptBind<&SetVehicleDirtLevel>(pManager, "setVehicleDirtLevel");
	ScriptBind<&GetVehicleDirtLevel>(pManager, "getVehicleDirtLevel");
	ScriptBind<&SetVehicleFlag<&CNetworkVehicle::SetEngineState>>(pManager, "setVehicleEngineState");
	ScriptBind<&GetVehicleFlag<&CNetworkVehicle::GetEngineState>>(pManager, "getVehicleEngineState");
	ScriptBind<&ExplodeVehicle>(pManager, "explodeVehicle");
	ScriptBind<&SetVehiclePartOpen>(pManager, "setVehiclePartOpen");
	ScriptBind<&IsVehiclePartOpen>(pManager, "isVehiclePartOpen");
	ScriptBind<&SetVehicleFlag<&CNetworkVehicle::SetSirenState>>(pManager, "setVehicleSirenState");
	ScriptBind<&GetVehicleFlag<&CNetworkVehicle::GetSirenState>>(pManager, "getVehicleSirenState");
	ScriptBind<&SetVehicleFlag<&CNetworkVehicle::SetHornState>>(pManager, "setVehicleHornState");
	ScriptBind<&GetVehicleFlag<&CNetworkVehicle::GetHornState>>(pManager, "getVehicleHornState");
	ScriptBind<&SetVehicleWindowOpen>(pManager, "setVehicleWindowOpen");
	ScriptBind<&IsVehicleWindowOpen>(pManager, "isVehicleWindowOpen");
	ScriptBind<&SetVehicleTuningTable>(pManager, "setVehicleTuningTable");
	ScriptBind<&GetVehicleTuningTable>(pManager, "getVehicleTuningTable");
	ScriptBind<&SetVehicleWheelTexture>(pManager, "setVehicleWheelTexture");
	ScriptBind<&GetVehicleWheelTexture>(pManager, "getVehicleWheelTexture");
	ScriptBind<&GetVehicleModel>(pManager, "getVehicleModel");
}
