// The four movement records clients report. They travel as raw byte images of the 32-bit
// x86 client's memory (little-endian, pad bytes included), so every size and offset below
// is wire format. They are copied whole with memcpy and never re-encoded field by field;
// pad bytes are relayed exactly as the client sent them.
// The one-byte flags are held as uint8_t rather than bool: a client may put any byte value
// there, and reading a bool that holds neither 0 nor 1 is undefined. Test them with != 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include "CVector3.h"
#include "CColor.h"

struct OnFootSync
{
	CVector3 m_vecPosition;
	CVector3 m_vecRotation;
	CVector3 m_vecDirection;
	float m_fHealth = 0.0f;
	uint32_t m_dwSelectedWeapon = 0;
	uint8_t m_bControlState = 0;
	uint8_t m_bAiming = 0;
	uint8_t m_bShooting = 0;
	uint8_t m_pad0 = 0;
	uint32_t m_uiModelIndex = 0;
	CVector3 m_vecLookAt;
};

struct InVehicleSync
{
	CVector3 m_vecPosition;
	CVector3 m_vecRotation;
	float m_fDirtLevel = 0.0f;
	int32_t m_iTuningTable = 0;
	uint8_t m_bHornState = 0;
	uint8_t m_bSirenState = 0;
	uint8_t m_bEngineState = 0;
	uint8_t m_pad0 = 0;
	float m_fFuel = 0.0f;
	float m_fSpeed = 0.0f;
	float m_fTurnSpeed = 0.0f;
	float m_fEngineDamage = 0.0f;
	// Six characters, not terminated when all six are used.
	char m_szPlateText[6] = {};
	uint8_t m_pad1[2] = {};
	CColor m_primaryColour;
	CColor m_secondaryColour;
	uint8_t m_bPower = 0;
	uint8_t m_bBrake = 0;
	uint8_t m_bWheelModels[3] = {};
	uint8_t m_pad2[3] = {};
};

struct InPassengerSync
{
	float m_fHealth = 0.0f;
	uint32_t m_dwSelectedWeapon = 0;
};

struct UnoccupiedVehicleSync
{
	CVector3 m_vecPosition;
	CVector3 m_vecRotation;
};

static_assert(sizeof(CVector3) == 12, "CVector3 must be three packed floats");
static_assert(sizeof(CColor) == 20, "CColor must be R, G, B, A and the packed value");

static_assert(sizeof(OnFootSync) == 64, "OnFootSync is a 64-byte wire record");
static_assert(offsetof(OnFootSync, m_vecPosition) == 0, "wire offset");
static_assert(offsetof(OnFootSync, m_vecRotation) == 12, "wire offset");
static_assert(offsetof(OnFootSync, m_vecDirection) == 24, "wire offset");
static_assert(offsetof(OnFootSync, m_fHealth) == 36, "wire offset");
static_assert(offsetof(OnFootSync, m_dwSelectedWeapon) == 40, "wire offset");
static_assert(offsetof(OnFootSync, m_bControlState) == 44, "wire offset");
static_assert(offsetof(OnFootSync, m_bAiming) == 45, "wire offset");
static_assert(offsetof(OnFootSync, m_bShooting) == 46, "wire offset");
static_assert(offsetof(OnFootSync, m_uiModelIndex) == 48, "wire offset");
static_assert(offsetof(OnFootSync, m_vecLookAt) == 52, "wire offset");

static_assert(sizeof(InVehicleSync) == 108, "InVehicleSync is a 108-byte wire record");
static_assert(offsetof(InVehicleSync, m_vecPosition) == 0, "wire offset");
static_assert(offsetof(InVehicleSync, m_vecRotation) == 12, "wire offset");
static_assert(offsetof(InVehicleSync, m_fDirtLevel) == 24, "wire offset");
static_assert(offsetof(InVehicleSync, m_iTuningTable) == 28, "wire offset");
static_assert(offsetof(InVehicleSync, m_bHornState) == 32, "wire offset");
static_assert(offsetof(InVehicleSync, m_bSirenState) == 33, "wire offset");
static_assert(offsetof(InVehicleSync, m_bEngineState) == 34, "wire offset");
static_assert(offsetof(InVehicleSync, m_fFuel) == 36, "wire offset");
static_assert(offsetof(InVehicleSync, m_fSpeed) == 40, "wire offset");
static_assert(offsetof(InVehicleSync, m_fTurnSpeed) == 44, "wire offset");
static_assert(offsetof(InVehicleSync, m_fEngineDamage) == 48, "wire offset");
static_assert(offsetof(InVehicleSync, m_szPlateText) == 52, "wire offset");
static_assert(offsetof(InVehicleSync, m_primaryColour) == 60, "wire offset");
static_assert(offsetof(InVehicleSync, m_secondaryColour) == 80, "wire offset");
static_assert(offsetof(InVehicleSync, m_bPower) == 100, "wire offset");
static_assert(offsetof(InVehicleSync, m_bBrake) == 101, "wire offset");
static_assert(offsetof(InVehicleSync, m_bWheelModels) == 102, "wire offset");

static_assert(sizeof(InPassengerSync) == 8, "InPassengerSync is an 8-byte wire record");
static_assert(offsetof(InPassengerSync, m_fHealth) == 0, "wire offset");
static_assert(offsetof(InPassengerSync, m_dwSelectedWeapon) == 4, "wire offset");

static_assert(sizeof(UnoccupiedVehicleSync) == 24, "UnoccupiedVehicleSync is a 24-byte wire record");
static_assert(offsetof(UnoccupiedVehicleSync, m_vecPosition) == 0, "wire offset");
static_assert(offsetof(UnoccupiedVehicleSync, m_vecRotation) == 12, "wire offset");
